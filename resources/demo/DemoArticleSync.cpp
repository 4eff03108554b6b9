/*
 * Answers an HTTP article synchronisation request. It decodes the form body and checks bussID,
 * loginAccount and loginPassword against the demo data. It returns a DataSync document whose rows
 * each carry one SQL insert for an article number after minNo. An unknown kind or login gets
 * retCode -1 and no rows.
 */
#include "DemoArticleSync.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>

namespace {

// The SQL ends up inside a double-quoted attribute, so '"' must be escaped; apostrophes can stay
// as they are.
std::string XmlAttribute(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Texts of the data file go into SQL between quotes.
std::string SqlText(const std::string& s) {
    std::string out;
    // Doubles each apostrophe, e.g. O'Neil becomes O''Neil.
    for (const char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
}

int NumberOf(const std::map<std::string, std::string>& form, const char* key) {
    const auto it = form.find(key);
    // Stays -1 when the key is missing or its value does not start with digits, because from_chars
    // leaves n untouched on failure; trailing text is ignored ("12x" gives 12).
    int n = -1;
    if (it != form.end()) std::from_chars(it->second.data(), it->second.data() + it->second.size(), n);
    return n;
}

std::string InsertRow(const DemoArticleKind& kind, int n) {
    // For title "News" and n = 4 the row's title is "News 4", and its simpleTitle is "News".
    const std::string number = std::to_string(n);
    return "insert into " + kind.table + " (" + kind.keyColumn +
           ", articleType, title, simpleTitle, sourceNote, pubTime, status) values (" + number + ", 1, '" +
           SqlText(kind.title) + " " + number + "', '" + SqlText(kind.title) +
           "', 'demo server', datetime('now','localtime'), '1')";
}

}  // namespace

HttpReply DemoArticleSync::Answer(const HttpRequest& request) const {
    const std::map<std::string, std::string> form = DecodeForm(request.body);
    const auto field = [&form](const char* key) {
        const auto it = form.find(key);
        return it != form.end() ? it->second : std::string();
    };
    const std::string bussID = field("bussID");
    const int minNo = NumberOf(form, "minNo");
    // A client that narrows its range gets no more than it asked for.
    const int maxNo = form.count("maxNo") != 0 ? NumberOf(form, "maxNo") : std::numeric_limits<int>::max();
    std::printf("demo server: article sync [%s] after %d\n", bussID.c_str(), minNo);
    std::fflush(stdout);
    const auto& kinds = data_.Articles();
    const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const DemoArticleKind& k) { return k.bussID == bussID; });
    const bool known = kind != kinds.end() && field("loginAccount") == data_.Account() &&
                       field("loginPassword") == data_.Password();
    std::string rows;
    int count = 0;
    // Example: minNo 3, no maxNo, count 5 gives rows 4 and 5, so count is 2; a missing minNo (-1)
    // starts at 1. kind->count is read only when known is true, because && stops first.
    for (int n = std::max(minNo, 0) + 1; known && n <= std::min(kind->count, maxNo); ++n, ++count)
        rows += "<row sql=\"" + XmlAttribute(InsertRow(*kind, n)) + "\"/>";
    return HttpReply::Xml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DataSync bussID=\"" + XmlAttribute(bussID) +
                          "\" retCode=\"" + (known ? "0" : "-1") + "\" dataRowCount=\"" + std::to_string(count) +
                          "\" DB=\"user\">" + rows + "</DataSync>");
}
