/*
 * Keeps the testing items of tTesting in m_mapTesting and reminds the user when one is overdue.
 * StartWork loads the table and starts RunTesting on m_thread. That worker waits for the main
 * frame, then on each new minute has RunPass pick the due items under m_lock and stamp them
 * reminded; Remind then queues the message, writes lastAlertTime and uploads the reminder outside
 * the lock. Pages report a finished test through the "testing" object, whose TestingAfterUpdateVar
 * uploads it and moves the item's last testing time, so Due holds the next reminder back.
 */
#include "Testing.h"

#include <chrono>

#include "Alert.h"
#include "Communication.h"
#include "CxLog.h"
#include "DataClassKit.h"
#include "Hooks.h"
#include "IntDate.h"
#include "MainFrame.h"
#include "MessageWin.h"
#include "MyDatabase.h"
#include "Quorvix.h"
#include "Text.h"
#include "ThreadWait.h"

// Read by the "testing" script function, which answers -1 while this is null.
CTesting* g_pTesting = nullptr;

namespace {

using uie::NativeArgs;
using uie::value;

bool ParseTime(const std::wstring& text, SYSTEMTIME& out) {
    // The text is converted to ANSI first; only a result of exactly 1 counts as parsed.
    return StrToSystemTime(text::ToAnsi(text).c_str(), &out) == 1;
}

std::wstring TimeText(const SYSTEMTIME& t) {
    std::wstring s;
    // The fields are zero-padded into 19 characters, within the 32 reserved.
    text::FormatW(s, 32, L"%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return s;
}

value TestingAfterUpdateVarFn(HVM, const NativeArgs& args) {
    CTesting* testing = g_pTesting;
    if (testing == nullptr) return value(-1);
    return value(testing->TestingAfterUpdateVar(args[0]));
}

}  // namespace

// This starting tick only matters once m_bRunning-independent m_bReminded is set, because Due
// ignores it until the first reminder.
CTesting::CTesting() : m_dwLastAlertTick(GetTickCount()) {}

// The worker is stopped before the members it uses are destroyed.
CTesting::~CTesting() { StopWork(); }

int CTesting::StartWork() {
    // The table is read on every call, so a second StartWork reloads the items and keeps the
    // running thread.
    if (ReadTestingFormDB() == 0) {
        LOGF(LOG_ERROR, L"CTesting::StartWork", L"ReadTestingFormDB fail!!!");
        return 0;
    }
    if (m_thread.joinable()) return 1;
    return m_stop.Start(m_thread, [this] { RunTesting(); }, L"CTesting::StartWork") ? 1 : 0;
}

void CTesting::StopWork() {
    m_stop.Stop(m_thread);
}

int CTesting::ReadTestingFormDB() {
    // Rows fill a local map and replace m_mapTesting under the lock only after the query, so the
    // worker never sees a half-loaded map.
    std::map<std::wstring, std::unique_ptr<struTesting>> loaded;
    records::SelectOwnConnection(
        L"CTesting::ReadTestingFormDB", L"ReadTestingFormDB",
        L"select testingItemID, testingItemName, lastTestingTime, testingCycle, alertFlag, duraMinute, "
        L"lastAlertTime,alertResponseFunc from tTesting order by testingItemID;",
        [&loaded](const std::vector<std::wstring>& row) {
            auto item = std::make_unique<struTesting>();
            item->testingItemID = records::ColumnText(row, 0);
            item->testingItemName = records::ColumnText(row, 1);
            item->lastTestingTime = records::ColumnText(row, 2);
            item->testingCycle = records::ColumnInt(row, 3);
            item->alertFlag = records::ColumnText(row, 4);
            item->duraMinute = records::ColumnInt(row, 5);
            item->lastAlertTime = records::ColumnText(row, 6);
            item->alertResponseFunc = records::ColumnText(row, 7);
            // An unparsable time leaves its Ok flag false, and Due then never reminds that item.
            item->lastTestingTimeOk = ParseTime(item->lastTestingTime, item->stLastTestingTime);
            item->lastAlertTimeOk = ParseTime(item->lastAlertTime, item->stLastAlertTime);
            const std::wstring id = item->testingItemID;
            // For a duplicate ID the first row stays and later ones are only logged.
            if (!loaded.emplace(id, std::move(item)).second)
                LOGF(LOG_WARNING, L"CTesting::ReadTestingFormDB", L"m_mapTesting.insert[%s] fail!!!", id.c_str());
            return true;
        });
    std::lock_guard lock(m_lock);
    ClearTesting();
    m_mapTesting = std::move(loaded);
    return 1;
}

void CTesting::ClearTesting() {
    std::lock_guard lock(m_lock);
    m_mapTesting.clear();
}

int CTesting::WriteLastAlertTime(const std::wstring& testingItemID) {
    const std::wstring sql =
        L"update tTesting set lastAlertTime = datetime('now','localtime'), modifyTime = datetime('now','localtime') "
        L"where testingItemID = '" + text::QuoteSql(testingItemID) + L"';";
    // -1 when no database object exists.
    return g_pMyDatabase != nullptr ? g_pMyDatabase->ExecSQL(sql) : -1;
}

bool CTesting::GetItem(const std::wstring& testingItemID, struTesting& out) const {
    std::lock_guard lock(m_lock);
    const auto it = m_mapTesting.find(testingItemID);
    if (it == m_mapTesting.end()) return false;
    // The item is copied out under the lock, so the caller holds no pointer into the map.
    out = *it->second;
    return true;
}

bool CTesting::WaitForMainFrame() {
    // The conditions are captureless lambdas, which convert to the function pointer. Each one is
    // polled every 100 ms until it holds, and any of them gives up on run state 4 or on a stop.
    const auto until = [this](bool (*condition)()) {
        while (!condition())
            if (g_nRunState == 4 || m_stop.Wait(100)) return false;
        return true;
    };
    // In order: the frame exists, it is ready, and its state is non-zero.
    return until([] { return g_pMainFrame != nullptr; }) &&
           until([] { return g_pMainFrame != nullptr && g_pMainFrame->IsReady() != nullptr; }) &&
           until([] { return g_pMainFrame != nullptr && g_pMainFrame->GetState() != 0; });
}

void CTesting::RunTesting() {
    if (!WaitForMainFrame()) return;
    Sleep(kStartDelayMs);
    m_bRunning = true;
    // The run state is tested on every turn, also while no message window exists.
    while (g_nRunState != 4 && !m_stop.Wait(0)) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        if (now.wMinute != m_nLastMinute) {
            // While no message window exists, the minute is not recorded, so the pass is tried
            // again about every 10 ms.
            if (g_pMessageWin == nullptr) {
                threadwait::ServedPause(std::chrono::milliseconds(10));  // the window's thread makes it
                continue;
            }
            RunPass(now, GetTickCount());
            // Recorded only after the pass, so each minute gets one pass.
            m_nLastMinute = now.wMinute;
        }
        // Up to 20 waits of 100 ms, so a new minute is noticed within about 2 s, and a stop ends
        // the wait at once.
        for (int step = 0; step < 20; ++step)
            if (g_nRunState == 4 || m_stop.Wait(100)) break;
    }
    LOGF(LOG_MESSAGE, L"CTesting::RunTesting", L"CTesting::RunTesting exit...");
    Sleep(500);
    // The items are dropped once the worker is done with them, and m_bRunning then goes false.
    ClearTesting();
    m_bRunning = false;
    LOGF(LOG_MESSAGE, L"CTesting::RunTesting", L"CTesting::RunTesting exit.");
}

bool CTesting::Due(struTesting& item, const SYSTEMTIME& now, DWORD tick) {
    // Only an alertFlag of exactly "1" can remind.
    if (item.alertFlag != L"1") return false;
    if (!item.lastTestingTimeOk ||
        DateDiffBySystemTime("minute", item.stLastTestingTime, now, &item.testingMinutes) != 1 ||
        item.testingMinutes <= item.testingCycle)
        return false;
    // The minutes since the last reminder must likewise exceed duraMinute.
    if (!item.lastAlertTimeOk || DateDiffBySystemTime("minute", item.stLastAlertTime, now, &item.alertMinutes) != 1 ||
        item.alertMinutes <= item.duraMinute)
        return false;
    // Ticks wrap: the unsigned difference is the time passed.
    return !m_bReminded || tick - m_dwLastAlertTick >= kReminderGapMs;
}

int CTesting::RunPass(const SYSTEMTIME& now, DWORD tick) {
    std::vector<Reminder> due;
    {
        std::lock_guard lock(m_lock);
        for (auto& [id, item] : m_mapTesting) {
            if (!Due(*item, now, tick)) continue;
            m_bReminded = true;
            m_dwLastAlertTick = tick;
            // The alert time is updated in memory, so the next pass's Due sees it without
            // rereading the table.
            item->lastAlertTime = TimeText(now);
            item->stLastAlertTime = now;
            item->lastAlertTimeOk = true;
            // The fields are copied so that Remind can run after the lock is released.
            due.push_back({item->testingItemID, item->testingItemName, item->alertResponseFunc, item->alertNo});
        }
    }
    // Outside m_lock: the window, the database and the upload are reached without holding the
    // items.
    for (const Reminder& reminder : due) Remind(reminder, now);
    return static_cast<int>(due.size());
}

void CTesting::Remind(const Reminder& reminder, const SYSTEMTIME& now) {
    value list = value::make_array();
    list.append(records::MakeObject({{L"funcName", value(L"BandCommonMessage")},
                                     {L"alertType", value(L"2")},
                                     {L"alertNo", value(reminder.alertNo)},
                                     {L"additionalMessage", value(L"")},
                                     {L"message", value(reminder.testingItemName)},
                                     {L"ResponseFunc", value(reminder.alertResponseFunc)}}));
    QueueMessage(list);
    WriteLastAlertTime(reminder.testingItemID);
    struAlertListW alert;
    // The date packed as a decimal yyyymmdd number.
    alert.alertDate = now.wYear * 10000 + now.wMonth * 100 + now.wDay;
    // Both numbers take the item's alertNo.
    alert.alertNo = alert.no = reminder.alertNo;
    alert.alertType = L"2";
    alert.message = reminder.testingItemName;
    // -1 stands for these fields being unset.
    alert.duraMinute = alert.alertMinute = alert.actionNo = -1;
    if (g_pCommunication != nullptr) g_pCommunication->AlertListUpLoad_asyn(alert);
}

void CTesting::QueueMessage(const value& message) {
    // Dropped when no message window exists.
    if (CMessageWin* window = g_pMessageWin) window->AddMessage(message, 1);
}

int CTesting::TestingAfterUpdateVar(const value& arg) {
    constexpr const wchar_t* kFn = L"CTesting::TestingAfterUpdateVar";
    if (!arg.is_array()) {
        LOGF(LOG_WARNING, kFn, L"TestingAfterUpdateVar: no array");
        return -1;
    }
    if (arg.length() <= 0) {
        LOGF(LOG_WARNING, kFn, L"TestingAfterUpdateVar: jVal.length()<=0");
        return -1;
    }
    // Only the first element is read; any further elements are ignored.
    const value first = arg.nth(0);
    if (!first.is_map()) {
        LOGF(LOG_WARNING, kFn, L"TestingAfterUpdateVar: the first element is no map");
        return -1;
    }
    struTestingResultW result;
    result.testingItemID = records::MemberText(first, L"testingItemID");
    result.lastTestingTime = records::MemberText(first, L"lastTestingTime");
    result.lastTestingNote = records::MemberText(first, L"lastTestingNote");
    // A missing point becomes -1.
    result.lastTestingPoint = records::MemberInt(first, L"lastTestingPoint", -1);
    // The upload comes before the map update and happens even for an unknown ID or an unparsable
    // time.
    if (g_pCommunication != nullptr) g_pCommunication->TestingListUpLoad_asyn(result);
    SYSTEMTIME parsed{};
    // Parsed before taking the lock, so the lock is held only for the update.
    const bool parses = ParseTime(result.lastTestingTime, parsed);
    std::lock_guard lock(m_lock);
    const auto it = m_mapTesting.find(result.testingItemID);
    if (it != m_mapTesting.end()) {
        // The text always changes, but with an unparsable time the parsed value and its flag keep
        // their previous values.
        it->second->lastTestingTime = result.lastTestingTime;
        // The worker compares the parsed time: a test just done must hold the reminder back.
        if (parses) {
            it->second->stLastTestingTime = parsed;
            it->second->lastTestingTimeOk = true;
        }
    }
    return 0;
}

// 1 when the object was defined, else 0.
int CTesting::RegisterScriptObject(HVM vm) { return uie::DefineNativeObject(vm, "testing", ScriptObjectDef()) ? 1 : 0; }

std::shared_ptr<const uie::NativeObjectDef> CTesting::ScriptObjectDef() {
    static const std::shared_ptr<const uie::NativeObjectDef> def = [] {
        auto d = std::make_shared<uie::NativeObjectDef>();
        d->methods = {{"testingAfterUpdateVar", TestingAfterUpdateVarFn}};
        return std::shared_ptr<const uie::NativeObjectDef>(std::move(d));
    }();
    return def;
}
