// The user database's write-ahead log through the built program: a log is played only into the
// file it belongs to.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "CSqliteDB.h"
#include "EndToEndFixture.h"
#include "LogReader.h"
#include "ProgramCopy.h"
#include "TempDir.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;

std::wstring W(const fs::path& p) { return text::FromUtf8(p.string()); }

std::wstring FirstValue(CSqliteDB& db, const std::wstring& sql) {
    CSqliteQuery query = db.execQuery(sql);
    const std::wstring value = query.eof() ? std::wstring() : query.getStringField(0);
    query.finalize();
    return value;
}

class UserDatabaseLogEndToEndTest : public EndToEndFixture {
protected:
    fs::path Folder() const { return program_.Folder() / "quorv_demo01"; }
    fs::path Db() const { return Folder() / "Quorv10_demo01.db"; }

    // The shipped database with articles 1 to count, at file.
    void MakeUserDatabase(const fs::path& file, int count) const {
        fs::copy_file(program_.Folder() / "Quorv10.db", file);
        std::vector<std::wstring> articles;
        for (int i = 1; i <= count; ++i)
            articles.push_back(L"insert into tArticle (articleNo, articleBody) values (" + std::to_wstring(i) + L", '" +
                               std::wstring(1000, L'a') + L"')");
        CSqliteDB db;
        db.open(W(file));
        ASSERT_EQ(db.execDMLSet(articles, true), 0);
    }
};

// Another copy of the user's database put back beside the log that a killed run left (3,000
// articles against the file's 2,000, a hundredth of a real user's): the log is set aside with its
// index, not played into the copy, which keeps every row; the log's bytes stay under the name the
// log line gives.
TEST_F(UserDatabaseLogEndToEndTest, ACopyPutBackBesideTheLogAKilledRunLeftKeepsItsRowsAndTheLogIsSetAside) {
    fs::create_directories(Folder());
    MakeUserDatabase(Db(), 2000);
    MakeUserDatabase(program_.Dir() / "copy.db", 3000);
    EXPECT_EQ(EndAtTheMainPage(*program_.Start({"/autoRun"}), SIGKILL), 128 + SIGKILL);
    const std::string log = ReadFileBytes(Db().string() + "-wal");
    ASSERT_FALSE(log.empty()) << "no log beside the file after the kill\n" << Trace();
    fs::copy_file(program_.Dir() / "copy.db", Db(), fs::copy_options::overwrite_existing);

    EXPECT_EQ(EndAtTheMainPage(*program_.Start({"/autoRun"}), SIGINT), 0) << Trace();
    CSqliteDB db;
    db.open(W(Db()));
    EXPECT_EQ(FirstValue(db, L"select count(*) from tArticle"), L"3000");
    EXPECT_EQ(FirstValue(db, L"pragma integrity_check"), L"ok");
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(Folder()))
        if (entry.path().filename().string().starts_with("Quorv10_demo01.db-wal-aside-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u) << Trace();
    EXPECT_EQ(ReadFileBytes(aside.front()), log);
    EXPECT_NE(program_.Log().find(L"is not [" + W(Db()) + L"]'s own: set aside as [" + W(aside.front()) + L"]"),
              std::wstring::npos)
        << Trace();
}

}  // namespace
