// A backlog of articles for the built program: the demo server's data with a keep-alive that
// announces it, an article service's answer to a request, the rows of the range it names, and
// what the demo user's database holds.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "CSqliteDB.h"
#include "CSqliteException.h"
#include "LoopbackHttpServer.h"
#include "ProgramCopy.h"
#include "TempDir.h"
#include "Text.h"

// The shipped data, its keep-alive announcing no focus article and `newest` as the newest
// subscription article; "" when the shipped data has no such keep-alive.
inline std::string DemoDataAnnouncing(int newest) {
    std::string data = ReadFileBytes(QUORV_DEMO_DATA);
    const std::string announced = "<reply>0|2|1|5|7|3|2|1|2|1|0|3|4|";
    const std::size_t at = data.find(announced);
    if (at == std::string::npos) return "";
    return data.replace(at, announced.size(), "<reply>0|2|1|5|7|3|2|1|2|1|0|0|" + std::to_string(newest) + "|");
}

// The articles after the request's minNo up to its maxNo, each row as `row` writes it, as an
// honest service answers.
inline HttpReply ArticlesOf(const HttpRequest& request, const std::function<std::string(int)>& row) {
    std::map<std::string, std::string> form = DecodeForm(request.body);
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DataSync bussID=\"" + form["bussID"] +
                      "\" retCode=\"0\">";
    for (int n = std::stoi(form["minNo"]) + 1; n <= std::stoi(form["maxNo"]); ++n) xml += row(n);
    return HttpReply::Xml(xml + "</DataSync>");
}

// The first value a query gives on the demo user's database; "" while it cannot be read.
inline std::wstring DemoUserValue(const ProgramCopy& program, const std::wstring& sql) {
    try {
        CSqliteDB db;
        db.open(text::FromUtf8((program.Folder() / "quorv_demo01" / "Quorv10_demo01.db").string()));
        return db.execQuery(sql).getStringField(0);
    } catch (const CSqliteException&) {
        return L"";
    }
}
