// A backlog of articles for the built program: the demo server's data with a keep-alive that
// announces it, an article service's answer to a request, the rows of the range it names, what
// the demo user's database holds, and a fixture that runs the program with both servers.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../core/DemoServerProcess.h"

#include "CSqliteDB.h"
#include "CSqliteException.h"
#include "Hooks.h"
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

// The built program logging in to the demo server, whose keep-alive announces a backlog of
// articles, and fetching them from an article service of the test's own on 127.0.0.1.
class ArticleBacklogRun : public ::testing::Test {
protected:
    // Starts both servers for a backlog up to `newest`, each row as `row` writes it; skips the
    // case where no network interface is up.
    void StartServers(int newest, std::function<std::string(int)> row) {
        // Both ends are on 127.0.0.1, but the program sends nothing while it thinks itself offline.
        if (!InternetGetConnectedState(nullptr, 0)) GTEST_SKIP() << "no network interface is up";
        const std::string data = DemoDataAnnouncing(newest);
        ASSERT_FALSE(data.empty()) << "no keep-alive in " << QUORV_DEMO_DATA;
        std::ofstream(program_.Dir() / "demo.xml") << data;
        server_ = std::make_unique<DemoServerProcess>(QUORV_DEMO_SERVER, program_.Dir(), program_.Dir() / "demo.xml");
        const std::uint16_t port = server_->Port();
        ASSERT_NE(port, 0) << server_->Output();
        UseDemoAccount(program_, port);
        program_.SetLoginSetting(L"HttpServiceAddr", text::FromUtf8(articles_.Url("/")));
        articles_.OnRequest([row = std::move(row)](const HttpRequest& request) { return ArticlesOf(request, row); });
    }
    std::string Trace() const {
        return (server_ ? server_->Output() : std::string()) + ReadFileBytes(program_.Dir() / "program.out") +
               text::ToUtf8(program_.Log());
    }

    ProgramCopy program_{QUORV_DIST_DIR};
    LoopbackHttpServer articles_;
    std::unique_ptr<DemoServerProcess> server_;
};
