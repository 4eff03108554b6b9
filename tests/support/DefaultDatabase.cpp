/*
 * Builds SQLite databases for the tests. MakeDefaultDatabase deletes any file at the path, creates
 * a new database and runs each SQL file the build lists inside one transaction. AddArticles opens
 * a database that must already exist and inserts a batch of article rows. Both hold the handle in
 * a unique_ptr with DbCloser, so it is closed on every exit, the throws included. Every SQLite
 * failure becomes a std::runtime_error that starts with the file or path it concerns.
 */
#include "DefaultDatabase.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Lets unique_ptr close the handle. sqlite3_open_v2 can hand back a handle even when it fails,
// which is why the callers wrap raw before checking rc.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs every statement in sql. On failure it prefers sqlite3_exec's own message, falls back to
// sqlite3_errmsg, frees the message and throws with where as the prefix.
void Exec(sqlite3* db, const std::string& sql, const std::string& where) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error(where + ": " + text);
    }
}

}  // namespace

void MakeDefaultDatabase(const std::filesystem::path& file) {
    // Removing the file first means the schema always runs on an empty database, so tables left by
    // an earlier run cannot make a create statement fail.
    std::filesystem::remove(file);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error(file.string() + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    Exec(db.get(), "BEGIN;", file.string());
    // The build passes the files joined with '|', in the order they run.
    std::string_view files = QUORV_DB_SQL_FILES;
    // Example: "a.sql|b.sql" yields "a.sql" with "b.sql" left over. The next pass finds no bar, so
    // it takes "b.sql" and empties files. An empty segment would become an empty path, which
    // ReadFile rejects with a throw.
    while (!files.empty()) {
        const auto bar = files.find('|');
        const std::string path(files.substr(0, bar));
        files = bar == std::string_view::npos ? std::string_view() : files.substr(bar + 1);
        Exec(db.get(), ReadFile(path), path);
    }
    Exec(db.get(), "COMMIT;", file.string());
}

void AddArticles(const std::filesystem::path& file, int count, std::size_t bodyChars) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error(file.string() + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    // For count 2 and bodyChars 3 this builds BEGIN;, two inserts with body 'aaa', then COMMIT;. A
    // count of 0 or less sends only BEGIN;COMMIT;.
    std::string sql = "BEGIN;";
    const std::string body(bodyChars, 'a');
    for (int i = 1; i <= count; ++i)
        sql += "insert into tArticle (articleNo, articleBody) values (" + std::to_string(i) + ", '" + body + "');";
    Exec(db.get(), sql + "COMMIT;", file.string());
}

std::filesystem::path IniTemplatePath() { return QUORV_INI_TEMPLATE; }
