/*
 * Tests the script object "quorvDb" as a page sees it, on a fresh VM of its own: its classes and
 * member lists, the table lock, statement lists, selects, serial numbers, argument type checks and
 * what happens with no database object. The fixture builds a user database from the default one,
 * points the config at it, sets g_pMyDatabase to its own member and only then registers the
 * object. The destructor clears that global and the config name. Calls go through test::CallNative
 * by object and method name, and properties through test::GetProperty.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>

#include <memory>
#include <thread>

#include "CSqliteDB.h"
#include "Config.h"
#include "DatabaseScriptObject.h"
#include "DefaultDatabase.h"
#include "LogReader.h"
#include "MyDatabase.h"
#include "MemberNames.h"
#include "ScriptDBFixture.h"
#include "Text.h"
#include "ThreadWait.h"

namespace {

using uie::value;
namespace test = uie::test;

// The object on a page VM of its own over a user database made from the default one,
// with the table lock's waits shortened.
class QuorvDbTest : public ::testing::Test {
protected:
    // The order matters: the file and the config name come before Init, and the global is set
    // before registering, since the methods return -1 when g_pMyDatabase is null.
    QuorvDbTest() : vm_(FreshVM()) {
        MakeDefaultDatabase(dir_ / "user.db");
        g_Config.m_config.userDBName = text::FromUtf8((dir_ / "user.db").string());
        db_.SetLockTiming(150);
        db_.Init();
        g_pMyDatabase = &db_;
        EXPECT_TRUE(RegisterDatabaseScriptObject(vm_));
    }
    // The global is cleared while db_ still exists, so nothing reaches an object that is being
    // destroyed.
    ~QuorvDbTest() override {
        g_pMyDatabase = nullptr;
        g_Config.m_config.userDBName.clear();
    }

    test::CallResult Call(const char* method, std::vector<value> args = {}) {
        return test::CallNative(vm_, "quorvDb", method, std::move(args));
    }
    value Property(const char* name) { return test::GetProperty(vm_, "quorvDb", name).result; }
    // Builds one element of the array ExecSqlSet takes: a map whose "sql" key holds the statement.
    static value Statement(const wchar_t* sql) {
        value item = value::make_map();
        item.set_item(value(L"sql"), value(sql));
        return item;
    }

    // Members are destroyed in reverse order, so vm_ goes first, then db_, and the folder dir_
    // last.
    TempDir dir_;
    CMyDatabase db_;
    HVM vm_;
};

TEST_F(QuorvDbTest, ClassesThenTheObjectWithItsTablesInOrder) {
    EXPECT_EQ(uie::NativeNames(vm_), (std::vector<std::string>{"DB", "Recordset", "quorvDb"}));
    const auto def = DatabaseScriptObjectDef();
    EXPECT_EQ(def, DatabaseScriptObjectDef());  // built once
    EXPECT_EQ(MemberNames(def->methods),
              (std::vector<std::string>{"LockSqliteTable", "UnLockSqliteTable", "ExecSql", "ExecSqlSet",
                                        "ExecSql_asyn", "SelectSQL", "GetDictAreaName", "GetDictAreaCodeName",
                                        "GetDictAreaNameByAreaCodeNo", "GetDictSolarTermsName",
                                        "GetDictWeatherName", "GetDictWindDirectionName", "GetDictLiveIndexIDName",
                                        "MakeSerialNo"}));
    EXPECT_EQ(MemberNames(def->properties),
              (std::vector<std::string>{"_userDBName", "tempDBName", "_bWriteDBLock", "_tableNameLock"}));
    EXPECT_TRUE(def->constants.empty());
    EXPECT_EQ(Property("_userDBName"), value(g_Config.m_config.userDBName));
    // _userDBName is read-only from script, so setting it fails.
    EXPECT_FALSE(test::SetProperty(vm_, "quorvDb", "_userDBName", value(L"x")).ok);
}

TEST_F(QuorvDbTest, TheTableLockAsAPageSeesIt) {
    EXPECT_EQ(Call("LockSqliteTable", {value(L"tUser"), value(-1)}).result, value(0));
    EXPECT_EQ(Property("_bWriteDBLock"), value(true));
    // The lock is already held, so this ask waits its 20 ms and gets -1, even from the same
    // caller.
    EXPECT_EQ(Call("LockSqliteTable", {value(L"tOther"), value(20)}).result, value(-1));  // not re-entrant
    EXPECT_EQ(Call("UnLockSqliteTable", {value(L"tUser")}).result, value(0));
    EXPECT_EQ(Property("_bWriteDBLock"), value(false));
    // After the unlock the flag goes false, while the last table name stays readable.
    EXPECT_EQ(Property("_tableNameLock"), value(L"tUser"));
}

// A page's lock is let go at the end of the call that took it: a later unlock by the page
// left another thread's lock taken since unguarded, and two writers in at once.
TEST_F(QuorvDbTest, APagesUnlockLeavesAnotherThreadsLockAlone) {
    // The thread ends still holding the lock, so the page's unlock below must leave it in place.
    std::thread([this] { EXPECT_EQ(db_.LockSqliteTable(L"list", -1), 0); }).join();
    EXPECT_EQ(Call("UnLockSqliteTable", {value(L"tUser")}).result, value(0));
    EXPECT_TRUE(db_.IsWriteLocked());
    // Released directly on the database, so the test ends unlocked.
    db_.UnLockSqliteTable(L"list");
}

// A page between its lock and its unlock saves a setting: it is written under the lock the
// page holds (it waited the whole time-out for it, then was lost), the busy file meanwhile
// is waited for without serving and without a report, and a setting without its row is
// not reported stored.
TEST_F(QuorvDbTest, ASettingSavedUnderThePagesOwnLockIsStoredAtOnce) {
    const std::wstring file = g_Config.m_config.userDBName;
    sqlite3* other = nullptr;
    // A second connection's immediate transaction keeps the file busy for about 100 ms, until the
    // thread commits.
    ASSERT_EQ(sqlite3_open(text::ToUtf8(file).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
    });
    {
        const PageCallFrame page(GetCurrentThreadId());
        ASSERT_EQ(Call("LockSqliteTable", {value(L"tConfig2"), value(-1)}).result, value(0));
        // A key with a row in tConfig2 reports 1, and a key without one reports 0.
        EXPECT_EQ(g_Config.SetConfigDBKeyValue(L"DataSaveWay", L"9"), 1);
        EXPECT_EQ(g_Config.SetConfigDBKeyValue(L"NoSuchSetting", L"9"), 0);
        EXPECT_EQ(Call("UnLockSqliteTable", {value(L"tConfig2")}).result, value(0));
    }
    release.join();
    sqlite3_close(other);
    // A fresh connection checks that the value reached the file itself.
    CSqliteDB check;
    check.open(file);
    EXPECT_EQ(check.execQuery(L"select value from tConfig2 where ID='DataSaveWay'").getStringField(0), L"9");
}

TEST_F(QuorvDbTest, AnEmptyStatementListNeedsNoLock) {
    // Another thread leaves the lock held: an empty list still gives 0, a non-empty one times out
    // with -1, and after the unlock the same list gives 0.
    std::thread([this] { EXPECT_EQ(db_.LockSqliteTable(L"elsewhere", -1), 0); }).join();
    EXPECT_EQ(Call("ExecSqlSet", {value::make_array()}).result, value(0));
    EXPECT_EQ(Call("ExecSqlSet", {value::make_array({Statement(L"delete from tUser")})}).result, value(-1));
    db_.UnLockSqliteTable(L"elsewhere");
    EXPECT_EQ(Call("ExecSqlSet", {value::make_array({Statement(L"delete from tUser")})}).result, value(0));
}

TEST_F(QuorvDbTest, StatementsAndSelects) {
    // Rows come back as an array of maps keyed by column name, with values as text, so 7 reads
    // back as "7".
    const value rows = Call("SelectSQL", {value(L"select 7 as n, 'x' as t")}).result;
    ASSERT_TRUE(rows.is_array());
    EXPECT_EQ(rows.nth(0).get_item(value(L"n")), value(L"7"));
    EXPECT_EQ(rows.nth(0).get_item(value(L"t")), value(L"x"));

    // A statement that fails is not a script error: the call is ok and returns -1.
    const auto broken = Call("SelectSQL", {value(L"selec 1")});
    EXPECT_TRUE(broken.ok);
    EXPECT_EQ(broken.result, value(-1));

    // Serial numbers are reserved in blocks: asking for 3 takes first..first+2, so the next call
    // starts at first+3. The -99 default only shows up if the result is not an integer.
    const int first = Call("MakeSerialNo", {value(5000), value(3)}).result.get_int(-99);
    EXPECT_GT(first, 0);
    EXPECT_EQ(Call("MakeSerialNo", {value(5000), value(1)}).result, value(first + 3));
    // Counts above 1000 are refused with -2, and the refusal is logged once.
    EXPECT_EQ(Call("MakeSerialNo", {value(5000), value(1001)}).result, value(-2));
    EXPECT_EQ(CountLogLines(L"MakeSerialNo[-2]"), 1);
}

TEST_F(QuorvDbTest, AMistypedArgumentStopsTheCallWithoutAValue) {
    const struct {
        const char* method;
        std::vector<value> args;
        const wchar_t* error;
    } cases[] = {
        {"GetDictWeatherName", {value(L"x")}, L"parameter 1, expecting integer"},
        {"GetDictLiveIndexIDName", {value(3)}, L"parameter 1, expecting string"},
        {"LockSqliteTable", {value(L"t")}, L"parameter 2, expecting integer"},
        {"ExecSqlSet", {value(L"delete from tUser")}, L"parameter 1, expecting array"},
        {"SelectSQL", {}, L"parameter 1, expecting string"},
        {"MakeSerialNo", {value(5000), value(L"1")}, L"parameter 2, expecting integer"},
    };
    // Each mistyped call fails with a message naming the parameter and the type it expects, and
    // leaves the result undefined.
    for (const auto& c : cases) {
        const auto r = Call(c.method, c.args);
        EXPECT_FALSE(r.ok) << c.method;
        EXPECT_EQ(r.error, c.error) << c.method;
        EXPECT_TRUE(r.result.is_undefined()) << c.method;
    }
    // No failed call, including the LockSqliteTable one, left the lock flag set.
    EXPECT_EQ(Property("_bWriteDBLock"), value(false));
}

TEST_F(QuorvDbTest, WithoutTheDatabaseObjectTheFirstSixGiveMinusOne) {
    // With no database object, the first six methods return -1, the weather lookup returns an
    // empty string, and the flag reads false.
    g_pMyDatabase = nullptr;
    EXPECT_EQ(Call("LockSqliteTable", {value(L"t"), value(0)}).result, value(-1));
    EXPECT_EQ(Call("UnLockSqliteTable", {value(L"t")}).result, value(-1));
    EXPECT_EQ(Call("ExecSql", {value(L"delete from tUser")}).result, value(-1));
    EXPECT_EQ(Call("ExecSqlSet", {value::make_array()}).result, value(-1));
    EXPECT_EQ(Call("ExecSql_asyn", {value(L"delete from tUser")}).result, value(-1));
    EXPECT_EQ(Call("SelectSQL", {value(L"select 1")}).result, value(-1));
    EXPECT_EQ(Call("GetDictWeatherName", {value(1)}).result, value(L""));
    EXPECT_EQ(Property("_bWriteDBLock"), value(false));
}

}  // namespace
