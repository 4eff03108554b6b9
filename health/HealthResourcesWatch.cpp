// The health watch: the USB device list, binding the modules of the devices present,
// the refresh passes over the elements, and device arrival and removal.
#include <algorithm>
#include <chrono>
#include <cwctype>
#include <string_view>
#include <system_error>

#include "Config.h"
#include "CxLog.h"
#include "DeviceBroadcast.h"
#include "FloatBarWin.h"
#include "HealthDevices.h"
#include "HealthElementSource.h"
#include "HealthElementSourceType.h"
#include "Hooks.h"
#include "IntDate.h"
#include "MainFrame.h"
#include "Quorvix.h"
#include "Text.h"
#include "ThreadWait.h"
#include "Window.h"
#include "bloodPressureWin.h"
#include "pedometerWin.h"
#include "share.h"

namespace {

// Link states kept in a source's linkState and handed to SetSourceLinkState; IsDevicePresent gives
// one of the two.
constexpr int kStateConnected = 1;
constexpr int kStateRemoved = 2;
// Passes run about every 500 ms (10 steps of 50 ms), so a stop or the run's end is noticed within
// one 50 ms step, not a whole pause.
constexpr DWORD kStepMs = 50;
constexpr int kStepsPerPass = 10;
constexpr int kExpiryRetrySeconds = 60;  // for an element without a change cycle

// The run state in which the watch thread's waits and passes return at their next check.
bool Ending() { return g_nRunState == 4; }

bool StartsWithNoCase(std::wstring_view token, std::wstring_view prefix) {
    // Each character of both sides is uppercased, so "vid_" matches "VID_"; a token shorter than
    // the prefix never matches.
    if (token.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towupper(token[i]) != std::towupper(prefix[i])) return false;
    }
    return true;
}

// Same length plus a case-blind prefix match means the whole texts match, e.g. "USBHUB" against
// "usbhub".
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// Up to four hex digits after the prefix; false without one.
bool ScanHexId(std::wstring_view token, std::size_t from, int& out) {
    int value = 0;
    std::size_t digits = 0;
    // Hex digits are read until a non-hex character or the fourth digit: "VID_046D" from 4 goes 0,
    // 4, 70, 1133 (0x046D); "VID_12345" gives 0x1234.
    for (std::size_t i = from; i < token.size() && digits < 4 && std::iswxdigit(token[i]); ++i, ++digits) {
        const wchar_t c = static_cast<wchar_t>(std::towupper(token[i]));
        value = value * 16 + (c <= L'9' ? c - L'0' : c - L'A' + 10);
    }
    // With no digit, out keeps what it held, so an unreadable id stays as the device already had
    // it.
    if (digits == 0) return false;
    out = value;
    return true;
}

// The vendor and product ids of a hardware ID; each stays "none" unless read.
void ReadIds(const std::wstring& hardwareID, struUsbDeviceW& device) {
    std::size_t start = 0;
    // Splits on backslash, '#' and '&': "USB\VID_046D&PID_C52B" gives "USB", "VID_046D" and
    // "PID_C52B". The last token ends at the string's end and start then passes the size, ending
    // the loop; an empty ID yields one empty token.
    while (start <= hardwareID.size()) {
        const std::size_t end = std::min(hardwareID.find_first_of(L"\\#&", start), hardwareID.size());
        const std::wstring_view token(hardwareID.data() + start, end - start);
        if (StartsWithNoCase(token, L"Vid_")) ScanHexId(token, 4, device.vendorID);
        if (StartsWithNoCase(token, L"Pid_")) ScanHexId(token, 4, device.productID);
        start = end + 1;
    }
}

bool IsEnvironmentElement(const std::wstring& id) {
    // Only these three elements make a display refresh also post to the float bar's surround
    // popup.
    return id == L"devAirQuality" || id == L"devHumidity" || id == L"devTemperature";
}

void PostEnvironmentRefresh() {
    // Any link of the chain may be absent, and nothing is posted then; PostMessageW queues the
    // command, so this thread never waits on the popup's window.
    const CFloatBarWin* bar = g_pFloatBarWin;
    const CPopWin* popup = bar != nullptr ? bar->GetPopup(CFloatBarWin::kSurround) : nullptr;
    const HWND hwnd = popup != nullptr ? popup->GetHwnd() : nullptr;
    if (hwnd != nullptr) PostMessageW(hwnd, WM_COMMAND, ID_CMD_FLOAT_USERENV, 0);
}

struHealthElementSourceTypeW* SourceOf(int sourceNo) {
    const CHealthElementSourceType* sources = g_pHealthElementSourceType;
    // Null without the source registry or without that source number; the callers here skip or
    // return on null.
    return sources != nullptr ? sources->GetSourceType(sourceNo) : nullptr;
}

bool Due(int lastTick, int cycleSeconds, DWORD now) {
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap: last
    // 0xFFFFFF00, now 0x100 gives 512 ms. A cycle below 1 is never due. Last 10000, now 70500,
    // cycle 60: 60500 / 1000 = 60, due.
    return cycleSeconds >= 1 && (now - static_cast<DWORD>(lastTick)) / 1000 >= static_cast<DWORD>(cycleSeconds);
}

}  // namespace

CHealthResources::DeviceState::~DeviceState() {
    // Stop is raised before the join so the watch loop and WaitForMainPage return; the join holds
    // threadLock, so it cannot overlap StartWatch or StopWatch.
    stop = true;
    {
        std::lock_guard lock(threadLock);
        threadwait::Join(watch);
    }
    // Whichever of this destructor and the thread's exit exchanges the handle first unregisters
    // it; the other gets null.
    if (const HDEVNOTIFY registered = notify.exchange(nullptr)) UnregisterDeviceNotification(registered);
}

std::shared_ptr<CHealthResources::DeviceState> CHealthResources::MakeDeviceState() {
    return std::make_shared<DeviceState>();
}

// ---- the thread ---------------------------------------------------------------------------------

int CHealthResources::StartWatch() {
    // A joinable thread means the watch already runs, and no second one is made; 1 is returned in
    // every case, even when the thread could not be created.
    std::lock_guard lock(m_devices->threadLock);
    if (m_devices->watch.joinable()) return 1;
    // Cleared before the thread starts, or a watch restarted after StopWatch would leave its loop
    // at once.
    m_devices->stop = false;
    try {
        m_devices->watch = std::thread([this] { RunHealthResourcesWatch(); });
    } catch (const std::system_error&) {
        LOGF(LOG_ERROR, L"CHealthResources::StartWork", L"CreateThread RunHealthResourcesWatch fail!!!");
    }
    return 1;
}

void CHealthResources::StopWatch() {
    // Raised before taking the lock, so the loop and the wait notice it while Join blocks below.
    m_devices->stop = true;
    std::lock_guard lock(m_devices->threadLock);
    threadwait::Join(m_devices->watch);
}

bool CHealthResources::WaitForMainPage() const {
    // Polls every 10 ms until the main frame has a window, is ready with a nonzero state and the
    // health-element page is reported loaded; false when stopped or ending first.
    while (!Ending() && !m_devices->stop) {
        const CMainFrame* frame = g_pMainFrame;
        if (frame != nullptr && frame->GetHwnd() != nullptr && frame->IsReady() && frame->GetState() != 0 &&
            g_Config.GetLoadPageState(L"healthElement") == 1)
            return true;
        threadwait::ServedPause(std::chrono::milliseconds(10));  // the main page's thread loads it
    }
    return false;
}

void CHealthResources::RunHealthResourcesWatch() {
    constexpr const wchar_t* kFn = L"CHealthResources::RunHealthResourcesWatch";
    // When the wait fails, running stays false, the loop is skipped and only the cleanup runs.
    if (WaitForMainPage()) {
        // The arrival notification is registered, present modules bound and link states set,
        // source elements queued, and only then running raised so passes start.
        RegisterDeviceNotify();
        BindPresentModules();
        QueueSourceElements(-1);
        m_devices->running = true;
    }
    while (!Ending() && m_devices->running && !m_devices->stop) {
        // Each pass refreshes due displays first, then expiries and due recorded reads.
        RefashElementDisp();
        RefashElementChange();
        for (int i = 0; i < kStepsPerPass && !Ending() && !m_devices->stop; ++i) Sleep(kStepMs);
    }
    m_devices->running = false;
    // Unregistered here unless the destructor took the handle first.
    if (const HDEVNOTIFY notify = m_devices->notify.exchange(nullptr)) UnregisterDeviceNotification(notify);
    LOGF(LOG_WARNING, kFn, L"CHealthResources::RunHealthResourcesWatch exit...");
    if (Ending()) Sleep(500);
    LOGF(LOG_WARNING, kFn, L"CHealthResources::RunHealthResourcesWatch exit.");
}

int CHealthResources::RegisterDeviceNotify() {
    const CMainFrame* frame = g_pMainFrame;
    if (frame == nullptr) return 0;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Arrivals and removals of USB device interfaces go to the main frame's window. A new handle
    // replaces the held one, which is unregistered, so one registration is kept; 0 without a frame
    // or on failure.
    filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    const HDEVNOTIFY notify = RegisterDeviceNotificationW(frame->GetHwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notify == nullptr) return 0;
    if (const HDEVNOTIFY old = m_devices->notify.exchange(notify)) UnregisterDeviceNotification(old);
    return 1;
}

// ---- the USB list -------------------------------------------------------------------------------

int CHealthResources::list_USB_devices() {
    std::vector<UsbDeviceInfo> devices;
    // -1 only when the system list cannot be read; otherwise 0.
    if (!ListUsbDevices(devices)) return -1;
    for (const UsbDeviceInfo& info : devices) {
        // Hub and composite-parent services are left out of the list.
        if (EqualsNoCase(info.service, L"usbhub") || EqualsNoCase(info.service, L"usbccgp")) continue;
        struUsbDeviceW device;
        device.service = info.service;
        device.hardwareID = info.hardwareID;
        ReadIds(info.hardwareID, device);
        bool inserted = false;
        {
            std::lock_guard lock(m_devices->usbLock);
            // Keyed by hardware ID: emplace keeps the entry already held under that ID, and the
            // list only gains entries here; a refused insert is logged.
            inserted = m_devices->usbDevices.emplace(info.hardwareID, device).second;
        }
        if (!inserted) LOGF(LOG_WARNING, L"CHealthResources::list_USB_devices", L"插入失败");
    }
    return 0;
}

int CHealthResources::IsDevicePresent(int vendorID, int productID) const {
    std::lock_guard lock(m_devices->usbLock);
    for (const auto& [hardwareID, device] : m_devices->usbDevices) {
        // An entry whose vendor or product id could not be read never matches, even a caller
        // passing kNoUsbId.
        if (device.vendorID == struUsbDeviceW::kNoUsbId || device.productID == struUsbDeviceW::kNoUsbId) continue;
        if (device.vendorID == vendorID && device.productID == productID) return kStateConnected;
    }
    return kStateRemoved;
}

int CHealthResources::BindPresentModules() {
    list_USB_devices();
    std::vector<int> sourceNos;
    // Distinct nonnegative source numbers in the elements' load order, so each source is checked
    // once.
    for (const struHealthElementW& element : ElementsInLoadOrder()) {
        if (element.sourceNo >= 0 && std::find(sourceNos.begin(), sourceNos.end(), element.sourceNo) == sourceNos.end())
            sourceNos.push_back(element.sourceNo);
    }
    for (const int sourceNo : sourceNos) {
        struHealthElementSourceTypeW* source = SourceOf(sourceNo);
        // Only sources of type 3 with both ids set are matched against the USB list.
        if (source == nullptr || text::WToI(source->sourceType.c_str()) != 3) continue;
        if (source->vendorID == -1 || source->productID == -1) continue;
        const int present = IsDevicePresent(source->vendorID, source->productID);
        // A module is bound only for a connected device with an interface name and no module yet,
        // so a repeat call binds nothing twice.
        if (present == kStateConnected && !source->interfaceName.empty() && source->moduleInterface.load() == nullptr)
            InitModuleInterface(source);
        // The registry hears only a change: a source at 2 found present exchanges to 1, gets 2
        // back and calls SetSourceLinkState(sourceNo, 1).
        if (source->linkState.exchange(present) != present && g_pHealthElementSource != nullptr)
            g_pHealthElementSource->SetSourceLinkState(sourceNo, present);
    }
    return 0;
}

// ---- the passes ---------------------------------------------------------------------------------

// Copies, so no pass holds the element lock while it calls a module or the database.
std::vector<struHealthElementW> CHealthResources::ElementsById() {
    std::vector<struHealthElementW> all;
    WithElements([&all](HealthElementMap& elements) {
        for (const auto& [id, e] : elements) all.push_back(e);
    });
    return all;
}

void CHealthResources::RefreshFromSource(const struHealthElementW& element, bool record) {
    const struHealthElementSourceTypeW* source = SourceOf(element.sourceNo);
    // Only a connected source is read.
    if (source == nullptr || source->linkState.load() != kStateConnected) return;
    if (source->sourceType == L"3") {
        struModuleInterface* module = source->moduleInterface.load();
        ModuleReading reading;
        // Mode '2' asks the module for a value to record, '1' for one to display.
        const char mode = record ? '2' : '1';
        // Any nonzero result drops this element for this pass.
        if (module == nullptr || ReadModuleValue(module, element.healthElementID, mode, reading) != 0) return;
        const std::wstring value = text::FromAnsi(reading.value);
        const int valueNo = ElementTextToValueNo(element, value);
        if (record) {
            // A recorded read stores the value at the module's time and leaves the display as it
            // is.
            RecordElementValue(&element, valueNo, text::FromAnsi(reading.time), true);
            return;
        }
        SetDisplayValue(element, valueNo, value);
        if (IsEnvironmentElement(element.healthElementID)) PostEnvironmentRefresh();
    } else if (source->sourceType == L"1") {
        int seconds = 0;
        // Type "1" sources give seconds, used as the value number with its text.
        if (GetUserEnvSeconds(element, &seconds))
            SetDisplayValue(element, seconds, ElementValueNoToValue(element, seconds));
    }
}

void CHealthResources::RefashElementDisp() {
    for (const struHealthElementW& element : ElementsById()) {
        // Ending is checked before each element, after a 1 ms pause.
        Sleep(1);
        if (Ending()) return;
        const DWORD now = GetTickCount();
        if (!Due(element.lastDispTick, element.reDispCycle, now)) continue;
        // Stamped in the live element before the read, so a read that fails still waits a full
        // cycle before the next try.
        WithElement(element.healthElementID, [now](struHealthElementW& e) { e.lastDispTick = static_cast<int>(now); });
        RefreshFromSource(element, false);
    }
}

bool CHealthResources::ExpireElement(const struHealthElementW& element) {
    // An element without a value, or whose time cannot be read, has nothing to expire.
    if (element.valueValidity <= 0 || element.valueNo == kNoValue) return false;
    // An expiry that could not be stored is tried again after a cycle, not at every pass.
    const DWORD tick = GetTickCount();
    // changeCycle 0 gives a 60 s retry; changeCycle 120 gives 120 s.
    const int retryCycle = element.changeCycle >= 1 ? element.changeCycle : kExpiryRetrySeconds;
    if (element.expiryFailed && !Due(element.expiryTick, retryCycle, tick)) return false;
    SYSTEMTIME generated{};
    if (StrToSystemTime(text::ToAnsi(element.valueGeneratedTime).c_str(), &generated) != 1) return false;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    int minutes = 0;
    // Validity 30, generated 08:00: at 08:31 it is 31 > 30 and the value expires; at 08:30 it
    // stays. An unreadable difference leaves it too.
    if (DateDiffBySystemTime("minute", generated, now, &minutes) != 1 || minutes <= element.valueValidity) return false;
    const bool stored = SetElementValueNo(element.healthElementID, kNoValue, true, true) == 0;
    // Both outcomes are stamped: success clears expiryFailed, failure sets it and starts the retry
    // wait.
    WithElement(element.healthElementID, [stored, tick](struHealthElementW& e) {
        e.expiryFailed = !stored;
        e.expiryTick = static_cast<int>(tick);
    });
    return stored;
}

void CHealthResources::RefashElementChange() {
    for (const struHealthElementW& element : ElementsById()) {
        Sleep(1);
        if (Ending()) return;
        // Expiry is checked for every element on each pass, whatever its change cycle, and its
        // result does not stop the read below.
        ExpireElement(element);
        const DWORD now = GetTickCount();
        if (element.changeCycle <= 0 || !Due(element.lastReadTick, element.changeCycle, now)) continue;
        WithElement(element.healthElementID, [now](struHealthElementW& e) { e.lastReadTick = static_cast<int>(now); });
        RefreshFromSource(element, true);
    }
}

// ---- arrival and removal ----------------------------------------------------------------------

int CHealthResources::ApplyDeviceChange(int vendorID, int productID, int arrived) {
    const CHealthElementSourceType* sources = g_pHealthElementSourceType;
    struHealthElementSourceTypeW* source =
        sources != nullptr ? sources->GetSourceTypeByVidPid(vendorID, productID) : nullptr;
    // No source with that vendor and product id: 0, nothing changes.
    if (source == nullptr) return 0;
    // Any arrived value other than 1 counts as removal.
    const int state = arrived == 1 ? kStateConnected : kStateRemoved;
    // Set and announced on every event, unlike BindPresentModules, which announces only a change.
    source->linkState = state;
    if (g_pHealthElementSource != nullptr) g_pHealthElementSource->SetSourceLinkState(source->sourceNo, state);
    QueueSourceElements(source->sourceNo);
    // Removal stops nothing here: a window's read ends on its own, never blocking this thread.
    if (arrived != 1) return 1;
    // Only an arrival of a pedometer or blood-pressure source opens its window and starts a read
    // with DevChangeProc(source, 1); the global is read once into a local, so a null window skips
    // the call.
    if (CPedometerWin::IsPedometerSource(source->sourceNo)) {
        OpenPedometerWin(1);
        if (CPedometerWin* window = g_pPedometer) window->DevChangeProc(source, 1);
    } else if (CBloodPressureWin::IsBloodPressureSource(source->sourceNo)) {
        OpenBloodPressureWin(1);
        if (CBloodPressureWin* window = g_pBloodPressure) window->DevChangeProc(source, 1);
    }
    return 1;
}
