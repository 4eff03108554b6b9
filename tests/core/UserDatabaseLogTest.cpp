#include "UserDatabaseLog.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CSqliteDB.h"
#include "Config.h"
#include "DefaultDatabase.h"
#include "LogNote.h"
#include "LogReader.h"
#include "MyDatabase.h"
#include "TempDir.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;

std::wstring W(const fs::path& p) { return text::FromUtf8(p.string()); }

// A backup put back beside the log that an end left while a list that deleted the articles
// stood in it: the log is another file's, so it is set aside with its index, never played into
// the backup, which keeps all its rows.
TEST(UserDatabaseLogTest, ABackupPutBackBesideTheLogOfALaterListKeepsItsRowsAndTheLogIsSetAside) {
    constexpr int kArticles = 300;  // a fraction of a real user's, on the same path
    TempDir dir;
    const fs::path folder = dir / "quorv_user";
    fs::create_directory(folder);
    const fs::path file = folder / "user.db";
    MakeDefaultDatabase(file);
    AddArticles(file, kArticles, 2000);
    fs::copy_file(file, dir / "backup.db");
    {
        // A reader of the log, the last to close, keeps SQLite from copying the log into the
        // file at the list's end, as a kill keeps the program from its end.
        CSqliteDB reader;
        g_Config.m_config.userDBName = W(file);
        CMyDatabase run;
        run.Init();
        reader.open(W(file));
        sqlite3_db_config(reader.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        reader.execQuery(L"select count(*) from tArticle").finalize();
        ASSERT_EQ(run.ExecSQLSet({L"delete from tArticle"}, true), 0);
    }
    // The next run, which looks at a file's log once, before its first connection: the user's
    // folder copied whole, then the backup put back over the file.
    const fs::path next = dir / "next";
    fs::copy(folder, next);
    const std::string log = ReadFileBytes(next / "user.db-wal");
    ASSERT_FALSE(log.empty());
    fs::copy_file(dir / "backup.db", next / "user.db", fs::copy_options::overwrite_existing);
    g_Config.m_config.userDBName = W(next / "user.db");
    CMyDatabase again;
    again.Init();
    EXPECT_EQ(again.ReadRecordCount(L"tArticle", L""), kArticles);
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(next))
        if (entry.path().filename().string().starts_with("user.db-wal-aside-")) aside.push_back(ReadFileBytes(entry));
    EXPECT_EQ(aside, std::vector<std::string>{log});
    EXPECT_EQ(CountLogLines(L"the log [" + W(next / "user.db") + L"-wal] is not [" + W(next / "user.db") +
                            L"]'s own: set aside as ["),
              1);
    g_Config.m_config.userDBName.clear();
}

// The orderly end takes the log away; the next log begins with salts of its own, which no note
// names until the next start's checkpoint. Rows written before it (that checkpoint busy, then a
// kill) are the file's own, not another file's to set aside.
TEST(UserDatabaseLogTest, ALogBegunAfterTheOrderlyEndIsNotTakenForAnotherFilesBeforeItsFirstCheckpoint) {
    TempDir dir;
    const fs::path file = dir / "user.db";
    MakeDefaultDatabase(file);
    const std::wstring db = W(file);
    UserDatabaseLog::SetUp(db);
    ASSERT_TRUE(UserDatabaseLog::End(db, std::chrono::steady_clock::now() + std::chrono::seconds(8)));
    CSqliteDB next;
    next.open(db);
    next.useWriteAheadLog();
    next.execDML(L"insert into tArticle (articleNo) values (1)");
    EXPECT_NE(LogNote::Judge(db), LogNote::Verdict::Foreign);
}

}  // namespace
