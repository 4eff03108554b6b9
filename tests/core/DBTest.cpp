/*
 * Tests the script-facing DB class on a fresh SQLite file from ScriptDBTest. It covers exec's
 * results (kDone, a Recordset, -1, or an error with SQLite's own message and code), parameter
 * binding, value round trips, close, open and busy waits. Every test starts from table t, made in
 * the fixture's constructor, and calls go through Exec, Call and Item on the fixture's vm_ and
 * db_. The busy-wait tests hold a lock from a second raw sqlite3 connection to the same path.
 */
#include "DB.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "BusyRetriesScope.h"
#include "ScriptDBFixture.h"
#include "TestWindow.h"

namespace {

using uie::value;
namespace test = uie::test;

class DBTest : public ScriptDBTest {
protected:
    // Runs before each test body, so every test sees an empty t whose integer primary key a gives
    // new rows their ids.
    DBTest() { EXPECT_EQ(Exec(L"create table t (a integer primary key, b)").result, value(DB::kDone)); }
};

TEST_F(DBTest, ExecReturnsDoneARecordsetOrMinusOne) {
    EXPECT_EQ(Exec(L"insert into t values (41, 'x')").result, value(DB::kDone));
    // 41 was given explicitly; the next insert omits a, so SQLite picks the largest key plus one,
    // 42.
    EXPECT_EQ(Call(db_, "lastInsertedID").result, value(41));
    EXPECT_EQ(Exec(L"insert into t (b) values ('y')").result, value(DB::kDone));
    EXPECT_EQ(Call(db_, "lastInsertedID").result, value(42));

    // A select that yields no row gives kDone, never an empty Recordset.
    EXPECT_EQ(Exec(L"select * from t where a = 0").result, value(DB::kDone));  // no row: no Recordset

    // Every statement runs; the last one's row is the Recordset's.
    const auto two = Exec(L"select 1; select 2");
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(uie::ClassName(two.result), "Recordset");
    EXPECT_EQ(Item(two.result, value(0)), value(2));

    // Input with no statement at all, whether blank or empty, gives -1 rather than kDone.
    EXPECT_EQ(Exec(L" \t\r\n ").result, value(-1));
    EXPECT_EQ(Exec(L"").result, value(-1));
    // An empty statement after a real one is not a failure.
    EXPECT_TRUE(Exec(L"insert into t values (50, 'z'); -- done").ok);
}

TEST_F(DBTest, FailuresRaiseSQLitesOwnMessageAndCode) {
    const auto syntax = Exec(L"selec 1");
    EXPECT_FALSE(syntax.ok);
    EXPECT_EQ(syntax.error, L"near \"selec\": syntax error");
    // A failure in preparing gives a null result, while a failure in stepping (below) gives
    // SQLite's result code.
    EXPECT_TRUE(syntax.result.is_null());

    ASSERT_EQ(Exec(L"insert into t values (1, 'a')").result, value(DB::kDone));
    const auto constraint = Exec(L"insert into t values (1, 'b')");
    EXPECT_FALSE(constraint.ok);
    // 19 is the primary code SQLite gives for a constraint violation.
    EXPECT_EQ(constraint.result, value(19));
    EXPECT_EQ(constraint.error, L"UNIQUE constraint failed: t.a");

    // The connection stays usable and holds no statement: the table can be dropped.
    EXPECT_EQ(Exec(L"drop table t").result, value(DB::kDone));
}

TEST_F(DBTest, ParametersBindTheFirstStatementOnlyWithArraysFlattened) {
    // The array in the first parameter is spread over ?1 and ?2, so the string lands in ?3.
    const auto bound = Exec(L"select ?1, ?2, ?3", {value::make_array({value(1), value(2)}), value(L"x")});
    ASSERT_TRUE(bound.ok) << text::ToUtf8(bound.error);
    EXPECT_EQ(test::Iterate(vm_, bound.result).result, value::make_array({value(1), value(2), value(L"x")}));

    // Flattening reaches nested arrays too: [1, [2, 3]] fills ?1, ?2 and ?3.
    const auto nested = Exec(L"select ?1, ?2, ?3",
                             {value::make_array({value(1), value::make_array({value(2), value(3)})})});
    EXPECT_EQ(test::Iterate(vm_, nested.result).result, value::make_array({value(1), value(2), value(3)}));

    // A second statement gets no parameters: its ?1 stays NULL.
    const auto later = Exec(L"select ?1; select ?1", {value(7)});
    EXPECT_TRUE(Item(later.result, value(0)).is_null());

    // Undefined, map and symbol values are each refused with kError before anything runs.
    for (const value& refused : {value(), value::make_map(), value::symbol(L"s")}) {
        const auto r = Exec(L"select ?1", {refused});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, L"wrong type of SQL parameter value");
        EXPECT_EQ(r.result, value(DB::kError));
    }
}

TEST_F(DBTest, EveryKindOfValueRoundTrips) {
    // The zero and 0xFF bytes check that a blob is kept whole, not cut at its first zero.
    const value blob = value::from_bytes({0, 1, 0xFF});
    ASSERT_EQ(Exec(L"insert into t values (1, ?)", {value(2.5)}).result, value(DB::kDone));
    ASSERT_EQ(Exec(L"insert into t values (2, ?)", {value(L"健康 'q'")}).result, value(DB::kDone));
    ASSERT_EQ(Exec(L"insert into t values (3, ?)", {blob}).result, value(DB::kDone));
    ASSERT_EQ(Exec(L"insert into t values (4, ?)", {value::null()}).result, value(DB::kDone));
    // A boolean is stored as integer 1, as the expected typeof shows.
    ASSERT_EQ(Exec(L"insert into t values (5, ?)", {value(true)}).result, value(DB::kDone));
    // An empty byte string still reads back as a blob, not as null.
    ASSERT_EQ(Exec(L"insert into t values (6, ?)", {value::from_bytes({})}).result, value(DB::kDone));

    const auto rows = Exec(L"select b, typeof(b) from t order by a");
    const std::vector<std::pair<value, std::wstring>> expected = {
        {value(2.5), L"real"}, {value(L"健康 'q'"), L"text"}, {blob, L"blob"},
        {value::null(), L"null"}, {value(1), L"integer"}, {value::from_bytes({}), L"blob"}};
    for (const auto& [v, type] : expected) {
        EXPECT_EQ(Item(rows.result, value(0)), v);
        EXPECT_EQ(Item(rows.result, value(1)), value(type));
        // Moves the Recordset to the next row in order of a, matching the next expected pair.
        Call(rows.result, "next");
    }
}

TEST_F(DBTest, AClosedDBRefusesAndCloseIsIdempotent) {
    // A second close is not an error; both give 0.
    EXPECT_EQ(Call(db_, "close").result, value(0));
    EXPECT_EQ(Call(db_, "close").result, value(0));
    for (const char* method : {"exec", "lastInsertedID"}) {
        const auto r = Call(db_, method, {value(L"select 1")});
        EXPECT_FALSE(r.ok) << method;
        EXPECT_EQ(r.error, L"DB is already closed");
        // A closed DB gives an undefined result, unlike the null or code of an SQL failure.
        EXPECT_TRUE(r.result.is_undefined());
    }
}

// Only the program's own checkpoints note whose log the file's is: a page's connection to a
// file in WAL mode leaves what it wrote in the log, also at its close.
TEST_F(DBTest, APagesConnectionLeavesTheLogToTheProgramsCheckpoints) {
    ASSERT_EQ(Exec(L"pragma journal_mode=wal").ok, true);
    // Each 4000-byte zeroblob takes at least one 4096-byte page, so 1100 rows put more than 1000
    // pages into the log.
    for (int i = 0; i < 1100; ++i) ASSERT_EQ(Exec(L"insert into t (b) values (zeroblob(4000))").result, value(DB::kDone));
    EXPECT_EQ(Call(db_, "close").result, value(0));
    // SQLite keeps the WAL log beside the database at its path plus "-wal".
    const auto log = std::filesystem::path(text::ToUtf8(path_) + "-wal");
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_GT(std::filesystem::file_size(log), 1000u * 4096u);
}

TEST_F(DBTest, OpenCreatesAMissingFileAndGivesNullWhenItCannotOpen) {
    const std::wstring fresh = text::FromUtf8((dir_ / "fresh.db").string());
    const value other = Open(fresh);
    EXPECT_EQ(uie::ClassName(other), "DB");
    EXPECT_EQ(Item(Call(other, "exec", {value(L"pragma encoding")}).result, value(0)), value(L"UTF-16le"));

    // A path whose folder does not exist gives null instead of raising; a non-string argument does
    // raise.
    EXPECT_TRUE(Open(text::FromUtf8((dir_ / "no-such-folder" / "x.db").string())).is_null());
    EXPECT_FALSE(test::CallNative(vm_, "DB", "open", {value(5)}).ok);

    // 100 and 17 are SQLite's SQLITE_ROW and SQLITE_SCHEMA codes.
    EXPECT_EQ(test::GetProperty(vm_, "DB", "ROW").result, value(100));
    EXPECT_EQ(test::GetProperty(vm_, "DB", "SCHEMA").result, value(17));
}

TEST_F(DBTest, ALockHeldElsewhereIsWaitedForThenGivesBusy) {
    BusyRetriesScope<DB> shortWait(3, 1);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(text::ToUtf8(path_).c_str(), &other), SQLITE_OK);
    // The exclusive transaction on the second connection keeps this DB from writing until it is
    // rolled back.
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto busy = Exec(L"insert into t values (1, 'a')");
    EXPECT_EQ(busy.result, value(DB::kBusy));
    EXPECT_EQ(busy.error, L"database is locked");

    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // With the lock gone, the same insert succeeds on the same DB.
    EXPECT_EQ(Exec(L"insert into t values (1, 'a')").result, value(DB::kDone));
}

// The busy handler's pause serves the thread's windows, whose page code may reach the very
// connection SQLite is waiting in, which its busy handler must not use: the page gets a script
// error, and the waiting statement goes on once the lock is let go.
HVM g_waitingVm = nullptr;
// Set by the test before the message is sent and read by the window procedure, which gets only the
// message's own arguments.
value g_waitingDb;
uie::test::CallResult g_nested;

LRESULT ExecOnTheWaitingConnection(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_USER) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // The nested exec's outcome is kept for the test to check after the holder thread is joined.
    g_nested = uie::test::CallMethod(g_waitingVm, g_waitingDb, "exec", {value(L"select 1")});
    return 1;
}

TEST_F(DBTest, PageCodeServedInsideTheBusyWaitCannotUseTheWaitingConnection) {
    // The window belongs to the test's thread, so its messages are served only while that thread
    // is inside the busy wait.
    const HWND hwnd = MakeTestWindow(L"QuorvDbBusyWaitTest", ExecOnTheWaitingConnection);
    ASSERT_NE(hwnd, nullptr);
    g_waitingVm = vm_;
    g_waitingDb = db_;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(text::ToUtf8(path_).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<LRESULT> answer{0};
    // SendMessageTimeoutW blocks the holder until the window procedure has run, waiting up to
    // 20000 ms, and only then rolls back. The insert below therefore waits first and then gets
    // kDone.
    std::thread holder([&] {
        answer = SendMessageTimeoutW(hwnd, WM_USER, 0, 0, 0, 20000, nullptr);
        sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(Exec(L"insert into t values (1, 'a')").result, value(DB::kDone));
    holder.join();
    sqlite3_close(other);
    // 1 is what the window procedure returns for WM_USER, so the message was served.
    EXPECT_EQ(answer, 1);
    EXPECT_FALSE(g_nested.ok);
    EXPECT_EQ(g_nested.error, L"DB is waiting for its file: not usable until the wait is over");
    DestroyWindow(hwnd);
    // Drops the global's hold on the DB value so it does not outlive the test.
    g_waitingDb = value();
}

}  // namespace
