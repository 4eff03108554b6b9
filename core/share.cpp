/*
 * Defines the script object "share" that pages call into. It covers date helpers, main-window
 * updates, a log line, calls forwarded to other windows, the settings page's reading and writing
 * of configuration, requests passed to the communication object, and opening the pedometer and
 * blood-pressure windows. Methods are plain functions or lambdas, many wrapped by Checked.
 * ShareScriptObjectDef builds the definition once and shares it with every VM that registers it.
 * Settings go through the kSettings table, each row naming the page's ID, the struConfig member it
 * changes and where a change is stored. Device windows are made once under a lock, then brought to
 * the front once their own thread has made them.
 */
#include "share.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ArticleMsgWin.h"
#include "Communication.h"
#include "Config.h"
#include "CheckedNative.h"
#include "CxLog.h"
#include "DataClassKit.h"
#include "EngineSdk.h"
#include "FloatBarWin.h"
#include "Hooks.h"
#include "IntDate.h"
#include "MainFrame.h"
#include "Quorvix.h"
#include "ResPlayer.h"
#include "Text.h"
#include "ThreadWait.h"
#include "Window.h"
#include "bloodPressureWin.h"
#include "global.h"
#include "pedometerWin.h"

// Set to true by SetAlReady and read by isAlready.
std::atomic<bool> g_bAlReady{false};

namespace {

using uie::NativeArgs;
using uie::value;

// Returned to pages as a failure, and exposed to them as share.ERROR.
constexpr int kError = -1;
// Shown as version when the configuration holds none.
constexpr wchar_t kDefaultVersion[] = L"1.2.0.0";
// How long an opener waits for a window it just started to exist.
constexpr std::chrono::milliseconds kWindowWait{3000};

// ---- argument checks --------------------------------------------------------------------

// A method without arguments.
template <class Result>
uie::NativeFn Plain(Result (*fn)()) {
    // Arguments the page passes are ignored; the function's result becomes a script value.
    return [fn](HVM, const NativeArgs&) { return value(fn()); };
}

// An array or an object, as pages pass the records of a note or of user actions.
const value& ArgObject(const NativeArgs& args, std::size_t i) {
    // An array is returned as it is; anything else goes through ArgMap.
    return args[i].is_array() ? args[i] : uie::ArgMap(args, i);
}

// An integer field of a page's record; 0 when it is missing or not an integer.
int FieldInt(const value& record, const wchar_t* key) {
    const value v = record.get_item(value(key));
    return v.is_int() ? v.get_int() : 0;
}

// ---- dates ----------------------------------------------------------------------------------

value DateIsValid(HVM, const NativeArgs& args) {
    // The date is an integer yyyymmdd, split into text for StrToSystemTime to judge; e.g. 20011302
    // becomes "2001-13-02", with month 13. 0 when accepted, kError otherwise.
    const int date = uie::ArgInt(args, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date / 10000, date / 100 % 100, date % 100);
    SYSTEMTIME st{};
    return value(StrToSystemTime(text, &st) == 1 ? 0 : kError);
}

value DateAddDay(HVM, const NativeArgs& args) {
    const int base = uie::ArgInt(args, 0);
    const int days = uie::ArgInt(args, 1);
    // Only a base of 0 is handled, adding days to the current date through GetDateAddDays; any
    // other base gives 0.
    return value(base == 0 ? GetDateAddDays(days) : 0);
}

// ---- windows --------------------------------------------------------------------------------

HWND MainWindow() {
    // Null while the main frame is not made or already gone.
    const CMainFrame* frame = g_pMainFrame;
    return frame != nullptr ? frame->GetHwnd() : nullptr;
}

value UpdateMainWindow(HVM, const NativeArgs& args) {
    // Only the name "mainWin" is accepted; any other gives kError.
    if (uie::ArgString(args, 0) != L"mainWin") return value(kError);
    if (const HWND hwnd = MainWindow()) {
        // Sciter's update first, then the whole client area invalidated and painted at once by
        // UpdateWindow.
        SciterUpdateWindow(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
    }
    return value(0);
}

value CloseMsgWin(HVM, const NativeArgs& args) {
    static_cast<void>(uie::ArgInt(args, 0));  // not used, yet a page must pass a number
    try {
        // An absent message window is not an error.
        if (const auto window = g_pArticleMsgWin.load()) window->ShowNextArticle();
    } catch (...) {
        // The page's close click must never fail.
    }
    return value(0);
}

value WriteLog(HVM, const NativeArgs& args) {
    const std::wstring text = uie::ArgString(args, 0);
    // The page's text is data: a "%" in it is never read as a format.
    CxLog::GetInstance()->Write(L"share", L"WriteLog", __LINE__, LOG_MESSAGE, text.c_str());
    return value();
}

// One call record: to the main window for "quorv...", to the floating bar for
// "popWin...", nowhere else. Records without their names are skipped.
void RemoteCallOne(const value& record) {
    if (!record.is_map()) return;
    const std::wstring rootID = records::MemberText(record, L"rootID");
    const std::wstring funcName = records::MemberText(record, L"funcName");
    if (rootID.empty() || funcName.empty()) return;
    const int flag = FieldInt(record, L"funcParaFlag");
    // funcPara is read only when funcParaFlag is 1; otherwise an empty text goes with the flag as
    // given.
    const std::wstring para = flag == 1 ? records::MemberText(record, L"funcPara") : std::wstring();
    // Prefixes match case-sensitively: a rootID starting "quorv" goes to the main frame, one
    // starting "popWin" to the floating bar, and one starting "Quorv" nowhere.
    if (rootID.starts_with(L"quorv")) {
        if (CMainFrame* frame = g_pMainFrame) frame->RemoteCall(rootID, funcName, flag, para);
    } else if (rootID.starts_with(L"popWin")) {
        // A null bar from CFloatBarWin::Made skips the call.
        if (CFloatBarWin* bar = CFloatBarWin::Made(L"share.RemoteCall")) bar->RemoteCall(rootID, funcName, flag, para);
    }
}

value RemoteCall(HVM, const NativeArgs& args) {
    const value& records = uie::ArgArray(args, 0);
    // Each record is handled on its own; a malformed one is skipped, not reported.
    for (std::size_t i = 0; i < records.length(); ++i) RemoteCallOne(records.nth(i));
    return value();
}

// ---- settings -------------------------------------------------------------------------------

enum class Store { None, Ini, Database };

// One setting the settings page shows: its member in memory (a flag, a number or a
// text) and where a change is kept.
struct Setting {
    // The page's ID, and for the Ini and Database stores also the key the value is written under.
    const wchar_t* id;
    // Each row sets exactly one of flag, number and text; ShownValue tests them in that order.
    bool struConfig::*flag;
    int struConfig::*number;
    std::wstring struConfig::*text;
    Store store;
    bool autoRun;              // also the start with the session
    const wchar_t* alsoStored;  // a second configuration row with the same value
};

// HttpServiceAddr has Store::None: GetSystemConfig shows it, but SetSystemConfig skips it, so the
// page cannot change it.
constexpr Setting kSettings[] = {
    {L"AutoRunWithWindows", &struConfig::AutoRunWithWindows, nullptr, nullptr, Store::Ini, true, nullptr},
    {L"AutoLoginWhenRun", &struConfig::AutoLoginWhenRun, nullptr, nullptr, Store::Ini, false, nullptr},
    {L"HttpServiceAddr", nullptr, nullptr, &struConfig::HttpServiceAddr, Store::None, false, nullptr},
    {L"DataSaveWay", nullptr, &struConfig::DataSaveWay, nullptr, Store::Database, false, nullptr},
    {L"CloseAllSound", &struConfig::CloseAllSound, nullptr, nullptr, Store::Database, false, nullptr},
    {L"ShowMessageBox", &struConfig::ShowMessageBox, nullptr, nullptr, Store::Database, false, nullptr},
    // The page's name for the system-tip sound; the configuration after login reads
    // the row "CloseSystemTipSound", so that row is kept too.
    {L"CloseMsgSound", &struConfig::CloseSystemTipSound, nullptr, nullptr, Store::Database, false,
     L"CloseSystemTipSound"},
    {L"UpdateMode", nullptr, &struConfig::UpdateMode, nullptr, Store::Database, false, nullptr},
    {L"AutoHideFullScreen", &struConfig::AutoHideFullScreen, nullptr, nullptr, Store::Database, false, nullptr},
    {L"NotifyMessageFullScreen", &struConfig::NotifyMessageFullScreen, nullptr, nullptr, Store::Database, false,
     nullptr},
};

// Linear search, exact and case-sensitive; an unknown ID gives null and its record is skipped.
const Setting* FindSetting(const std::wstring& id) {
    for (const Setting& s : kSettings)
        if (id == s.id) return &s;
    return nullptr;
}

std::wstring ShownValue(const Setting& s) {
    const struConfig& c = g_Config.m_config;
    // Flags show as "1" or "0", numbers in decimal, texts as they are.
    if (s.flag != nullptr) return c.*s.flag ? L"1" : L"0";
    if (s.number != nullptr) return std::to_wstring(c.*s.number);
    return c.*s.text;
}

// Returns records for known IDs only, each with ID and value set; e.g.
// [{ID:"UpdateMode"},{ID:"x"}] gives one record. The other members of a record are kept.
value GetSystemConfig(HVM, const NativeArgs& args) {
    const value& records = uie::ArgArray(args, 0);
    value result = value::make_array();
    for (std::size_t i = 0; i < records.length(); ++i) {
        value record = records.nth(i);
        const Setting* s = record.is_map() ? FindSetting(records::MemberText(record, L"ID")) : nullptr;
        if (s == nullptr) continue;
        record.set_item(value(L"ID"), value(s->id));
        record.set_item(value(L"value"), value(ShownValue(*s)));
        result.append(std::move(record));
    }
    return result;
}

// A line break in a settings-file value would start a line of its own: a key of the
// page's making. False, logged, when the value is not in the file.
bool WriteIni(const Setting& s, const std::wstring& text) {
    if (text.find_first_of(L"\r\n") != std::wstring::npos) {
        LOGF(LOG_WARNING, L"SetSystemConfig", L"%s: a value with a line break is not written", s.id);
        return false;
    }
    // Written under the Login section with the setting's ID as key; a nonzero result counts as
    // stored.
    if (g_Config.WriteProfileString(L"Login", s.id, text.c_str()) != 0) return true;
    LOGF(LOG_ERROR, L"SetSystemConfig", L"%s: not stored", s.id);
    return false;
}

// False, logged, when a row of the user database was not written: the page is told.
bool StoreSetting(const wchar_t* id, const std::wstring& text) {
    // A nonzero result from SetConfigDBKeyValue counts as written.
    if (g_Config.SetConfigDBKeyValue(id, text) != 0) return true;
    LOGF(LOG_ERROR, L"SetSystemConfig", L"%s: not stored", id);
    return false;
}

bool ApplySetting(const Setting& s, const std::wstring& text) {
    struConfig& c = g_Config.m_config;
    // The text is read as a number even for text settings, and any nonzero makes a flag true; e.g.
    // a text that reads as 2 sets it.
    const int number = text::WToI(text.c_str());
    // Memory changes before storing and stays changed even when storing fails.
    if (s.flag != nullptr) c.*s.flag = number != 0;
    if (s.number != nullptr) c.*s.number = number;
    // A failed auto-run change is only logged and does not make the setting fail.
    if (s.autoRun && !SetAutoRun(number != 0))
        LOGF(LOG_MESSAGE, L"SetSystemConfig", L"AutoRunWithWindows[%d]:fail", number != 0 ? 1 : 0);
    bool stored = true;
    if (s.store == Store::Ini) stored = WriteIni(s, text);
    if (s.store == Store::Database) stored = StoreSetting(s.id, text);
    // The second row is written even when the first failed, and the result is false if either
    // failed.
    if (s.alsoStored != nullptr) stored = StoreSetting(s.alsoStored, text) && stored;
    return stored;
}

// -1 when a setting was not stored (each one is logged), 0 otherwise.
value SetSystemConfig(HVM, const NativeArgs& args) {
    // Each record needs a known ID, a stored kind and a string value, and the rest are skipped
    // silently; later records are still applied after a failure.
    const value& records = uie::ArgArray(args, 0);
    bool failed = false;
    for (std::size_t i = 0; i < records.length(); ++i) {
        const value record = records.nth(i);
        const value text = record.get_item(value(L"value"));
        const Setting* s = record.is_map() ? FindSetting(records::MemberText(record, L"ID")) : nullptr;
        if (s != nullptr && s->store != Store::None && text.is_string() && !ApplySetting(*s, text.get_string()))
            failed = true;
    }
    return value(failed ? -1 : 0);
}

// ---- device windows ---------------------------------------------------------------------------

std::mutex& OpenerLock() {
    // One lock for both device windows, made on first use.
    static std::mutex lock;
    return lock;
}

// The window of the global, made and started on first use; null, logged, when it cannot
// be made. Test and make under one lock, so racing pages make one window.
template <class Win>
Win* DeviceWindow(std::atomic<Win*>& global, const wchar_t* function, const wchar_t* failure) {
    // Test, store and Start all happen under the lock, so two pages opening at once get one
    // window.
    std::lock_guard lock(OpenerLock());
    if (global != nullptr) return global;
    Win* made = new (std::nothrow) Win();  // lives as long as the program
    if (made == nullptr) {
        LOGF(LOG_ERROR, function, L"%s", failure);
        return nullptr;
    }
    // Published before Start, so a later caller returns this window even while it is still
    // starting.
    global = made;
    made->Start();
    return made;
}

// A window just started exists a moment later, on its own thread.
HWND WaitForWindow(const CSciterWindow& window) {
    // Polls every 10 ms for up to kWindowWait, stopping early when the run state reaches 4; it can
    // return null when the thread has not made the window in time.
    const auto end = std::chrono::steady_clock::now() + kWindowWait;
    HWND hwnd = window.GetHwnd();
    while (hwnd == nullptr && g_nRunState != 4 && std::chrono::steady_clock::now() < end) {
        threadwait::ServedPause(std::chrono::milliseconds(10));  // its thread makes it
        hwnd = window.GetHwnd();
    }
    return hwnd;
}

void BringToFront(const CSciterWindow& window) {
    const HWND hwnd = WaitForWindow(window);
    SetForegroundWindow(hwnd);
    SetActiveWindow(hwnd);
    ShowWindow(hwnd, SW_SHOW);
}

// ---- the object ---------------------------------------------------------------------------------

value True() { return value(true); }

// The date helpers, which Methods places after its first three entries.
std::vector<uie::NativeMethod> DateMethods() {
    return {
        {"GetDate", Plain(GetCurDate)},
        {"GetYear", Plain(GetCurYear)},
        {"GetMonth", Plain(GetCurMonth)},
        {"GetDay", Plain(GetCurDay)},
        {"GetWeek", Plain(GetWeekDay)},
        {"GetTime", Plain(GetCurTimeHHMM)},
        {"GetDayDiffIntDate", Checked(kError,
                                      [](HVM, const NativeArgs& a) {
                                          const int d1 = uie::ArgInt(a, 0);
                                          const int d2 = uie::ArgInt(a, 1);
                                          return value(IntDateDiff(d1, d2, uie::ArgInt(a, 2)));
                                      })},
        {"GetAgeDiffIntDate", Checked(kError,
                                      [](HVM, const NativeArgs& a) {
                                          const int birth = uie::ArgInt(a, 0);
                                          return value(GetAgeByDate(birth, uie::ArgInt(a, 1)));
                                      })},
        {"DateIsValid", Checked(kError, DateIsValid)},
    };
}

std::vector<uie::NativeMethod> Methods() {
    std::vector<uie::NativeMethod> methods = {
        {"isFullScreen", Plain(GetFullScreenFlag)},
        {"MainWinIsShow", [](HVM, const NativeArgs&) {
             const HWND hwnd = MainWindow();
             return value(hwnd != nullptr && IsWindowVisible(hwnd) != FALSE);
         }},
        {"isAlready", [](HVM, const NativeArgs&) { return value(g_bAlReady.load()); }},
    };
    for (auto& m : DateMethods()) methods.push_back(std::move(m));
    const std::vector<uie::NativeMethod> rest = {
        {"UpdateWindow", Checked(kError, UpdateMainWindow)},
        {"CloseMsgWin", Checked(kError, CloseMsgWin)},
        {"WriteLog", Checked(kError, WriteLog)},
        {"DateAddDay", Checked(0, DateAddDay)},
        {"AddMinute", Checked(value(),
                              [](HVM, const NativeArgs& a) {
                                  const int first = uie::ArgInt(a, 0);
                                  return value(AddTimeHHMM(first, uie::ArgInt(a, 1)));
                              })},
        {"DateDiffForShare", Checked(value(),
                                     [](HVM, const NativeArgs& a) {
                                         const std::wstring unit = uie::ArgString(a, 0);
                                         const std::wstring older = uie::ArgString(a, 1);
                                         return value(DateDiff(unit, older, uie::ArgString(a, 2)));
                                     })},
        {"RemoteCall", Checked(value(), RemoteCall)},
        {"FuncOp", Checked(value(),
                           [](HVM, const NativeArgs& a) {
                               const std::wstring funcID = uie::ArgString(a, 0);
                               const std::wstring operation = uie::ArgString(a, 1);
                               CCommunication* comm = g_pCommunication;
                               // With no communication object, the page gets kError and no call is
                               // made.
                               return value(comm != nullptr ? comm->FuncOp(funcID, operation) : kError);
                           })},
        {"HealthNoteOp", Checked(value(),
                                 [](HVM, const NativeArgs& a) {
                                     // The note may be an array or an object, as ArgObject takes
                                     // both.
                                     const value& note = ArgObject(a, 0);
                                     CCommunication* comm = g_pCommunication;
                                     return value(comm != nullptr ? comm->HealthNoteOp(note) : kError);
                                 })},
        {"UserActionDataOp", Checked(value(),
                                     [](HVM, const NativeArgs& a) {
                                         const value& actions = ArgObject(a, 0);
                                         CCommunication* comm = g_pCommunication;
                                         return value(comm != nullptr ? comm->UserActionDataOp(actions) : kError);
                                     })},
        {"SetLoadPageState", Checked(kError,
                                     [](HVM, const NativeArgs& a) {
                                         const std::wstring key = uie::ArgString(a, 0);
                                         return value(g_Config.SetLoadPageState(key, uie::ArgInt(a, 1)));
                                     })},
        {"GetSystemConfig", Checked(kError, GetSystemConfig)},
        {"SetSystemConfig", Checked(kError, SetSystemConfig)},
        {"OpenResPlayer", Checked(value(L""),
                                  [](HVM, const NativeArgs& a) {
                                      const value& settings = uie::ArgArray(a, 0);
                                      const value& classes = uie::ArgArray(a, 1);
                                      const value& items = uie::ArgArray(a, 2);
                                      return value(CResPlayer::Open(settings, classes, items));
                                  })},
        {"CloseResPlayer", Plain(True)},
        {"GetResPlayerXMLData", Plain(CResPlayer::GetOpenPlayerXml)},
        {"SetResPlayerTitle", Checked(false,
                                      [](HVM, const NativeArgs& a) {
                                          // Sets the title of the open player and always reports
                                          // true.
                                          CResPlayer::SetOpenPlayerTitle(uie::ArgString(a, 0).c_str());
                                          return value(true);
                                      })},
        {"OpenPedometerWin", [](HVM, const NativeArgs&) { return value(OpenPedometerWin(2)); }},
        {"ClosePedometerWin", Plain(True)},
        {"OpenBloodPressureWin", [](HVM, const NativeArgs&) { return value(OpenBloodPressureWin(2)); }},
        {"CloseBloodPressureWin", Plain(True)},
        {"SetAlReady", [](HVM, const NativeArgs&) {
             // Never reset in this file, so isAlready stays true from then on.
             g_bAlReady = true;
             return value(true);
         }},
        {"InvalidateRect", [](HVM, const NativeArgs&) {
             // Only invalidates, so painting waits for the window's next messages, unlike
             // UpdateWindow, which also paints at once.
             if (const HWND hwnd = MainWindow()) InvalidateRect(hwnd, nullptr, TRUE);
             return value(0);
         }},
        {"ShutComputer", [](HVM, const NativeArgs&) { return value(ShutComputer(1)); }},
        {"LockScreen", Plain(LockWorkStationNow)},
        {"StartScreenSave", [](HVM, const NativeArgs&) { return value(SetScreenSaveActive(true)); }},
        {"CancelScreenSave", [](HVM, const NativeArgs&) { return value(SetScreenSaveActive(false)); }},
    };
    // rest is appended after the date helpers.
    methods.insert(methods.end(), rest.begin(), rest.end());
    return methods;
}

std::vector<uie::NativeProperty> Properties() {
    return {
        {"version",
         [](HVM, const NativeArgs&) {
             // An empty configured version shows as kDefaultVersion.
             const std::wstring& version = g_Config.m_config.version;
             return value(version.empty() ? std::wstring(kDefaultVersion) : version);
         },
         {}},
        {"installFlash", Plain(IsFlashInstalled), {}},
    };
}

}  // namespace

std::shared_ptr<const uie::NativeObjectDef> ShareScriptObjectDef() {
    // A function-local static, so the definition is built once, even with concurrent first calls,
    // and every caller gets the same one.
    static const std::shared_ptr<const uie::NativeObjectDef> def = [] {
        auto d = std::make_shared<uie::NativeObjectDef>();
        d->methods = Methods();
        d->properties = Properties();
        // Lets pages compare results against kError by name.
        d->constants = {{"ERROR", value(kError)}};
        return std::shared_ptr<const uie::NativeObjectDef>(std::move(d));
    }();
    return def;
}

bool RegisterShareScriptObject(HVM vm) { return uie::DefineNativeObject(vm, "share", ShareScriptObjectDef()); }

// Makes the window on first use and brings it forward, and with mode 2 also asks for the pedometer
// rank; false only when the window could not be made.
bool OpenPedometerWin(int mode) {
    CPedometerWin* window = DeviceWindow(g_pPedometer, L"OpenPedometerWin", L"g_pPedometer == NULL!!!");
    if (window == nullptr) return false;
    BringToFront(*window);
    if (mode == 2) window->QuestPedoRank();
    return true;
}

// The mode is not used; the page's method passes 2, as for the pedometer.
bool OpenBloodPressureWin(int) {
    CBloodPressureWin* window =
        DeviceWindow(g_pBloodPressure, L"OpenBloodPressureWin", L"g_pBloodPressure == NULL!!!");
    if (window == nullptr) return false;
    BringToFront(*window);
    return true;
}
