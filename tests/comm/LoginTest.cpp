// Login, re-login, keep-alive and data-sync check against a loopback server, in a
// temporary program folder made from the default database, with a login window made on
// this thread so its status notices can be read here.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CommFixture.h"
#include "CSqliteDB.h"
#include "CommandIds.h"
#include "Config.h"
#include "DefaultDatabase.h"
#include "LogReader.h"
#include "ReplyFields.h"
#include "LoginWin.h"
#include "MyDatabase.h"
#include "Profile.h"
#include "Quorvix.h"
#include "TempDir.h"
#include "Text.h"
#include "WaitFor.h"
#include "Window.h"
#include "MainFrame.h"
#include "lifeIndex.h"
#include "parameter.h"
#include "realWeather.h"
#include "userExInfo.h"
#include "userInfo.h"
#include "userMess.h"
#include "weatherForecast.h"

namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::string>;

// The path goes through its narrow string and a UTF-8 conversion to the wide text the
// configuration and database calls take.
std::wstring W(const fs::path& p) { return text::FromUtf8(p.string()); }

// Reads the first column of the query's first row as text and converts it; used here for counts.
int Number(CSqliteDB& db, const std::wstring& sql) { return text::WToI(db.execQuery(sql).getStringField(0).c_str()); }

// Login tests run in a temporary program folder holding a fresh default database and a copy of the
// ini template. The global configuration is pointed at that folder. Message boxes, program starts,
// opened documents and process exits are hooked, so they are recorded rather than carried out.
class LoginTest : public CommTest {
protected:
    LoginTest() {
        MakeDefaultDatabase(dir_ / "Quorv10.db");
        fs::copy_file(IniTemplatePath(), dir_ / "Quorv10.ini");
        // The whole configuration is saved here and restored in the destructor, so tests do not
        // leak their settings into each other.
        saved_ = g_Config.m_config;
        struConfig& c = g_Config.m_config;
        c.binDir = W(dir_.Path());
        c.tempDBName = W(dir_ / "Quorv10.db");
        c.iniFileName = W(dir_ / "Quorv10.ini");
        c.version = L"3.2.1";
        c.macAddress = L"00AABBCCDDEE";
        c.AreaCodeNo = 1010;
        c.LoginAccount = L"";
        c.UserNo = -1;
        c.RememberPassword = false;
        c.AutoLoginWhenRun = false;
        c.updateHtml = L"http://127.0.0.1/update.htm";
        // comm_ keeps its own copy of the area code, which must match the configuration for the
        // requests below. The forecast request sends 1010.
        comm_->m_nAreaCodeNo = c.AreaCodeNo;

        // Online by default; the offline test replaces this hook.
        Hooks().isOnline = [] { return true; };
        Hooks().messageBox = [this](const std::wstring& text, const std::wstring&, UINT) {
            boxes_.push_back(text);
            return IDOK;
        };
        Hooks().startProgram = [this](const std::wstring& program, const std::vector<std::wstring>& args) {
            started_.push_back({program, args});
            return true;
        };
        Hooks().openDocument = [this](const std::wstring& target) {
            opened_.push_back(target);
            return true;
        };
        // The exit is only counted and recorded, so the test process keeps running after a login
        // that would end the program.
        Hooks().exitProcess = [this](int code) {
            exitCode_ = code;
            ++exits_;
        };

        g_bAllDataLoaded = false;  // the first login opens the user database
        db_.SetLockTiming(150);
        g_pMyDatabase = &db_;
    }
    // Workers and the login thread end first, so nothing still running uses the database, windows
    // or configuration that are cleared or restored after it.
    ~LoginTest() override {
        EndWorkers();  // and the login thread
        if (g_pLoginWin == &loginWin_) g_pLoginWin = nullptr;
        g_pMyDatabase = nullptr;
        g_pUserInfo = nullptr;
        g_pWeatherForecast = nullptr;
        g_pRealWeather = nullptr;
        g_pLifeIndex = nullptr;
        g_Config.m_config = saved_;
        g_nRunState = 1;
    }

    // The login window is created on the test thread, as with the main frame, so its posted status
    // notices can be peeked here.
    void StartLoginWindow() {
        std::ofstream(dir_ / "login.htm") << "<html><body></body></html>";
        loginWin_.m_cs.ownThread = false;
        loginWin_.m_cs.page = W(dir_ / "login.htm");
        loginWin_.Start();
        g_pLoginWin = &loginWin_;
    }
    // Returns the command IDs posted to the login window, in order. They are removed from the
    // queue, so a later call sees only new ones.
    std::vector<int> Posted() {
        std::vector<int> ids;
        MSG msg;
        while (PeekMessageW(&msg, loginWin_.GetHwnd(), WM_COMMAND, WM_COMMAND, PM_REMOVE))
            ids.push_back(LOWORD(msg.wParam));
        return ids;
    }

    // A successful login reply for the user ID, user number 77, area code as given.
    void AnswerLogin(const std::string& userID, const std::string& areaCode = "0") {
        // The handler captures by value, so the reply survives the caller's strings. The user ID
        // is the eighth field and names the per-user folder and database.
        server_.OnCommand(COMMAND_USER_LOGIN, [=](const PacketRequest&) {
            return PacketReply::Fields({"0", "ok", "11", areaCode, "note", "0", "77", userID});
        });
    }
    std::wstring Ini(const wchar_t* key) {
        wchar_t buf[512] = {};
        // The default <absent> tells a missing key apart from a key written with an empty value.
        GetPrivateProfileStringW(L"Login", key, L"<absent>", buf, 512, W(dir_ / "Quorv10.ini").c_str());
        return buf;
    }
    std::vector<std::uint16_t> Commands() {
        std::vector<std::uint16_t> ids;
        // Command IDs in the order the server received them.
        for (const PacketRequest& r : server_.Requests()) ids.push_back(r.commandId);
        return ids;
    }

    struct Started {
        std::wstring program;
        std::vector<std::wstring> args;
    };

    TempDir dir_;
    struConfig saved_;
    CMyDatabase db_;
    CLoginWin loginWin_;
    std::vector<std::wstring> boxes_;
    std::vector<Started> started_;
    std::vector<std::wstring> opened_;
    std::atomic<int> exits_{0};  // the exit hook runs on a worker for a re-login
    std::atomic<int> exitCode_{-1};
};

TEST_F(LoginTest, OfflineLoginSendsNothingAndShowsTheFailure) {
    StartLoginWindow();
    Hooks().isOnline = [] { return false; };
    // The asynchronous call returns 0 at once; the failure arrives later through the login
    // window's queue.
    ASSERT_EQ(comm_->UserLogin_asyn(L"ann", L"pw", false, false), 0);
    std::vector<int> posted;
    ASSERT_TRUE(WaitFor([&] { return !(posted = Posted()).empty(); }));  // the state is set before the notice

    // State 3 is the failed login, with return code -1 and the communication-failure status text.
    EXPECT_EQ(comm_->m_nLoginState, 3);
    EXPECT_EQ(comm_->m_nRetCode, -1);
    EXPECT_EQ(comm_->GetStatusText(), L"登录失败---通讯失败。");
    EXPECT_EQ(posted, (std::vector<int>{ID_CMD_LOGIN_STATUS}));
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_FALSE(Worker()->IsBusy());  // the worker chosen for it is free again
}

TEST_F(LoginTest, DestroyingTheObjectMidLoginWaitsForTheLoginToEnd) {
    // The 200 ms delay keeps the login waiting on a worker while EndWorkers runs.
    server_.OnCommand(COMMAND_USER_LOGIN, [](const PacketRequest&) {
        PacketReply reply = PacketReply::Fields({"-3", "late"});
        reply.delay = std::chrono::milliseconds(200);
        return reply;
    });
    ASSERT_EQ(comm_->UserLogin_asyn(L"ann", L"pw", false, false), 0);
    ASSERT_TRUE(server_.WaitForRequests(1));
    EndWorkers();  // the login still waits for its reply on a worker
    // EndWorkers returns only after that login has ended; its single request is the only one sent.
    EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(LoginTest, LoginWithoutAWorkerEndsFailedInsteadOfInProgress) {
    CCommunication bare;  // no worker at all
    // The global pointer is swapped so code that reaches the communication object through it finds
    // bare. It is restored before the test ends.
    g_pCommunication = &bare;
    EXPECT_EQ(bare.UserLogin_syn(L"ann", L"pw"), -2);
    EXPECT_EQ(bare.m_nLoginState, 3);
    EXPECT_EQ(bare.GetStatusText(), L"登录失败---通讯失败。");
    g_pCommunication = comm_.get();
}

TEST_F(LoginTest, FirstLoginMakesTheUserDataAndASecondCopiesNothing) {
    AnswerLogin("ann@x.org");
    comm_->SetLoginAccount(L"ann");
    ASSERT_EQ(comm_->UserLogin_syn(L"ann", L"pw"), 0);

    const PacketRequest r = server_.Requests().at(0);
    EXPECT_EQ(r.commandId, COMMAND_USER_LOGIN);
    // The synchronous call sends, in order: account, password, client version, 0, MAC address, a
    // fixed value, the OS version in brackets, and syn. The re-login test below sees asyn in the
    // last field.
    EXPECT_EQ(r.fields, (Fields{"ann", "pw", "3.2.1", "0", "00AABBCCDDEE", "7C2E9A04B5D1F386",
                                "Windows[" + std::to_string(g_nOsVersion.load()) + "]", "syn"}));

    // The folder is quorv_ plus the user ID, and the file is Quorv10_ plus the user ID plus .db.
    const fs::path db = dir_ / "quorv_ann@x.org" / "Quorv10_ann@x.org.db";
    ASSERT_TRUE(fs::exists(db));
    EXPECT_EQ(g_Config.m_config.userDBName, W(db));
    EXPECT_EQ(comm_->m_nLoginState, 2);
    EXPECT_EQ(comm_->m_nUserNo, 77);
    EXPECT_EQ(comm_->GetUserID(), L"ann@x.org");
    EXPECT_TRUE(comm_->m_bNewDatabase);
    // Area code 0: the configured one, and the default database keeps its value.
    EXPECT_EQ(comm_->m_nAreaCodeNo, 1010);
    {
        CSqliteDB check;
        check.open(W(db));
        // After the copy, every health-element row belongs to user 77, and at least one row
        // exists.
        EXPECT_EQ(Number(check, L"select count(*) from tHealthElement where userNo<>77"), 0);
        EXPECT_GT(Number(check, L"select count(*) from tHealthElement"), 0);
        // The marker table lets the second login show that it reused this file instead of copying
        // the default database over it.
        check.execDML(L"create table tMarker(x)");
        check.close();
        CSqliteDB defaults;
        defaults.open(W(dir_ / "Quorv10.db"));
        EXPECT_EQ(Number(defaults, L"select count(*) from tConfig2 where ID='AreaCodeNo' and value='0'"),
                  0);
    }

    // A second login with the same user ID must leave the file as it is, so the marker survives.
    ASSERT_EQ(comm_->UserLogin_syn(L"ann", L"pw"), 0);
    EXPECT_EQ(comm_->m_nLoginState, 2);
    CSqliteDB again;
    again.open(W(db));
    EXPECT_EQ(Number(again, L"select count(*) from sqlite_master where name='tMarker'"), 1);
}

// The user database runs in WAL mode: a file removed after an abrupt end leaves its log
// beside the name, which SQLite would play into the fresh copy made there.
TEST_F(LoginTest, AFreshCopyTakesNothingOfALogLeftBesideTheName) {
    const fs::path folder = dir_ / "quorv_ann@x.org";
    const fs::path db = folder / "Quorv10_ann@x.org.db";
    fs::create_directory(folder);
    // A default database is created at the user's path so the WAL log below belongs to a file of
    // that name.
    MakeDefaultDatabase(db);
    {
        CSqliteDB left;
        left.open(W(db));
        left.useWriteAheadLog();
        // With the checkpoint on close turned off, the new table's commit stays only in the -wal
        // file after the handle closes.
        sqlite3_db_config(left.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        left.execDML(L"create table tLeftOver(x)");
    }
    // Removing only the database leaves its -wal file next to the name the login will use.
    fs::remove(db);
    ASSERT_TRUE(fs::exists(db.string() + "-wal"));
    AnswerLogin("ann@x.org");
    ASSERT_EQ(comm_->UserLogin_syn(L"ann", L"pw"), 0);
    EXPECT_TRUE(comm_->m_bNewDatabase);
    CSqliteDB check;
    check.open(W(db));
    // The fresh copy has no trace of the left-over table and passes SQLite's integrity check.
    EXPECT_EQ(Number(check, L"select count(*) from sqlite_master where name='tLeftOver'"), 0);
    EXPECT_EQ(check.execQuery(L"pragma integrity_check").getStringField(0), L"ok");
    // The log may hold the removed file's last commits: set aside, not deleted.
    bool aside = false;
    for (const auto& entry : fs::directory_iterator(folder))
        aside = aside || entry.path().filename().string().rfind(db.filename().string() + "-wal-aside-", 0) == 0;
    EXPECT_TRUE(aside);
}

TEST_F(LoginTest, TheLoginSectionFollowsRememberPassword) {
    // The first login does not remember the password. It writes only the account, and the
    // password, user ID and user number keys are written empty.
    AnswerLogin("ann");
    ASSERT_EQ(comm_->UserLogin_asyn(L"ann", L"密码", false, false), 0);
    ASSERT_TRUE(WaitFor([&] { return comm_->m_nLoginState == 2; }));
    EXPECT_EQ(Ini(L"LoginAccount"), L"ann");
    EXPECT_EQ(Ini(L"LoginPassword"), L"");
    EXPECT_EQ(Ini(L"UserID"), L"");
    EXPECT_EQ(Ini(L"UserNo"), L"");

    // The state is reset so the wait below sees the second login finish rather than the first
    // one's 2.
    comm_->m_nLoginState = 0;
    ASSERT_EQ(comm_->UserLogin_asyn(L"ann", L"密码", true, true), 0);
    ASSERT_TRUE(WaitFor([&] { return comm_->m_nLoginState == 2; }));
    EXPECT_EQ(Ini(L"LoginPassword"), L"$w9zC6w==");  // the GBK bytes C3 DC C2 EB
    EXPECT_EQ(Ini(L"UserID"), L"ann");
    EXPECT_EQ(Ini(L"UserNo"), L"77");
    EXPECT_EQ(Ini(L"RememberPassword"), L"1");
    EXPECT_EQ(Ini(L"AutoLoginWhenRun"), L"1");
}

TEST_F(LoginTest, UserIDsThatCouldLeaveTheProgramFolderAreRefused) {
    // The accepted example mixes letters, digits, dot, dash, underscore and @. The refused ones
    // are empty, contain .., contain either slash, use non-ASCII letters or contain a space.
    EXPECT_TRUE(CCommunication::IsSafeUserID(L"a.b-c_d@e9"));
    for (const std::wstring id : {L"", L"..", L"a..b", L"a/b", L"a\\b", L"名字", L"a b"})
        EXPECT_FALSE(CCommunication::IsSafeUserID(id)) << text::ToUtf8(id);

    StartLoginWindow();
    // The server hands back a user ID that would climb two folders up if used as a path.
    AnswerLogin("../../evil");
    ASSERT_EQ(comm_->UserLogin_syn(L"ann", L"pw"), -2);
    EXPECT_EQ(comm_->m_nLoginState, 3);
    EXPECT_EQ(Posted(), (std::vector<int>{ID_CMD_LOGIN_STATUS}));
    // No folder is made outside the program folder, and no quorv_ folder anywhere inside it.
    EXPECT_FALSE(fs::exists(dir_.Path().parent_path() / "evil"));
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path()))
        EXPECT_NE(entry.path().filename().string().rfind("quorv_", 0), 0u) << entry.path();
    EXPECT_EQ(CountLogLines(L"invalid user ID [../../evil] refused"), 1);
}

TEST_F(LoginTest, ARefusedLoginStaysAtThePageWithTheServersText) {
    StartLoginWindow();
    server_.OnCommand(COMMAND_USER_LOGIN, [](const PacketRequest&) { return PacketReply::Fields({"-3", "bad"}); });
    // The negative result comes back unchanged, and the server's second field becomes the status
    // text.
    EXPECT_EQ(comm_->UserLogin_syn(L"ann", L"pw"), -3);
    EXPECT_EQ(comm_->m_nLoginState, 3);
    EXPECT_EQ(comm_->GetStatusText(), L"bad");
    EXPECT_EQ(Posted(), (std::vector<int>{ID_CMD_LOGIN_STATUS}));
    // A refusal does not end the program.
    EXPECT_EQ(exits_, 0);
}

TEST_F(LoginTest, ANewerVersionStartsBrevikWithTheJoinedFieldsThenEnds) {
    server_.OnCommand(COMMAND_USER_LOGIN, [](const PacketRequest&) {
        // Result -5 with five more fields; two of them hold a space or a semicolon.
        return PacketReply::Fields({"-5", "update", "f3", "f 4", "f5;rm", "f6", "f7"});
    });
    EXPECT_EQ(comm_->UserLogin_syn(L"ann", L"pw"), -5);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, L"Brevik.exe");
    // The fields become one argument joined with a bar after each: field 4, the client version,
    // field 3, then fields 5 to 7. Trace: f 4|3.2.1|f3|f5;rm|f6|f7|. A space or semicolon stays
    // inside that single argument.
    EXPECT_EQ(started_[0].args, (std::vector<std::wstring>{L"f 4|3.2.1|f3|f5;rm|f6|f7|"}));
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(exitCode_, 0);
}

TEST_F(LoginTest, ARetiredClientShowsTheTextOpensTheUpdatePageAndEnds) {
    // Result -4 shows the server's text in a box, opens the configured update page and exits.
    server_.OnCommand(COMMAND_USER_LOGIN, [](const PacketRequest&) { return PacketReply::Fields({"-4", "retired"}); });
    EXPECT_EQ(comm_->UserLogin_syn(L"ann", L"pw"), -4);
    EXPECT_EQ(boxes_, (std::vector<std::wstring>{L"retired"}));
    EXPECT_EQ(opened_, (std::vector<std::wstring>{L"http://127.0.0.1/update.htm"}));
    EXPECT_EQ(exits_, 1);
}

TEST_F(LoginTest, LogoutSendsTheUserNumberOnlyWhileLoggedIn) {
    // With no user number, nothing is sent, and the worker taken for the request is not left busy.
    EXPECT_EQ(comm_->UserLogout_syn(), -1);  // no user number yet
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_FALSE(Worker()->IsBusy());
    comm_->m_nUserNo = 77;
    EXPECT_GT(comm_->UserLogout_syn(), 0);
    const PacketRequest r = server_.Requests().at(0);
    EXPECT_EQ(r.commandId, COMMAND_USER_LOGOUT);
    // The fields are the user number, client version, MAC address, the fixed value, the OS version
    // and the text note.
    EXPECT_EQ(r.fields, (Fields{"77", "3.2.1", "00AABBCCDDEE", "7C2E9A04B5D1F386",
                                "Windows[" + std::to_string(g_nOsVersion.load()) + "]", "note"}));
}

TEST_F(LoginTest, KeepAliveQueuesTheChangedThingsInOrder) {
    CUserInfo user;
    struUserW profile;
    // The stored profile sync number 5 is the older value the request below sends next to the new
    // 6.
    profile.syncNo = 5;
    user.SetUser(profile);
    g_pUserInfo = &user;
    CWeatherForecast forecast;
    CRealWeather live;
    CLifeIndex lifeIndex;
    forecast.m_nForecastMessNo = 1;
    live.m_nRealMessNo = 2;
    lifeIndex.m_nLiveIndexMessNo = 30;  // unchanged below: no request
    g_pWeatherForecast = &forecast;
    g_pRealWeather = &live;
    g_pLifeIndex = &lifeIndex;
    comm_->m_nUserNo = 77;

    // user 6, ext 0, forecast 10, live 20, life index 30, ..., N = 2 and its fields.
    std::vector<std::wstring> f = {L"0", L"6", L"0", L"10", L"20", L"30"};
    while (f.size() < 20) f.push_back(L"0");
    for (const wchar_t* more : {L"2", L"4", L"5", L"8", L"9"}) f.push_back(more);
    EXPECT_EQ(comm_->PluseCheckBussProc(JoinFields(f)), 0);

    ASSERT_TRUE(server_.WaitForRequests(3));
    EXPECT_EQ(Commands(), (std::vector<std::uint16_t>{COMMAND_USERINFO_QUEST, COMMAND_WEATHERFORECAST_QUEST,
                                                      COMMAND_WEATHERLIVE_QUEST}));
    // The profile request sends the user number, the new sync number 6 and the stored 5.
    EXPECT_EQ(server_.Requests()[0].fields, (Fields{"77", "6", "5"}));
    // The forecast request sends the user number, the area code, the new number 10 and the stored
    // 1.
    EXPECT_EQ(server_.Requests()[1].fields, (Fields{"77", "1010", "10", "1"}));
    // The forecast's new number 10 is recorded in slot 4 of the keep-alive numbers.
    EXPECT_EQ(comm_->m_nPluseCheckNo[4], 10);

    // A count far past the fields present is cut to them, without a long loop.
    f[20] = L"2000000000";
    EXPECT_EQ(comm_->PluseCheckBussProc(JoinFields(f)), 0);
    EXPECT_EQ(CountLogLines(L"parameter count 2000000000 clamped to 2"), 1);
    // The same three changes are asked for again, making six requests in all.
    ASSERT_TRUE(server_.WaitForRequests(6));
    // A reply without its fixed fields asks for nothing.
    const std::size_t before = server_.RequestCount();
    // A reply with only its result and text lacks the fixed fields, so it must lead to no request.
    EXPECT_EQ(comm_->PluseCheckBussProc(L"0\x02ok\x02"), 0);
    EXPECT_FALSE(server_.WaitForRequests(before + 1, std::chrono::milliseconds(100)));
    EndWorkers();  // before the objects the replies reach go
}

TEST_F(LoginTest, KeepAliveAsksForTheProfileExtensionNewerMessagesAndChangedParameters) {
    // A user database as loading left it: extended profile sync 3, user messages up
    // to 5, parameter 2 already at sync 9 (the others at 0).
    g_Config.m_config.userDBName = W(dir_ / "Quorv10.db");
    // The user database name points at the default database so that Init and the loading calls
    // below read it.
    ASSERT_EQ(db_.Init(), 0);
    ASSERT_EQ(db_.ExecSQL(L"update tUserExp set userNo=77, syncNo=3"), 1);
    ASSERT_EQ(db_.ExecSQL(L"insert into tUserMess (userNo, userMessNo, userMess) values (77, 5, 'hi')"), 1);
    ASSERT_EQ(db_.ExecSQL(L"update tParameter set syncNo=9 where parameterNo=2"), 1);
    CUserExInfo userExp;
    CParameter parameters;
    CUserMess userMess;
    ASSERT_EQ(userExp.ReadUserExFromDB(), 1);
    ASSERT_EQ(parameters.ReadParameterFromDB(), 1);
    userMess.LoadFromDB();
    g_pUserExInfo = &userExp;
    g_pParameter = &parameters;
    g_pUserMess = &userMess;
    comm_->m_nUserNo = 77;

    // ext 4, user messages 6; N = 3: parameter 1 moved to 4, parameter 2 still at 9, parameter 3 at 7.
    std::vector<std::wstring> f = {L"0", L"0", L"4"};
    while (f.size() < 20) f.push_back(L"0");
    f[8] = L"6";
    for (const wchar_t* more : {L"3", L"4", L"9", L"7", L"0", L"0"}) f.push_back(more);

    // The feeds are asked for only while the main window is up: without it, and without
    // the profile extension and the parameters, nothing is asked for.
    std::vector<std::wstring> quiet = f;
    quiet[2] = L"0";
    quiet[20] = L"0";
    // With extension 0, N 0 and no main window, no request is sent.
    EXPECT_EQ(comm_->PluseCheckBussProc(JoinFields(quiet)), 0);
    EXPECT_FALSE(server_.WaitForRequests(1, std::chrono::milliseconds(100)));

    // Set while the workers wait for work: a queued request carries it to them.
    std::ofstream(dir_ / "main.htm") << "<html><body></body></html>";
    CMainFrame frame;
    // Built on the test thread, like the login window, so its queued notices can be dispatched
    // here at the end.
    frame.m_cs.ownThread = false;
    frame.m_cs.page = W(dir_ / "main.htm");
    frame.Start();
    g_pMainFrame = &frame;
    EXPECT_EQ(comm_->PluseCheckBussProc(JoinFields(f)), 0);

    ASSERT_TRUE(server_.WaitForRequests(4));
    // Exactly four requests are sent. Parameter 2 is skipped because its new value 9 equals the
    // stored sync number 9.
    EXPECT_FALSE(server_.WaitForRequests(5, std::chrono::milliseconds(100)));
    EXPECT_EQ(Commands(), (std::vector<std::uint16_t>{COMMAND_USEREXINFO_QUEST, COMMAND_USERMESS_QUEST,
                                                      COMMAND_PARAMETER_QUEST, COMMAND_PARAMETER_QUEST}));
    // Each request sends the user number, the new value and the stored one. For parameters, the
    // parameter number replaces the new value's slot: parameter 1 gives 77, 1, 4 and parameter 3
    // gives 77, 3, 7.
    EXPECT_EQ(server_.Requests()[0].fields, (Fields{"77", "4", "3"}));
    EXPECT_EQ(server_.Requests()[1].fields, (Fields{"77", "6", "5"}));
    EXPECT_EQ(server_.Requests()[2].fields, (Fields{"77", "1", "4"}));
    EXPECT_EQ(server_.Requests()[3].fields, (Fields{"77", "3", "7"}));

    EndWorkers();
    MSG msg;  // the replies' refresh notices: the frame's handler frees what they carry
    while (PeekMessageW(&msg, frame.GetHwnd(), 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    g_pMainFrame = nullptr;
    g_pUserExInfo = nullptr;
    g_pParameter = nullptr;
    g_pUserMess = nullptr;
}

// The login's record is taken once its data is loaded; a keep-alive answered before that
// (here during the loading's data-sync check) compares with the sync number the login
// brought, so it does not ask again for the profile that came with the login.
TEST_F(LoginTest, AKeepAliveAnsweredWhileTheLoginLoadsAsksNotForTheProfileItBrought) {
    {  // the template's versions, as start-up reads them, so that the loading goes on to the check
        CSqliteDB defaults;
        defaults.open(g_Config.m_config.tempDBName);
        // Reads one value from the template's configuration table by its ID.
        const auto value = [&](const wchar_t* id) {
            return defaults.execQuery(std::wstring(L"select value from tConfig2 where ID='") + id + L"'").getStringField(0);
        };
        // The configuration gets the template's own version values, as start-up would read them.
        g_Config.m_config.versionInDefaultDB = value(L"Version");
        g_Config.m_config.dbVersionInDefaultDB = value(L"DBVersion");
    }
    CUserInfo user;
    g_pUserInfo = &user;
    server_.OnCommand(COMMAND_USER_LOGIN, [](const PacketRequest&) {
        PacketReply reply;
        reply.payload = "0\x02ok\x02" "11\x02" "0\x02" "note\x02" "0\x02" "77\x02" "ann\x02";
        // Fields 9 to 32 are all 1 except field 30, which carries 5.
        for (int field = 9; field <= 32; ++field) reply.payload += field == 30 ? "5\x02" : "1\x02";  // syncNo 5
        // The payload ends with a NUL byte after its last separator.
        reply.payload += '\0';
        return reply;
    });
    server_.OnCommand(COMMAND_DATASYNC_CHECK, [this](const PacketRequest&) {
        // This keep-alive arrives while the login is still loading and reports a profile sync
        // number of 5.
        std::vector<std::wstring> keepAlive(23, L"0");
        keepAlive[1] = L"5";
        comm_->PluseCheckBussProc(JoinFields(keepAlive));
        return PacketReply::Fields({"0", "ok"});
    });
    ASSERT_EQ(comm_->UserLogin_syn(L"ann", L"pw"), 0);
    EXPECT_EQ(user.GetField(&struUserW::syncNo), 5);
    // No third request goes out, because the keep-alive's 5 matched the sync number the login
    // brought.
    EXPECT_FALSE(server_.WaitForRequests(3, std::chrono::milliseconds(100)));
    EndWorkers();
    g_pUserInfo = nullptr;
    EXPECT_EQ(Commands(), (std::vector<std::uint16_t>{COMMAND_USER_LOGIN, COMMAND_DATASYNC_CHECK}));
}

TEST_F(LoginTest, KeepAliveNeverTakesADeletedRecordNumberForAParameter) {
    g_Config.m_config.userDBName = W(dir_ / "Quorv10.db");
    ASSERT_EQ(db_.Init(), 0);
    CParameter parameters;
    ASSERT_EQ(parameters.ReadParameterFromDB(), 1);
    g_pParameter = &parameters;
    comm_->m_nUserNo = 77;

    // N = 3, but only one parameter number came before the two deleted-record numbers.
    std::vector<std::wstring> f(20, L"0");
    // N is 3, but after N there are only three values. The last two are deleted-record numbers, so
    // only 4 is a parameter and the count is clamped to 1.
    for (const wchar_t* more : {L"3", L"4", L"5", L"8"}) f.push_back(more);
    EXPECT_EQ(comm_->PluseCheckBussProc(JoinFields(f)), 0);

    ASSERT_TRUE(server_.WaitForRequests(1));
    EXPECT_FALSE(server_.WaitForRequests(2, std::chrono::milliseconds(100)));
    EndWorkers();
    g_pParameter = nullptr;
    EXPECT_EQ(Commands(), (std::vector<std::uint16_t>{COMMAND_PARAMETER_QUEST}));
    // Only parameter 1 is asked for, with its new value 4.
    EXPECT_EQ(server_.Requests()[0].fields, (Fields{"77", "1", "4"}));
    EXPECT_EQ(CountLogLines(L"parameter count 3 clamped to 1"), 1);
}

TEST_F(LoginTest, KeepAliveMinusTwoLogsInAgainAndARefusalEndsTheProgram) {
    comm_->SetLoginAccount(L"ann");
    comm_->SetLoginPassword(L"pw");
    comm_->SetUserID(L"ann-id");
    // The keep-alive is answered with -2, and the re-login it triggers is refused with -7.
    server_.OnCommand(COMMAND_PLUSECHECK, [](const PacketRequest&) { return PacketReply::Fields({"-2", "again"}); });
    server_.OnCommand(COMMAND_USER_LOGIN, [](const PacketRequest&) { return PacketReply::Fields({"-7", "stopped"}); });

    // The keep-alive as the worker carries it: its reply reaches the handler.
    comm_->SendAndRecv(Context(COMMAND_PLUSECHECK, "77\x02", COMM_MODE_ASYNC));
    ASSERT_TRUE(server_.WaitForRequests(2));
    const PacketRequest relogin = server_.Requests()[1];
    EXPECT_EQ(relogin.commandId, COMMAND_USER_LOGIN);
    EXPECT_EQ(relogin.fields.at(0), "ann");
    // The re-login uses the stored account and is sent asynchronously, shown by asyn in field 7.
    EXPECT_EQ(relogin.fields.at(7), "asyn");

    // The refusal ends the program through the exit hook on a worker thread, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return exits_ > 0; }));
    EXPECT_EQ(comm_->m_nLoginState, 3);
    EXPECT_EQ(CountLogLines(L"[ann-id]登录失败[-7][stopped]! 结束程序。"), 1);
}

TEST_F(LoginTest, DataSyncCheckRunsOnlyReadOnlyStatementsOfKnownDatabases) {
    // Both database names point at one file, so any write that ran would show in the row count
    // checked at the end.
    g_Config.m_config.userDBName = g_Config.m_config.tempDBName;
    const auto answer = [&](const std::string& reply) {
        server_.OnCommand(COMMAND_DATASYNC_CHECK, [reply](const PacketRequest&) {
            PacketReply r;
            r.payload = reply + '\0';
            return r;
        });
        return comm_->QuestDataSyncCheck_syn(L"ann", L"");
    };
    const auto record = [](const std::string& db, const std::string& sql) {
        // A record has eight fields: the third names the database and the eighth holds the
        // statement.
        return "a\x02" "b\x02" + db + "\x02" "d\x02" "e\x02" "f\x02" "g\x02" + sql + "\x02";
    };
    EXPECT_EQ(answer(record("userDB", "select 1")), 1);
    // The check request sends the account, -1, -1 and syn.
    EXPECT_EQ(server_.Requests().at(0).fields, (Fields{"ann", "-1", "-1", "syn"}));
    EXPECT_EQ(answer(record("defaultDB", "select 2")), 0);
    // A record for an unknown database makes the whole answer 0, even when a later record would
    // give 1.
    EXPECT_EQ(answer(record("otherDB", "select 1") + "\x03" + record("userDB", "select 1")), 0);
    // A write is never run, even when it would answer 1.
    EXPECT_EQ(answer(record("userDB", "delete from tConfig2 returning 1")), 0);
    // Two statements in one record are refused as well, and the configuration table still has its
    // rows afterwards.
    EXPECT_EQ(answer(record("userDB", "select 1; delete from tConfig2")), 0);
    CSqliteDB check;
    check.open(g_Config.m_config.tempDBName);
    EXPECT_GT(Number(check, L"select count(*) from tConfig2"), 0);
}

}  // namespace
