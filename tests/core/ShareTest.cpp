/*
 * Exercises the "share" script object as a page sees it: its method and property tables, the date
 * helpers, reading and writing settings through GetSystemConfig and SetSystemConfig, the already
 * flag, system actions, window methods with no windows open, WriteLog and each method's argument
 * errors. The fixture points the settings file and user database at a copy inside the program
 * folder and registers the object on a fresh VM, so each test calls methods through Call. Settings
 * writes land in memory, in the copied database and in the settings file, and the tests read all
 * three back. The destructor restores the saved settings and clears the globals the tests set.
 */
#include "share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "Autostart.h"
#include "BusyRetriesScope.h"
#include "CSqliteDB.h"
#include "Config.h"
#include "LogReader.h"
#include "MyDatabase.h"
#include "Profile.h"
#include "ProgramFolderFixture.h"
#include "MemberNames.h"
#include "ScriptDBFixture.h"
#include "WaitFor.h"

namespace {

using uie::value;
namespace test = uie::test;

// Wide form of a path, converted through its UTF-8 text.
std::wstring W(const std::filesystem::path& p) { return text::FromUtf8(p.string()); }

// "share" on a page VM of its own, in a program folder whose settings file and user
// database the settings methods write; the settings in memory and the already flag are
// put back afterwards.
class ShareTest : public ProgramFolderFixture {
protected:
    // saved_ is declared before vm_, so the copy of the settings is taken before the body below
    // repoints the file names.
    ShareTest() : saved_(g_Config.m_config), vm_(FreshVM()) {
        // Settings the tests store go into this copy, so Quorv10.db is left as it was.
        std::filesystem::copy_file(dir_ / "Quorv10.db", dir_ / "user.db");
        g_Config.m_config.iniFileName = W(dir_ / "Quorv10.ini");
        g_Config.m_config.userDBName = W(dir_ / "user.db");
        // A constructor cannot use ASSERT, so a failed registration is recorded and the test goes
        // on; its calls then fail on their own.
        EXPECT_TRUE(RegisterShareScriptObject(vm_));
    }
    // The whole settings struct goes back, including the file names changed above. g_pMyDatabase
    // is cleared because tests point it at a CMyDatabase on their own stack, which is gone by now.
    ~ShareTest() override {
        g_Config.m_config = saved_;
        g_bAlReady = false;
        g_pMyDatabase = nullptr;
    }

    // Every test calls a method through this; the CallResult carries ok, the raised error text and
    // the answer.
    test::CallResult Call(const char* method, std::vector<value> args = {}) {
        return test::CallNative(vm_, "share", method, std::move(args));
    }
    // A map value built from wide keys, as the page's records are.
    static value Record(std::initializer_list<std::pair<const wchar_t*, value>> fields) {
        value record = value::make_map();
        for (const auto& [key, v] : fields) record.set_item(value(key), v);
        return record;
    }
    // Reads every stored setting of the copied database into a map; a missing row shows as
    // "<absent>", so a test can tell an empty value from no row.
    std::wstring StoredRow(const wchar_t* id) {
        ConfigMap map;
        EXPECT_EQ(g_Config.ReadDBConfigToMap(W(dir_ / "user.db"), map), 0);
        return CConfig::GetMapString(id, map, L"<absent>");
    }
    // The [Login] key of the settings file; GetPrivateProfileStringW cuts a longer value to the 63
    // characters that fit the buffer.
    std::wstring IniLogin(const wchar_t* key) {
        wchar_t text[64] = {};
        GetPrivateProfileStringW(L"Login", key, L"<absent>", text, 64, W(dir_ / "Quorv10.ini").c_str());
        return text;
    }

    struConfig saved_;
    HVM vm_;
};

// Order matters here: the names must come out in exactly this sequence, and ERROR is a constant
// that reads as -1.
TEST_F(ShareTest, TheObjectsTablesInOrder) {
    const auto def = ShareScriptObjectDef();
    EXPECT_EQ(MemberNames(def->methods),
              (std::vector<std::string>{
                  "isFullScreen", "MainWinIsShow", "isAlready", "GetDate", "GetYear", "GetMonth", "GetDay",
                  "GetWeek", "GetTime", "GetDayDiffIntDate", "GetAgeDiffIntDate", "DateIsValid", "UpdateWindow",
                  "CloseMsgWin", "WriteLog", "DateAddDay", "AddMinute", "DateDiffForShare", "RemoteCall", "FuncOp",
                  "HealthNoteOp", "UserActionDataOp", "SetLoadPageState", "GetSystemConfig", "SetSystemConfig",
                  "OpenResPlayer", "CloseResPlayer", "GetResPlayerXMLData", "SetResPlayerTitle", "OpenPedometerWin",
                  "ClosePedometerWin", "OpenBloodPressureWin", "CloseBloodPressureWin", "SetAlReady",
                  "InvalidateRect", "ShutComputer", "LockScreen", "StartScreenSave", "CancelScreenSave"}));
    EXPECT_EQ(MemberNames(def->properties), (std::vector<std::string>{"version", "installFlash"}));
    EXPECT_EQ(test::GetProperty(vm_, "share", "ERROR").result, value(-1));

    g_Config.m_config.version.clear();
    EXPECT_EQ(test::GetProperty(vm_, "share", "version").result, value(L"1.2.0.0"));
    g_Config.m_config.version = L"10.3.0.1";
    EXPECT_EQ(test::GetProperty(vm_, "share", "version").result, value(L"10.3.0.1"));
    EXPECT_EQ(test::GetProperty(vm_, "share", "installFlash").result, value(false));
    EXPECT_FALSE(test::SetProperty(vm_, "share", "version", value(L"9")).ok);
}

// yyyymmdd of the local date `days` from now.
int LocalDate(int days) {
    // Moves by whole days of seconds, then takes the local calendar date; for 29 February 2024 the
    // sum is 2024*10000 + 2*100 + 29 = 20240229.
    std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    const std::tm local = *std::localtime(&t);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

TEST_F(ShareTest, DatesAreLocalAndChecked) {
    // 2024 is a leap year and 2023 is not, so only the first date is valid (0 against -1).
    EXPECT_EQ(Call("DateIsValid", {value(20240229)}).result, value(0));
    EXPECT_EQ(Call("DateIsValid", {value(20230229)}).result, value(-1));

    // DateAddDay needs a database object; this one lives on the stack, and the fixture clears the
    // pointer afterwards.
    CMyDatabase db;
    g_pMyDatabase = &db;
    // Taken before the call, so if midnight passes during it the answer matches the second
    // LocalDate(-1) instead.
    const int before = LocalDate(-1);
    // A date of 0 stands for today.
    const int yesterday = Call("DateAddDay", {value(0), value(-1)}).result.get_int();
    EXPECT_TRUE(yesterday == before || yesterday == LocalDate(-1)) << yesterday;  // midnight may pass
    // With a given date rather than 0, the answer here is 0.
    EXPECT_EQ(Call("DateAddDay", {value(20240229), value(1)}).result, value(0));
}

TEST_F(ShareTest, GetSystemConfigAnswersKnownKeysOnlyKeepingTheRecordsOtherFields) {
    g_Config.m_config.AutoRunWithWindows = true;
    g_Config.m_config.UpdateMode = 3;
    g_Config.m_config.CloseSystemTipSound = true;
    // Only the first entry gets an answer: "zzz" is unknown, a bare string is not a record, and
    // the key is matched with its case, so the lowercase ID is dropped.
    const value answer = Call("GetSystemConfig",
                              {value::make_array({Record({{L"ID", value(L"AutoRunWithWindows")}, {L"row", value(4)}}),
                                                  Record({{L"ID", value(L"zzz")}}), value(L"UpdateMode"),
                                                  Record({{L"ID", value(L"autorunwithwindows")}})})})
                             .result;
    ASSERT_EQ(answer.length(), 1u);
    // The answer is the page's own record, with its other fields such as row kept and the text
    // value added.
    EXPECT_EQ(answer.nth(0),
              Record({{L"ID", value(L"AutoRunWithWindows")}, {L"row", value(4)}, {L"value", value(L"1")}}));

    // CloseMsgSound answers from CloseSystemTipSound; true reads as "1".
    const value more = Call("GetSystemConfig", {value::make_array({Record({{L"ID", value(L"UpdateMode")}}),
                                                                    Record({{L"ID", value(L"CloseMsgSound")}})})})
                           .result;
    EXPECT_EQ(more.nth(0).get_item(value(L"value")), value(L"3"));
    EXPECT_EQ(more.nth(1).get_item(value(L"value")), value(L"1"));
}

TEST_F(ShareTest, SetSystemConfigSetsTheNumberAndStoresTheTextAsGiven) {
    auto set = [this](const wchar_t* id, const wchar_t* text) {
        return Call("SetSystemConfig",
                    {value::make_array({Record({{L"ID", value(id)}, {L"value", value(text)}})})});
    };
    // A number in text sets the number in memory; text that is no number sets 0 there, while the
    // database keeps the text exactly as given.
    EXPECT_EQ(set(L"DataSaveWay", L"2").result, value(0));
    EXPECT_EQ(g_Config.m_config.DataSaveWay, 2);
    EXPECT_EQ(StoredRow(L"DataSaveWay"), L"2");
    EXPECT_EQ(set(L"DataSaveWay", L"ab").result, value(0));
    EXPECT_EQ(g_Config.m_config.DataSaveWay, 0);
    EXPECT_EQ(StoredRow(L"DataSaveWay"), L"ab");

    // Not settable, unknown, or without a text value: nothing changes and the answer is 0.
    const std::wstring address = g_Config.m_config.HttpServiceAddr;
    EXPECT_EQ(set(L"HttpServiceAddr", L"http://elsewhere/").result, value(0));
    EXPECT_EQ(g_Config.m_config.HttpServiceAddr, address);
    // A number instead of text, a record without an ID and a bare number are all passed over, yet
    // the call still answers 0.
    EXPECT_EQ(Call("SetSystemConfig", {value::make_array({Record({{L"ID", value(L"UpdateMode")}, {L"value", value(5)}}),
                                                         Record({{L"value", value(L"5")}}), value(5)})})
                  .result,
              value(0));
    // The value already stored in the database copy is left unchanged.
    EXPECT_EQ(StoredRow(L"UpdateMode"), L"1");
}

// A setting saved while a list holds the database longer than SQLite's own wait is stored
// once the list lets go; one that cannot be stored is a failure the page and the log see.
TEST_F(ShareTest, ASettingSavedDuringAListIsStoredAfterItOrReportedAsFailed) {
    // Shortens the database layer's own busy retries for this test, so the wait that matters is
    // the table lock, not SQLite's.
    const BusyRetriesScope<CSqliteDB> shortBusy(5, 10);
    CMyDatabase lists;
    // Long enough that the first save outlasts the list's 300 ms hold.
    lists.SetLockTiming(10000);
    lists.Init();
    g_pMyDatabase = &lists;
    const auto save = [this](const wchar_t* text) {
        return Call("SetSystemConfig",
                    {value::make_array({Record({{L"ID", value(L"DataSaveWay")}, {L"value", value(text)}})})});
    };
    // The list runs on a thread of its own, holding the table lock and the file.
    std::atomic<int> step{0};
    // Steps between the threads: 1 means the list holds the lock and a write transaction; 2 lets
    // it lock again; 3 means it holds the lock again; 4 lets it go for good.
    std::thread list([&] {
        EXPECT_EQ(lists.LockSqliteTable(L"list", -1), 0);
        auto file = std::make_unique<CSqliteDB>();
        file->open(W(dir_ / "user.db"));
        // begin immediate takes the write lock on the file at once, so the save cannot slip in
        // before commit.
        file->execDML(L"begin immediate");
        step = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        file->execDML(L"commit");
        file.reset();
        lists.UnLockSqliteTable(L"");
        WaitFor([&] { return step == 2; });
        EXPECT_EQ(lists.LockSqliteTable(L"list", -1), 0);
        step = 3;
        WaitFor([&] { return step == 4; });
        lists.UnLockSqliteTable(L"");
    });
    ASSERT_TRUE(WaitFor([&] { return step == 1; }));
    // The save waits for the list to let go and is then stored, answering 0.
    EXPECT_EQ(save(L"7").result, value(0));
    EXPECT_EQ(StoredRow(L"DataSaveWay"), L"7");

    // Shortened before step 2 so the second save gives up quickly while the list holds the lock
    // again.
    lists.SetLockTiming(50);
    step = 2;
    ASSERT_TRUE(WaitFor([&] { return step == 3; }));
    // This time the lock is never released in time: the answer is -1, one line is logged and the
    // stored value stays at 7.
    EXPECT_EQ(save(L"8").result, value(-1));
    EXPECT_EQ(CountLogLines(L"DataSaveWay: not stored"), 1);
    step = 4;
    list.join();
    EXPECT_EQ(StoredRow(L"DataSaveWay"), L"7");
}

TEST_F(ShareTest, TheMessageSoundChoiceSurvivesTheNextLogin) {
    Call("SetSystemConfig",
         {value::make_array({Record({{L"ID", value(L"CloseMsgSound")}, {L"value", value(L"1")}})})});
    EXPECT_TRUE(g_Config.m_config.CloseSystemTipSound);
    EXPECT_EQ(StoredRow(L"CloseMsgSound"), L"1");

    // A fresh configuration reads the same database, as the one after a later login would; the
    // sync check is stubbed to answer 0.
    CConfig next;  // what the configuration after the next login reads
    ASSERT_EQ(next.InitConfig(), 0);
    next.m_config.userDBName = W(dir_ / "user.db");
    next.questDataSyncCheck = [](const std::wstring&) { return 0; };
    ASSERT_EQ(next.ReadAllConfigKey(), 1);
    EXPECT_TRUE(next.m_config.CloseSystemTipSound);
}

TEST_F(ShareTest, StartingWithTheSessionWritesTheEntryAndTheSettingsFileWithoutLineBreaks) {
    Call("SetSystemConfig",
         {value::make_array({Record({{L"ID", value(L"AutoRunWithWindows")}, {L"value", value(L"1")}}),
                             Record({{L"ID", value(L"AutoLoginWhenRun")}, {L"value", value(L"1")}})})});
    std::wstring commandLine;
    // Starting with the session adds a run entry named Quorvix whose command ends in /autoRun;
    // both choices are also written to the settings file.
    EXPECT_TRUE(ReadRunValue(L"Quorvix", commandLine));
    EXPECT_TRUE(commandLine.ends_with(L" /autoRun"));
    EXPECT_EQ(IniLogin(L"AutoRunWithWindows"), L"1");
    EXPECT_EQ(IniLogin(L"AutoLoginWhenRun"), L"1");
    EXPECT_TRUE(g_Config.m_config.AutoLoginWhenRun);

    const int warned = CountLogLines(L"AutoLoginWhenRun: a value with a line break is not written");
    // A value with a line break would add a line of its own to the settings file, so it is refused
    // with -1. The setting in memory still turns false, while the file keeps its earlier 1 and a
    // warning is logged.
    EXPECT_EQ(Call("SetSystemConfig", {value::make_array({Record({{L"ID", value(L"AutoLoginWhenRun")},
                                                                  {L"value", value(L"0\r\nLoginPassword=x")}})})})
                  .result,
              value(-1));
    EXPECT_FALSE(g_Config.m_config.AutoLoginWhenRun);
    EXPECT_EQ(IniLogin(L"AutoLoginWhenRun"), L"1");
    EXPECT_EQ(CountLogLines(L"AutoLoginWhenRun: a value with a line break is not written"), warned + 1);

    // Turning the choice off removes the run entry and writes 0 to the file.
    Call("SetSystemConfig",
         {value::make_array({Record({{L"ID", value(L"AutoRunWithWindows")}, {L"value", value(L"0")}})})});
    EXPECT_FALSE(ReadRunValue(L"Quorvix", commandLine));
    EXPECT_EQ(IniLogin(L"AutoRunWithWindows"), L"0");
}

TEST_F(ShareTest, ASettingsFileThatCannotBeWrittenIsAFailureThePageSees) {
    // The folder does not exist, so the settings file cannot be written.
    g_Config.m_config.iniFileName = W(dir_ / "missing" / "Quorv10.ini");
    EXPECT_EQ(Call("SetSystemConfig",
                   {value::make_array({Record({{L"ID", value(L"AutoLoginWhenRun")}, {L"value", value(L"1")}})})})
                  .result,
              value(-1));
    EXPECT_EQ(CountLogLines(L"AutoLoginWhenRun: not stored"), 1);
}

TEST_F(ShareTest, TheAlreadyFlagIsSharedByEveryPage) {
    // A second page VM sees the same flag, since it is held by one global.
    const HVM other = FreshVM();
    ASSERT_TRUE(RegisterShareScriptObject(other));
    EXPECT_EQ(Call("isAlready").result, value(false));
    EXPECT_EQ(test::CallNative(other, "share", "isAlready").result, value(false));
    EXPECT_EQ(Call("SetAlReady").result, value(true));
    EXPECT_EQ(test::CallNative(other, "share", "isAlready").result, value(true));
}

TEST_F(ShareTest, SystemActionsGoThroughTheSystemActionHookOnly) {
    std::vector<SystemAction> actions;
    bool allow = true;
    // Each action is recorded and then allowed or refused by allow.
    Hooks().systemAction = [&](SystemAction action) {
        actions.push_back(action);
        return allow;
    };
    EXPECT_EQ(Call("ShutComputer").result, value(0));
    EXPECT_EQ(Call("LockScreen").result, value(true));
    EXPECT_EQ(Call("StartScreenSave").result, value(true));
    EXPECT_EQ(Call("CancelScreenSave").result, value(true));
    allow = false;
    // A refused shutdown answers -3 and a refused lock answers false; refused calls still reach
    // the hook, as the recorded list shows.
    EXPECT_EQ(Call("ShutComputer").result, value(-3));
    EXPECT_EQ(Call("LockScreen").result, value(false));
    EXPECT_EQ(actions, (std::vector<SystemAction>{SystemAction::Shutdown, SystemAction::LockWorkstation,
                                                  SystemAction::ScreenSaverOn, SystemAction::ScreenSaverOff,
                                                  SystemAction::Shutdown, SystemAction::LockWorkstation}));
}

TEST_F(ShareTest, WithoutTheirWindowsTheWindowMethodsDoNothing) {
    // No window is open: the name MainWin answers -1 and mainWin answers 0, since names are
    // matched with their case.
    EXPECT_EQ(Call("UpdateWindow", {value(L"MainWin")}).result, value(-1));
    EXPECT_EQ(Call("UpdateWindow", {value(L"mainWin")}).result, value(0));
    EXPECT_EQ(Call("CloseMsgWin", {value(1)}).result, value(0));
    const value records = value::make_array({Record({{L"rootID", value(L"quorvix")}, {L"funcName", value(L"F")}}),
                                             Record({{L"rootID", value(L"popWin")}, {L"funcName", value(L"F")}})});
    // Neither target exists, yet the call succeeds with no answer.
    const auto call = Call("RemoteCall", {records});
    EXPECT_TRUE(call.ok);
    EXPECT_TRUE(call.result.is_undefined());
}

TEST_F(ShareTest, WriteLogKeepsThePagesTextAsItIs) {
    // Format markers must appear in the log as they are, and the random number makes this test's
    // line the only match.
    const std::wstring text = L"share %s %d %n 100% " + std::to_wstring(std::random_device{}());
    EXPECT_TRUE(Call("WriteLog", {value(text)}).result.is_undefined());
    EXPECT_EQ(CountLogLines(text), 1);
}

TEST_F(ShareTest, EachMethodsArgumentErrorRaisesAndAnswersItsFallback) {
    const value list = value::make_array({value(1)});
    // Each case gives a call with a bad argument, the answer it must still return and the error
    // text it must raise.
    const struct {
        const char* method;
        std::vector<value> args;
        value fallback;
        const wchar_t* error;
    } cases[] = {
        {"GetDayDiffIntDate", {value(L"20240101"), value(1), value(3)}, value(-1), L"parameter 1, expecting integer"},
        {"GetAgeDiffIntDate", {value(20000101)}, value(-1), L"parameter 2, expecting integer"},
        {"DateIsValid", {}, value(-1), L"parameter 1, expecting integer"},
        {"UpdateWindow", {value(1)}, value(-1), L"parameter 1, expecting string"},
        {"CloseMsgWin", {value(L"1")}, value(-1), L"parameter 1, expecting integer"},
        {"WriteLog", {value(5)}, value(-1), L"parameter 1, expecting string"},
        {"DateAddDay", {value(0), value(L"1")}, value(0), L"parameter 2, expecting integer"},
        {"AddMinute", {value(100)}, value(), L"parameter 2, expecting integer"},
        {"DateDiffForShare", {value(L"dd"), value(L"2024-01-01")}, value(), L"parameter 3, expecting string"},
        {"RemoteCall", {value(L"[]")}, value(), L"parameter 1, expecting array"},
        {"FuncOp", {value(L"f")}, value(), L"parameter 2, expecting string"},
        {"HealthNoteOp", {value(1)}, value(), L"parameter 1, expecting object"},
        {"UserActionDataOp", {}, value(), L"parameter 1, expecting object"},
        {"SetLoadPageState", {value(L"healthElement"), value(L"1")}, value(-1), L"parameter 2, expecting integer"},
        {"GetSystemConfig", {value::make_map()}, value(-1), L"parameter 1, expecting array"},
        {"SetSystemConfig", {}, value(-1), L"parameter 1, expecting array"},
        {"OpenResPlayer", {list, list}, value(L""), L"parameter 3, expecting array"},
        {"SetResPlayerTitle", {value(1)}, value(false), L"parameter 1, expecting string"},
    };
    for (const auto& c : cases) {
        const auto r = Call(c.method, c.args);
        EXPECT_FALSE(r.ok) << c.method;
        EXPECT_EQ(r.error, c.error) << c.method;
        EXPECT_EQ(r.result, c.fallback) << c.method;
    }
}

}  // namespace
