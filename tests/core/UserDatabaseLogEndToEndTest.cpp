// The user database's write-ahead log through the built program: a log is played only into the
// file it belongs to, and a start where the log's files cannot be made still reaches the main
// page, in rollback mode.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CSqliteDB.h"
#include "DefaultDatabase.h"
#include "EndToEndFixture.h"
#include "LogReader.h"
#include "PrivateMounts.h"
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
        AddArticles(file, count, 1000);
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

// After a run, the user folder on a disk with less than 32 KB free, then bound read-only: each
// start runs in rollback mode, says why in its log, and reaches the main page.
TEST_F(UserDatabaseLogEndToEndTest, StartsWithoutRoomOrWriteAccessForTheLogReachTheMainPageInRollbackMode) {
    if (!PrivateMountsAllowed())
        GTEST_SKIP() << "unshare -m is refused here: no small or read-only folder can be mounted";
    EXPECT_EQ(RunToTheMainPageThenInterrupt(), 0) << Trace();
    const fs::path kept = program_.Dir() / "kept";
    fs::copy(Folder(), kept);
    // A tmpfs holds the folder's files in whole pages and has 16 KiB left for anything more.
    std::uintmax_t pages = 0;
    for (const auto& entry : fs::directory_iterator(kept)) pages += (entry.file_size() + 4095) / 4096;
    const std::string folder = "'" + Folder().string() + "'";
    const std::pair<std::string, std::wstring> starts[] = {
        {"mount -t tmpfs -o size=" + std::to_string(pages * 4 + 16) + "k tmpfs " + folder + " && cp '" +
             kept.string() + "'/* " + folder,
         L"the disk of [" + W(Db()) + L"] is full"},
        {"mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " + folder,
         L"[" + W(Db()) + L"] cannot be written: it or the user folder is read-only"},
    };
    for (const auto& [mounts, why] : starts) {
        EXPECT_EQ(EndAtTheMainPage(*program_.StartFromShell(InPrivateMounts(mounts), {"/autoRun"}), SIGINT), 0)
            << mounts << "\n" << Trace();
        EXPECT_NE(program_.Log().find(L"] runs in rollback mode: " + why), std::wstring::npos)
            << mounts << "\n" << Trace();
    }
}

}  // namespace
