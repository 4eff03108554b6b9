#include "MyDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "BusyRetriesScope.h"
#include "CSqliteDB.h"
#include "ChildProcess.h"
#include "CxLog.h"
#include "Config.h"
#include "DefaultDatabase.h"
#include "IntDate.h"
#include "LogReader.h"
#include "PrivateMounts.h"
#include "TempDir.h"
#include "TestWindow.h"
#include "Text.h"
#include "ThreadWait.h"
#include "WaitFor.h"

namespace {

// A user database made from the default one, with the lock waits shortened.
class MyDatabaseTest : public ::testing::Test {
protected:
    MyDatabaseTest() {
        MakeDefaultDatabase(dir_ / "user.db");
        g_Config.m_config.userDBName = text::FromUtf8((dir_ / "user.db").string());
        db_ = std::make_unique<CMyDatabase>();
        db_->SetLockTiming(150);
        db_->Init();
        g_pMyDatabase = db_.get();
    }
    ~MyDatabaseTest() override {
        g_pMyDatabase = nullptr;
        db_.reset();
        g_Config.m_config.userDBName.clear();
    }

    std::wstring Read(const std::wstring& sql) {
        SqlRows rows;
        EXPECT_EQ(db_->SelectTableWithReturn(sql, rows), 0);
        return rows.empty() ? L"<none>" : rows.front().front();
    }

    TempDir dir_;
    std::unique_ptr<CMyDatabase> db_;
};

TEST_F(MyDatabaseTest, TableLockMakesASecondHolderWaitUntilRelease) {
    ASSERT_EQ(db_->LockSqliteTable(L"tUser", -1), 0);
    EXPECT_EQ(db_->LockSqliteTable(L"free", 0), -1);  // a zero time-out never waits
    std::atomic<int> got{99};
    std::thread waiter([&] { got = db_->LockSqliteTable(L"tAlert", 2000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got, 99);
    db_->UnLockSqliteTable(L"tUser");
    waiter.join();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(db_->LockTableName(), L"tAlert");
    db_->UnLockSqliteTable(L"");
    EXPECT_EQ(db_->LockTableName(), L"tAlert");  // the name stays for pages to see
}

TEST_F(MyDatabaseTest, WritersGiveUpAfterTheTimeOutWhileAHolderNeverReleases) {
    ASSERT_EQ(db_->LockSqliteTable(L"", -1), 0);
    const std::wstring marker = L"marker" + std::to_wstring(std::random_device{}());
    const std::wstring sql = L"update tUser set note='" + marker + L"'";
    EXPECT_EQ(db_->ExecSQLSet({sql}, true), -1);
    EXPECT_EQ(CountLogLines(L"SQL:[" + sql + L"] LockSqliteTable fail!"), 1);
    EXPECT_EQ(db_->ExecSQL(sql), -1);
    EXPECT_EQ(db_->InsertTableWithReturnRowID(L"insert into tAreaNo values (990001, 'x')"), -1);
    db_->UnLockSqliteTable(L"");
    EXPECT_EQ(db_->ExecSQL(sql), 1);
}

// A thread writing row after row lets go of the table lock between rows and asks for it again
// at once: a writer that waits meanwhile has its turn at the next row, not after the last.
TEST_F(MyDatabaseTest, AWriterWaitingBehindRowAfterRowHasTheNextTurn) {
    ASSERT_EQ(db_->LockSqliteTable(L"rows", -1), 0);
    std::atomic<int> waiter{99};
    std::thread setting([&] {
        waiter = db_->LockSqliteTable(L"setting", 3000);
        if (waiter == 0) db_->UnLockSqliteTable(L"");
    });
    bool rowsHeld = true;
    while (waiter == 99 && rowsHeld) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a row's write on a slow disk
        db_->UnLockSqliteTable(L"");
        rowsHeld = db_->LockSqliteTable(L"rows", -1) == 0;
    }
    if (rowsHeld) db_->UnLockSqliteTable(L"");
    setting.join();
    EXPECT_EQ(waiter, 0);
    EXPECT_TRUE(rowsHeld);
}

std::atomic<bool> g_askingAgain{false};
std::atomic<int> g_askedAgain{99};
std::atomic<int> g_writtenInside{99};

LRESULT AskForTheTableLockAgainAndWrite(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_USER) return DefWindowProcW(hwnd, msg, wParam, lParam);
    g_askingAgain = true;
    // Once the list has let go, at once: the wait this call is served in has looked just now.
    WaitFor([] { return !g_pMyDatabase->IsWriteLocked(); });
    g_askedAgain = g_pMyDatabase->LockSqliteTable(L"again", 20);
    if (g_askedAgain == 0) g_pMyDatabase->UnLockSqliteTable(L"");
    g_writtenInside = g_pMyDatabase->ExecSQL(L"update tUser set note='served inside the wait'");
    return 1;
}

// A thread waiting in line for the table lock serves a call that asks for it too, then writes
// (aside, on a thread of its own): neither is behind the wait further down the stack of the
// thread they work for, which can go on only once they are over.
TEST_F(MyDatabaseTest, AnAskAndAWriteServedInsideAWaitForTheTableLockAreNotBehindThatWait) {
    g_askingAgain = false;
    const HWND hwnd = MakeTestWindow(L"QuorvTableLockAskedAgainTest", AskForTheTableLockAgainAndWrite);
    ASSERT_NE(hwnd, nullptr);
    db_->SetLockTiming(10000);
    std::atomic<bool> held{false};
    std::thread list([&] {
        EXPECT_EQ(db_->LockSqliteTable(L"list", -1), 0);
        held = true;
        std::thread send([hwnd] { SendMessageTimeoutW(hwnd, WM_USER, 0, 0, 0, 10000, nullptr); });
        WaitFor([] { return g_askingAgain.load(); });
        db_->UnLockSqliteTable(L"");
        send.join();
    });
    EXPECT_TRUE(WaitFor([&] { return held.load(); }));
    EXPECT_EQ(db_->LockSqliteTable(L"waiting", -1), 0);
    db_->UnLockSqliteTable(L"");
    list.join();
    EXPECT_EQ(g_askedAgain, 0);
    EXPECT_EQ(g_writtenInside, 1);
    EXPECT_EQ(Read(L"select note from tUser"), L"served inside the wait");
    DestroyWindow(hwnd);
}

std::atomic<bool> g_servingWrite{false};
std::atomic<int> g_servedWrite{99};

LRESULT PingOrWriteAside(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 1) return 1;  // answered only from inside the thread's wait in line
    if (msg != WM_USER) return DefWindowProcW(hwnd, msg, wParam, lParam);
    g_servingWrite = true;
    g_servedWrite = g_pMyDatabase->ExecSQL(L"update tUser set note='served behind another thread'");
    return 1;
}

// A thread of its own with a window that asks for the table lock for `bound`, its answer in
// `got`, its window in `window`; returned once that ask is in line (a ping, WM_USER + 1, is
// answered only from inside its wait).
std::thread AskOnAWindowThread(const wchar_t* className, const wchar_t* table, int bound, std::atomic<HWND>& window,
                               std::atomic<int>& got) {
    std::thread asking([=, &window, &got] {
        const HWND hwnd = MakeTestWindow(className, PingOrWriteAside);
        window = hwnd;
        got = g_pMyDatabase->LockSqliteTable(table, bound);
        if (got == 0) g_pMyDatabase->UnLockSqliteTable(L"");
        DestroyWindow(hwnd);
    });
    EXPECT_TRUE(WaitFor([&] { return window.load() != nullptr; }));
    EXPECT_NE(SendMessageTimeoutW(window, WM_USER + 1, 0, 0, 0, 10000, nullptr), 0);
    return asking;
}

// A window thread waits in line for the table lock, another thread asks after it, then the first
// serves a call that writes aside: its own wait, which cannot look until the write is over, holds
// up neither the other thread's ask nor the write. Each has its turn.
TEST_F(MyDatabaseTest, AWriteServedInsideAWaitDoesNotHoldUpAnotherThreadThatAskedBetween) {
    g_servingWrite = false;
    db_->SetLockTiming(20000);
    ASSERT_EQ(db_->LockSqliteTable(L"held", -1), 0);
    std::atomic<HWND> page{nullptr};
    std::atomic<int> pageGot{99};
    std::thread pageThread = AskOnAWindowThread(L"QuorvTableLockOuterWaitTest", L"outer", 40000, page, pageGot);
    std::atomic<HWND> other{nullptr};
    std::atomic<int> otherGot{99};
    std::thread otherThread = AskOnAWindowThread(L"QuorvTableLockBetweenTest", L"between", 15000, other, otherGot);

    std::thread send([&] { SendMessageTimeoutW(page, WM_USER, 0, 0, 0, 40000, nullptr); });
    EXPECT_TRUE(WaitFor([] { return g_servingWrite.load(); }));
    db_->UnLockSqliteTable(L"");
    otherThread.join();
    send.join();
    pageThread.join();
    EXPECT_EQ(otherGot, 0);
    EXPECT_EQ(g_servedWrite, 1);
    EXPECT_EQ(pageGot, 0);
}

LRESULT AnswerWhetherTheListHoldsTheLock(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) return g_pMyDatabase->IsWriteLocked() ? 1 : 2;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A page's write behind a list's table lock serves the page's window while it waits: a send
// from another thread is answered while the list still holds the lock, and the write is done
// once the list lets it go.
TEST_F(MyDatabaseTest, APageWriteWaitingForTheTableLockServesItsWindow) {
    const HWND hwnd = MakeTestWindow(L"QuorvTableLockWaitTest", AnswerWhetherTheListHoldsTheLock);
    ASSERT_NE(hwnd, nullptr);
    db_->SetLockTiming(30000);
    std::atomic<LRESULT> answer{0};
    std::atomic<bool> held{false};
    // The list lets go once the send is over, answered or not within its 2 s.
    std::thread list([&] {
        EXPECT_EQ(db_->LockSqliteTable(L"list", -1), 0);
        held = true;
        answer = SendMessageTimeoutW(hwnd, WM_USER, 0, 0, 0, 2000, nullptr);
        db_->UnLockSqliteTable(L"");
    });
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    {
        const PageCallFrame page(GetCurrentThreadId());
        EXPECT_EQ(db_->ExecSQLSet({L"update tUser set note='after the list'"}, true), 0);
    }
    list.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(Read(L"select note from tUser"), L"after the list");
    DestroyWindow(hwnd);
}

TEST_F(MyDatabaseTest, StatementListChangesEverythingOrNothing) {
    EXPECT_EQ(db_->ExecSQLSet({L"update tUser set note='one'", L"update tUser set nonsense=1",
                               L"update tUser set note='three'"},
                              true),
              -1);
    EXPECT_NE(Read(L"select note from tUser"), L"one");
    EXPECT_NE(Read(L"select note from tUser"), L"three");
    EXPECT_EQ(db_->ExecSQLSet({L"update tUser set note='one'", L"update tUser set userRegName='R'"}, true), 0);
    EXPECT_EQ(Read(L"select note || userRegName from tUser"), L"oneR");
    EXPECT_FALSE(db_->IsWriteLocked());

    g_Config.m_config.userDBName = text::FromUtf8((dir_ / "missing.db").string());
    EXPECT_EQ(db_->ExecSQLSet({L"update tUser set note='x'"}, true), -2);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));
}

TEST_F(MyDatabaseTest, SerialNumbersAreReservedInBlocksAndWrap) {
    ASSERT_EQ(db_->ExecSQL(L"delete from tSerialNo where serialCode=5010"), 1);
    EXPECT_EQ(db_->MakeSerialNo(5010, 3), 1);
    EXPECT_EQ(Read(L"select serialNo || serialName from tSerialNo where serialCode=5010"), L"4ElementDataRecNo");
    EXPECT_EQ(db_->MakeSerialNo(5010, 3), 4);
    EXPECT_EQ(Read(L"select serialNo from tSerialNo where serialCode=5010"), L"7");
    EXPECT_EQ(db_->MakeSerialNo(5010, 0), 7);
    EXPECT_EQ(db_->MakeSerialNo(5010, 1001), -2);
    EXPECT_EQ(db_->MakeSerialNo(5010, -5), -2);
    EXPECT_EQ(Read(L"select serialNo from tSerialNo where serialCode=5010"), L"7");
    EXPECT_EQ(db_->MakeSerialNo(5010, 1000), 7);

    db_->ExecSQL(L"update tSerialNo set serialNo=99999999 where serialCode=5000");
    EXPECT_EQ(db_->MakeSerialNo(5000, 1), 1);
    EXPECT_EQ(Read(L"select serialNo from tSerialNo where serialCode=5000"), L"2");
    EXPECT_EQ(db_->MakeSerialNo(4242, 2), 1);
    EXPECT_EQ(Read(L"select serialName from tSerialNo where serialCode=4242"), L"");
}

TEST_F(MyDatabaseTest, SerialNumbersHaveNoGapsAcrossThreadsAndSurviveAReopen) {
    std::vector<int> a;
    std::vector<int> b;
    std::thread ta([&] { for (int i = 0; i < 60; ++i) a.push_back(db_->MakeSerialNo(5020, 2)); });
    std::thread tb([&] { for (int i = 0; i < 60; ++i) b.push_back(db_->MakeSerialNo(5020, 2)); });
    ta.join();
    tb.join();
    std::set<int> firsts(a.begin(), a.end());
    firsts.insert(b.begin(), b.end());
    ASSERT_EQ(firsts.size(), 120u);
    int expected = *firsts.begin();
    for (int first : firsts) {
        EXPECT_EQ(first, expected);
        expected += 2;
    }
    CMyDatabase reopened;
    reopened.Init();
    EXPECT_EQ(reopened.MakeSerialNo(5020, 1), expected);
}

TEST_F(MyDatabaseTest, FailedWriteNeverHandsOutANumber) {
    db_->ExecSQL(L"create trigger refuse before update on tSerialNo begin select raise(abort, 'no'); end");
    EXPECT_EQ(db_->MakeSerialNo(5010, 1), -1);
    g_Config.m_config.userDBName = text::FromUtf8((dir_ / "missing.db").string());
    EXPECT_EQ(db_->MakeSerialNo(5010, 1), -997);
}

TEST_F(MyDatabaseTest, ReadersAndHighWaterMarks) {
    EXPECT_EQ(db_->ReadFieldValueField(L"", L"1+2", L"", -1), 3);
    EXPECT_EQ(db_->ReadFieldValueField(L"tUser", L"count(*)", L"where 1=1", -1), 1);
    EXPECT_EQ(db_->ReadFieldValueField(L"tUser", L"nonsense", L"", -7), -7);
    std::wstring value = L"kept";
    EXPECT_EQ(db_->ReadFieldValueField(L"tSerialNo", L"serialName", L"where serialCode=5000", value), 1);
    EXPECT_EQ(value, L"AlertNo");
    EXPECT_EQ(db_->ReadFieldValueField(L"tSerialNo", L"serialName", L"where serialCode=1", value), 0);
    EXPECT_EQ(db_->ReadFieldValueField(L"", L"1", L"", value), -1);  // the text form always writes "from"
    EXPECT_EQ(db_->ReadRecordCount(L"tSerialNo", L"where serialCode>=5000"), 3);
    EXPECT_EQ(db_->ReadRecordCount(L"nope", L""), -1);

    EXPECT_EQ(db_->SetMaxDeletedRecNo(L"articleDeletedRecNo", -1), -2);
    EXPECT_EQ(db_->SetMaxDeletedRecNo(L"articleDeletedRecNo=0, focusArticleDeletedRecNo", 5), -2);
    EXPECT_EQ(db_->SetMaxDeletedRecNo(L"articleDeletedRecNo", 42), 1);
    EXPECT_EQ(Read(L"select articleDeletedRecNo from tMaxDeletedRecNo"), L"42");
}

TEST_F(MyDatabaseTest, DictionaryLookups) {
    db_->ExecSQL(L"insert into tDictWeather (weatherNo, weatherName) values (990, '晴转多云')");
    db_->ExecSQL(L"insert into tDictIndexID (indexID, indexName) values ('it''s', '穿衣')");
    EXPECT_EQ(db_->GetDictWeatherName(990), L"晴转多云");
    EXPECT_EQ(db_->GetDictWeatherName(-12345), L"");
    EXPECT_EQ(db_->GetDictLiveIndexIDName(L"it's"), L"穿衣");
    EXPECT_EQ(db_->GetDictLiveIndexIDName(L"' or 1=1 --"), L"");
}

TEST_F(MyDatabaseTest, LocalDatePlusDays) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int today = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    EXPECT_EQ(GetDateAddDays(0), today);
    EXPECT_EQ(DayDiffIntDate(GetDateAddDays(-7), today), 7);
    g_pMyDatabase = nullptr;
    EXPECT_EQ(GetDateAddDays(0), -1);
}

TEST_F(MyDatabaseTest, ScriptFacingReadsAndWrites) {
    const uie::value rows = db_->SelectSQL(L"select serialCode, serialName from tSerialNo where serialCode=5000");
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.length(), 1u);
    EXPECT_EQ(rows.nth(0).to_json(), L"{\"serialCode\":\"5000\",\"serialName\":\"AlertNo\"}");
    EXPECT_EQ(db_->SelectSQL(L"select nope from tSerialNo").get_int(), -1);

    EXPECT_EQ(db_->ExecSQLSetFromArray(uie::value::make_array()), 0);
    auto list = uie::value::from_json(
        L"[{\"sql\":\"update tUser set note='a'\"},{\"sql\":\"update tUser set nonsense=1\"}]");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(db_->ExecSQLSetFromArray(*list), -1);
    EXPECT_NE(Read(L"select note from tUser"), L"a");
    list = uie::value::from_json(L"[{\"sql\":\"update tUser set note='b'\"},{\"other\":1}]");
    EXPECT_EQ(db_->ExecSQLSetFromArray(*list), 0);  // an element without "sql" runs an empty text
    EXPECT_EQ(Read(L"select note from tUser"), L"b");
}

// /dev/full opens as an empty database and refuses every page, as a full disk does.
TEST_F(MyDatabaseTest, AWriteTheFileSystemRefusesIsAnErrorOncePerCause) {
    std::filesystem::create_symlink("/dev/full", dir_ / "full.db");
    g_Config.m_config.userDBName = text::FromUtf8((dir_ / "full.db").string());
    CMyDatabase full;
    full.SetLockTiming(150);
    full.Init();
    const std::wstring sql = L"create table tFull" + std::to_wstring(std::random_device{}() % 100000) + L" (n integer)";
    EXPECT_EQ(full.ExecSQL(sql), -1);
    EXPECT_EQ(full.ExecSQL(sql), -1);
    EXPECT_EQ(full.ExecSQLSet({sql}, true), -1);
    CxLog::GetInstance()->Flush(std::chrono::seconds(2));
    std::wistringstream log(text::FromUtf16LeBytes(ReadFileBytes(CxLog::GetInstance()->FileName())));
    std::vector<std::wstring> levels;
    for (std::wstring line; std::getline(log, line);) {
        if (line.find(L"CSqliteException[" + sql + L"]") != std::wstring::npos)
            levels.push_back(line.substr(24, line.find(L' ', 24) - 24));
    }
    EXPECT_EQ(levels, (std::vector<std::wstring>{L"Error", L"Message"}));
}

// A list from outside that has written past the page cache holds SQLite's file lock until
// it has ended and rolled back, and the two kinds' lists come one after the other; readers
// wait for that lock only as long as the busy handler lets them, so they must get their
// rows behind two lists that run until their time is spent.
TEST_F(MyDatabaseTest, ReadsBehindTwoOutsideListsThatHoldTheFileLockUntilTheirTimeStillSucceed) {
    const BusyRetriesScope<CSqliteDB> readersWait(1500, 1);
    std::vector<std::wstring> articles;
    for (int i = 1; i <= 300; ++i)
        articles.push_back(L"insert into tArticle (articleNo, articleBody) values (" + std::to_wstring(i) + L", '" +
                           std::wstring(16000, L'x') + L"')");
    ASSERT_EQ(db_->ExecSQLSet(articles, true), 0);
    std::vector<std::wstring> rows{L"update tArticle set note = articleBody"};
    rows.insert(rows.end(), 100000, L"update tArticle set viewTimes = viewTimes + (articleBody = note)");
    std::atomic<bool> listsDone{false};
    std::thread lists([&] {
        EXPECT_EQ(db_->ExecSQLSet(rows, true, SqlScope::RowsOf(L"tArticle")), -1);
        EXPECT_EQ(db_->ExecSQLSet(rows, true, SqlScope::RowsOf(L"tArticle")), -1);
        listsDone = true;
    });
    EXPECT_TRUE(WaitFor([&] { return db_->IsWriteLocked(); }));
    int reads = 0, failed = 0;
    for (; !listsDone; ++reads) failed += Read(L"select count(*) from tArticle") == L"300" ? 0 : 1;
    lists.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Read(L"select count(*) from tArticle where viewTimes <> 0 or note is not null"), L"0");
}

// A statement is a commit to the log, which stays between statements: it is not made, copied
// into the file and removed at each (four syncs and two removals where one sync does).
TEST_F(MyDatabaseTest, StatementsGoIntoOneLogInsteadOfIntoTheFileEach) {
    const std::string file = ReadFileBytes(dir_ / "user.db");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(db_->ExecSQL(L"insert into tAreaNo values (" + std::to_wstring(990100 + i) + L", 'x')"), 1);
    EXPECT_EQ(ReadFileBytes(dir_ / "user.db"), file);
    EXPECT_EQ(db_->ReadRecordCount(L"tAreaNo", L"where areaNo >= 990100"), 3);
}

// A list from outside that the disk itself refuses is this machine's failure, whatever its rows,
// and the log names the disk. The test program runs this case again in a mount namespace of its
// own, where a small file system that a filler fills is the user folder.
constexpr char kFullDiskFolder[] = "QUORV_TEST_FULL_DISK_FOLDER";

void ListFromOutsideOnAFullDisk(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "user.db";
    {
        CSqliteDB db;
        db.open(text::FromUtf8(file.string()), true);
        db.execDML(L"create table tArticle (articleNo integer, articleBody text)");
    }
    g_Config.m_config.userDBName = text::FromUtf8(file.string());
    CMyDatabase database;
    database.Init();
    // The log's index is made before the disk fills: the list, not its connection, meets the
    // full disk.
    CSqliteDB reader;
    reader.open(text::FromUtf8(file.string()));
    reader.execQuery(L"select count(*) from tArticle").finalize();
    {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    std::vector<std::wstring> rows;
    for (int i = 1; i <= 100; ++i)
        rows.push_back(L"insert into tArticle values (" + std::to_wstring(i) + L", '" + std::wstring(8000, L'a') + L"')");
    bool local = false;
    EXPECT_EQ(database.ExecSQLSet(rows, true, SqlScope::RowsOf(L"tArticle"), &local), -1);
    EXPECT_TRUE(local);
    EXPECT_EQ(CountLogLines(L"the disk of [" + text::FromUtf8(file.string()) + L"] is full"), 1);
    g_Config.m_config.userDBName.clear();
}

TEST(MyDatabaseFullDiskTest, AListFromOutsideThatTheFullDiskRefusesIsThisMachinesFailure) {
    if (const char* folder = std::getenv(kFullDiskFolder)) return ListFromOutsideOnAFullDisk(folder);
    if (!PrivateMountsAllowed()) GTEST_SKIP() << "unshare -m is refused here: no small file system can be mounted";
    TempDir dir;
    const std::filesystem::path folder = dir / "disk";
    std::filesystem::create_directory(folder);
    ChildProcess inner("/bin/sh",
                       {"-c", InPrivateMounts("mount -t tmpfs -o size=4m tmpfs '" + folder.string() + "'"),
                        std::filesystem::read_symlink("/proc/self/exe").string(),
                        "--gtest_filter=MyDatabaseFullDiskTest.*"},
                       dir / "inner.out", {std::string(kFullDiskFolder) + "=" + folder.string()});
    const std::optional<int> code = inner.Wait(std::chrono::seconds(60));
    EXPECT_EQ(code, 0) << ReadFileBytes(dir / "inner.out");
    EXPECT_NE(ReadFileBytes(dir / "inner.out").find("[  PASSED  ] 1 test"), std::string::npos)
        << ReadFileBytes(dir / "inner.out");
}

TEST(MyDatabaseBeforeInitTest, WritesAndTheTableLockAreRefused) {
    CMyDatabase db;
    EXPECT_EQ(db.ExecSQL(L"select 1"), -1);
    EXPECT_EQ(db.ExecSQL_asyn(L"select 1"), -1);
    EXPECT_EQ(db.ExecSQLSet({L"select 1"}, true), -1);
    EXPECT_EQ(db.InsertTableWithReturnRowID(L"select 1"), -1);
    EXPECT_EQ(db.LockSqliteTable(L"tUser", 100), -1);
    EXPECT_FALSE(db.IsWriteLocked());
}

}  // namespace
