// The script object "alert": today's reminders and the expired ones as the pages read
// them, the answers to a reminder (answered, put off, let pass), the answers to expired
// ones, and the alert windows shown or hidden. Its methods run on the calling page's
// thread; they change details under the configuration lock and reach the windows and
// the database after leaving it.
#include <algorithm>
#include <memory>
#include <mutex>

#include "Alert.h"
#include "AlertExpiredWin.h"
#include "AlertMessageWin.h"
#include "CheckedNative.h"
#include "CxLog.h"
#include "DataClassKit.h"
#include "Hooks.h"
#include "IntDate.h"
#include "MainFrame.h"
#include "MessageWin.h"
#include "ResPlayer.h"
#include "TrayIcon.h"

namespace {

using uie::NativeArgs;
using uie::value;

// Status the answering methods return on their error paths, and their registered fallback.
constexpr int kError = -1;
// Put-off used when the request has no "delaySecond": 180 s, which DelayAlert turns into 180,000
// ms.
constexpr int kDefaultDelaySecond = 180;
// 86,400 s is 86,400,000 ms, far below the DWORD limit of 4,294,967,295, so the millisecond
// product in DelayAlert cannot overflow.
constexpr int kMaxDelaySecond = 86400;  // a day: ticks then stay far from their wrap

// The method's argument error is logged under its name as well as raised on the page.
uie::NativeFn Logged(const wchar_t* name, value fallback, uie::NativeFn body) {
    // The body runs inside Checked with the fallback. Only ScriptError is caught here, so that its
    // text can be logged under the given name, and it is rethrown unchanged. The name is the log
    // tag and can differ from the page's method name: "AlertIgnore" logs as "IgnoreAlert".
    return Checked(std::move(fallback), [name, body](HVM vm, const NativeArgs& args) {
        try {
            return body(vm, args);
        } catch (const uie::ScriptError& e) {
            LOGF(LOG_WARNING, name, L"%s", e.text().c_str());
            throw;
        }
    });
}

// The alert object, or null with the method's log line.
CAlert* AlertOrLog(const wchar_t* name) {
    // The global is read once, so the pointer that is checked is the one returned.
    CAlert* alert = g_pAlert;
    if (alert == nullptr) LOGF(LOG_WARNING, name, L"g_pAlert == NULL");
    return alert;
}

// The pop-up's shown alert was dealt with: the next one, or the window hides.
void AdvancePopup() {
    // With no pop-up window this does nothing, and the caller's answer still reaches the alert
    // object.
    if (CAlertMessageWin* popup = g_pAlertMessageWin) popup->ShowNext();
}

// A show flag as pages pass it: true/false or a number.
bool ArgFlag(const NativeArgs& args, std::size_t i) {
    // A bool argument is taken as it is; anything else goes through ArgInt, where any non-zero
    // number (1, -1) shows and 0 hides.
    if (i < args.size() && args[i].is_bool()) return args[i].get_bool();
    return uie::ArgInt(args, i) != 0;
}

// The methods, named apart from CAlert's own members.
namespace method {

value SendReLoadAlertMessage(HVM, const NativeArgs&) {
    // With no alert object nothing reloads, and the page gets an undefined value either way.
    if (CAlert* alert = g_pAlert) alert->StartReload();
    return value();
}

value GetToDayShowAlertInfo(HVM, const NativeArgs&) {
    const CAlert* alert = g_pAlert;
    return alert != nullptr ? alert->GetToDayShowAlertInfo() : value();
}

value GetAlertExpired(HVM, const NativeArgs&) {
    const CAlertExpiredWin* expired = g_pAlertExpiredWin;
    return expired != nullptr ? expired->GetList() : value();
}

value AlertIgnore(HVM, const NativeArgs& args) {
    const value& request = uie::ArgMap(args, 0);
    CAlert* alert = AlertOrLog(L"IgnoreAlert");
    if (alert == nullptr) return value(kError);
    // An empty map answers 0, not kError, and nothing is put off.
    if (request.length() == 0) {
        LOGF(LOG_WARNING, L"IgnoreAlert", L"jVal.length()<=0");
        return value(0);
    }
    // A missing "alertNo" or "no" becomes kError (-1), and DelayAlert looks that up like any other
    // key.
    const int alertNo = records::MemberInt(request, L"alertNo", kError);
    const int no = records::MemberInt(request, L"no", kError);
    const int delaySecond = records::MemberInt(request, L"delaySecond", kDefaultDelaySecond);
    // The pop-up moves on before the put-off is recorded, so it moves on even when DelayAlert
    // returns kError for an unknown pair.
    AdvancePopup();
    return value(alert->DelayAlert(alertNo, no, delaySecond));
}

value AlertResponse(HVM, const NativeArgs& args) {
    const value& answers = uie::ArgArray(args, 0);
    CAlert* alert = AlertOrLog(L"AlertResponse");
    if (alert == nullptr) return value(kError);
    // The pop-up moves on once per call, before any answer is applied; an empty array still moves
    // it.
    AdvancePopup();
    for (std::size_t i = 0; i < answers.length(); ++i) {
        const value answer = answers.nth(i);
        // RespondAlert's result is not looked at, so the method answers 0 whether or not each pair
        // was found.
        alert->RespondAlert(records::MemberInt(answer, L"alertNo", kError), records::MemberInt(answer, L"no", kError),
                            records::MemberText(answer, L"responseType"));
    }
    return value(0);
}

value AlertNoResponse(HVM, const NativeArgs& args) {
    const int alertNo = uie::ArgInt(args, 0);
    const int no = uie::ArgInt(args, 1);
    CAlert* alert = AlertOrLog(L"AlertNoResponse");
    if (alert == nullptr) return value(kError);
    AdvancePopup();
    // ExpireAlert as written returns 0, so this answers 0, or kError only when no alert object
    // exists.
    return value(alert->ExpireAlert(alertNo, no));
}

value AlertExpiredResponse(HVM, const NativeArgs& args) {
    const value& answers = uie::ArgArray(args, 0);
    CAlert* alert = AlertOrLog(L"AlertExpiredResponse");
    if (alert == nullptr) return value(kError);
    // ShowAgain instead of ShowNext: the pop-up is called once before the answers, not once per
    // answer.
    if (CAlertMessageWin* popup = g_pAlertMessageWin) popup->ShowAgain();
    for (std::size_t i = 0; i < answers.length(); ++i) {
        const value answer = answers.nth(i);
        const int alertDate = records::MemberInt(answer, L"alertDate", kError);
        const int alertNo = records::MemberInt(answer, L"alertNo", kError);
        const int no = records::MemberInt(answer, L"no", kError);
        // The database row goes first, then the window's list entry. With no expired window
        // neither happens, but the recalc below still runs.
        if (CAlertExpiredWin* expired = g_pAlertExpiredWin) {
            expired->DeleteAlertExpiredFromDB(alertDate, alertNo, no);
            expired->RemoveAlertExpired(alertDate, alertNo, no);
        }
        // One recalc request per answer: three answers ask three times.
        alert->RequestRecalc();
    }
    return value(0);
}

// The named window shown or hidden; false for a name this object does not know.
bool ShowNamedWindow(const std::wstring& name, bool show) {
    const auto showWin = [show](CSciterWindow* window) {
        // Both the window and the main frame must exist, or the name is still accepted with
        // nothing shown.
        if (window != nullptr && g_pMainFrame != nullptr) window->ShowWin(show);
    };
    if (name == L"AlertExpiredWin") {
        showWin(g_pAlertExpiredWin);
    } else if (name == L"AlertMessageWin") {
        showWin(g_pAlertMessageWin);
    } else if (name == L"MessageWin") {
        showWin(g_pMessageWin);
    } else if (name == L"ResPlayerWin") {
        // The lock is held only in this branch, across ShowWin, and the other windows are shown
        // without it.
        std::lock_guard lock(ResPlayerLock());  // the open player changes under it
        showWin(g_pResPlayer);
    } else {
        return false;
    }
    return true;
}

value ShowWindowMethod(HVM, const NativeArgs& args) {
    const std::wstring name = uie::ArgString(args, 0);
    const bool show = ArgFlag(args, 1);
    // An unknown name gives kError; a known one gives 0 even when its window is missing.
    return value(ShowNamedWindow(name, show) ? 0 : kError);
}

value CanceleFlicker(HVM, const NativeArgs&) {
    CAlertExpiredWin* expired = g_pAlertExpiredWin;
    // With no expired window the tray keeps blinking and the count stays as it was.
    if (expired == nullptr) return value(0);
    // The current number of expired alerts is stored as acknowledged before the tray stops
    // blinking and the window hides.
    if (CAlert* alert = g_pAlert) alert->m_nAckExpiredCount = expired->GetCount();
    if (CTrayIcon* tray = g_pTrayIcon) tray->SetBlink(false);
    expired->ShowWin(false);
    return value(0);
}

}  // namespace method
}  // namespace

int CAlert::RegisterScriptObject(HVM vm) { return uie::DefineNativeObject(vm, "alert", ScriptObjectDef()) ? 1 : 0; }

std::shared_ptr<const uie::NativeObjectDef> CAlert::ScriptObjectDef() {
    // A function-local static is built once, with thread-safe initialisation, so every
    // RegisterScriptObject call shares one definition.
    static const std::shared_ptr<const uie::NativeObjectDef> def = [] {
        auto d = std::make_shared<uie::NativeObjectDef>();
        // Fallbacks: empty for the readers, kError for the answers, and 0 for CanceleFlicker,
        // matching what each returns itself.
        const value error(kError);
        const value empty;
        d->methods = {
            {"SendReLoadAlertMessage", Logged(L"SendReLoadAlertMessage", empty, method::SendReLoadAlertMessage)},
            {"GetToDayShowAlertInfo", Logged(L"GetToDayShowAlertInfo", empty, method::GetToDayShowAlertInfo)},
            {"GetAlertExpired", Logged(L"GetAlertExpired", empty, method::GetAlertExpired)},
            {"AlertIgnore", Logged(L"IgnoreAlert", error, method::AlertIgnore)},
            {"AlertResponse", Logged(L"AlertResponse", error, method::AlertResponse)},
            {"AlertNoResponse", Logged(L"AlertNoResponse", error, method::AlertNoResponse)},
            {"AlertExpiredResponse", Logged(L"AlertExpiredResponse", error, method::AlertExpiredResponse)},
            {"ShowWindow", Logged(L"ShowWindow", error, method::ShowWindowMethod)},
            {"CanceleFlicker", Logged(L"CanceleFlicker", value(0), method::CanceleFlicker)},
        };
        return std::shared_ptr<const uie::NativeObjectDef>(std::move(d));
    }();
    return def;
}

int CAlert::DelayAlert(int alertNo, int no, int delaySecond) {
    // The put-off is clamped to 1..86400 s: 0 or a negative value becomes 1 s, and 100000 becomes
    // 86400.
    const int seconds = std::clamp(delaySecond, 1, kMaxDelaySecond);
    const DWORD delayMs = static_cast<DWORD>(seconds) * 1000u;
    {
        std::lock_guard lock(m_csConfig);
        const auto it = _mapAlertConfigDetail.find({alertNo, no});
        // An unknown pair returns under the lock, which lock_guard releases; no recalc is
        // requested then.
        if (it == _mapAlertConfigDetail.end()) return kError;
        struAlertConfigDetail& detail = it->second;
        // Each put-off of the same detail adds one.
        ++detail.delayCount;
        SYSTEMTIME now{};
        GetLocalTime(&now);
        detail.delayStartTick = GetTickCount();
        // Example: a start tick of 4,294,900,000 plus 180,000 ms wraps to 112,704.
        detail.delayUntilTick = detail.delayStartTick + delayMs;  // wraps as the tick does
        if (detail.delayUntilTick == 0) detail.delayUntilTick = 1;  // 0 means no put-off
        // The local time read at the call and the clamped seconds are both handed on, so the
        // minute matches the tick-based end.
        detail.delayEndMinute = PutOffEndMinute(now, seconds);
    }
    // Requested after the block, so it runs without m_csConfig held.
    RequestRecalc();
    return 0;
}

bool CAlert::RespondAlert(int alertNo, int no, const std::wstring& responseType) {
    {
        std::lock_guard lock(m_csConfig);
        const auto it = _mapAlertConfigDetail.find({alertNo, no});
        if (it == _mapAlertConfigDetail.end()) return false;
        struAlertConfigDetail& detail = it->second;
        // The answer time is kept both as a SYSTEMTIME and as its text form.
        GetLocalTime(&detail.stLastResponseTime);
        detail.lastResponseTime = SystemTimeToStr(detail.stLastResponseTime);
        detail.lastResponseType = responseType;
        // 0 clears any running put-off, since DelayAlert never stores 0.
        detail.delayUntilTick = 0;
    }
    // An ended put-off leaves today's list.
    RequestRecalc();
    return true;
}

int CAlert::ExpireAlert(int alertNo, int no) {
    // The date is read once, before the lock, so the list entry and the database row use the same
    // day even across midnight.
    const int today = GetCurDate();
    value expiredAlert;
    {
        std::lock_guard lock(m_csConfig);
        const auto it = _mapAlertConfigDetail.find({alertNo, no});
        // An unknown pair leaves expiredAlert undefined; nothing is listed or stored, but the
        // recalc still runs and 0 is returned.
        if (it != _mapAlertConfigDetail.end()) expiredAlert = MakeToDayObject(it->second, today);
    }
    CAlertExpiredWin* expired = g_pAlertExpiredWin;
    if (!expiredAlert.is_undefined() && expired != nullptr) {
        // AddAlertExpired takes an array, so the single alert is wrapped in one.
        value one = value::make_array();
        one.append(expiredAlert);
        expired->AddAlertExpired(one);
        expired->InsertAlertExpiredToDB(today, alertNo, no);
    }
    RequestRecalc();
    return 0;
}

int CAlert::GetExpiredCount() const {
    const CAlertExpiredWin* expired = g_pAlertExpiredWin;
    // With no expired window the count is 0.
    return expired != nullptr ? expired->GetCount() : 0;
}

void CAlert::LoadExpiredAlerts() {
    if (CAlertExpiredWin* expired = g_pAlertExpiredWin) expired->ReadAlertExpiredFromDB();
}
