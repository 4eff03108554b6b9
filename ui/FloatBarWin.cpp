/*
 * Runs the floating bar and its five pop-up windows. Init places the bar, makes and starts each
 * pop-up and binds the bar's page buttons; the pop-ups' pointers are published in m_published so
 * other threads can read them through GetPopup. Hovering over or clicking a button shows its
 * pop-up through ShowPopup, which hides the previous free pop-up and records the new one in
 * m_pCurrent. Leaving the bar arms a timer that hides the pop-up once the cursor is over neither
 * window. Right-click menu commands pin pop-ups, dock, hide or close the bar, full-screen programs
 * may hide it for a while, and RemoteCall routes page calls to the bar or a pop-up, waiting for
 * that window on threads that are not the main window's.
 */
#include "FloatBarWin.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>

#include "Config.h"
#include "CxLog.h"
#include "DynamicLibrary.h"
#include "MainFrame.h"
#include "Quorvix.h"
#include "Shell.h"
#include "Text.h"
#include "ThreadWait.h"
#include "global.h"

// Read through Made, which waits for a non-null value on any thread other than the main window's.
std::atomic<CFloatBarWin*> g_pFloatBarWin{nullptr};

namespace {

// Loaded afresh on each right click; only its first sub-menu is shown.
constexpr WORD kMenuResource = 147;
// Hover and leave are tracked together: hover shows the pop-up under the cursor, and leave starts
// the hide timer.
constexpr DWORD kTracking = TME_HOVER | TME_LEAVE;

// What makes each pop-up, in the order of CFloatBarWin::Popup.
struct PopupSpec {
    const wchar_t* name;
    // A member of struConfig, read from g_Config.m_config when the pop-up is made.
    std::wstring struConfig::*page;
    const char* button;     // on the bar's page
    const wchar_t* rootID;  // its name in page calls
    WORD toggle;            // the bar menu's command that pins it open or closes it
};
// The index of each entry is used as its Popup value in PopupAt, OnCommand and RemoteCall, so the
// order must match the enum; the entry at kNote is made with the true flag.
constexpr PopupSpec kPopups[CFloatBarWin::kPopupCount] = {
    {L"NoteWin", &struConfig::floatHealthNotePage, "#float_td_healthnote", L"popWin_note", ID_CMD_FLOATBAR_NOTE},
    {L"SurroundWin", &struConfig::floatUserEnvPage, "#float_td_surround", L"popWin_surround",
     ID_CMD_FLOATBAR_SURROUND},
    {L"NavigateWin", &struConfig::floatNavigationPage, "#float_td_navigate", L"popWin_navigate",
     ID_CMD_FLOATBAR_NAVIGATE},
    {L"AppWin", &struConfig::floatUserOpPage, "#float_td_app", L"popWin_app", ID_CMD_FLOATBAR_APP},
    {L"NotifyWin", &struConfig::floatAlertPage, "#float_td_notify", L"popWin_notify", ID_CMD_FLOATBAR_NOTIFY},
};

// The signed point of a mouse message, relative to the window.
POINT ClientPoint(LPARAM lParam) {
    // Each half is cast to a signed 16-bit value so points left of or above the window stay
    // negative; a LOWORD of 0xFFF6 becomes x = -10, not 65526.
    const auto bits = static_cast<std::uintptr_t>(lParam);
    return POINT{static_cast<std::int16_t>(LOWORD(bits)), static_cast<std::int16_t>(HIWORD(bits))};
}

// Null counts as not shown, so callers may pass an unpublished pop-up.
bool IsShown(const CSciterWindow* window) { return window != nullptr && IsWindowVisible(window->GetHwnd()); }

// What `read` gives once the window it names is made and published. The main window's thread
// makes the bar and its pop-ups, so a caller there has it or never will; any other caller
// waits for it.
template <class Read>
auto WhenMade(Read read, const wchar_t* caller, const wchar_t* what) {
    // A first read that already finds the window returns it without waiting or logging.
    auto made = read();
    if (made != nullptr) return made;
    const CMainFrame* frame = g_pMainFrame;
    const HWND main = frame != nullptr ? frame->GetHwnd() : nullptr;
    // On the main window's thread a wait would block the very thread that makes the window, so it
    // reads only once; with no main frame it waits as any other thread does.
    if (main == nullptr || GetWindowThreadProcessId(main, nullptr) != GetCurrentThreadId()) {
        // Each poll stores its read in made, so the value returned is the last one seen; run state
        // 4 ends the wait early.
        threadwait::WaitForOtherThread([&] { return (made = read()) != nullptr || g_nRunState == 4; },
                                       threadwait::kWindowMadeBound);
    }
    if (made == nullptr) LOGF(LOG_ERROR, caller, L"[%s] is not made: the call is not made", what);
    return made;
}

}  // namespace

CFloatBarWin::CFloatBarWin() {
    m_cs.name = L"FloatBar";
    m_cs.page = g_Config.m_config.popPage;
    m_cs.style = kCornerStyle;
    m_cs.exStyle = kCornerExStyle;
    // The bar is shown on creation only when the stored first FloatBarInfo value is 1.
    m_cs.showOnCreate = g_Config.m_config.FloatBarInfo[0] == 1;
}

CFloatBarWin::~CFloatBarWin() {
    // Published pointers are cleared first, so GetPopup on other threads sees null before any
    // pop-up goes.
    for (auto& published : m_published) published = nullptr;
    m_pCurrent = nullptr;
    // Each pop-up is asked to end before the bar it points at goes.
    for (auto& popup : m_popups) popup.reset();
}

CPopWin* CFloatBarWin::GetPopup(Popup which) const {
    // Out-of-range values give null; so does a pop-up that was never made or has already been
    // cleared.
    if (which < 0 || which >= kPopupCount) return nullptr;
    return m_published[which].load();
}

CFloatBarWin* CFloatBarWin::Made(const wchar_t* caller) {
    return WhenMade([] { return g_pFloatBarWin.load(); }, caller, L"FloatBar");
}

void CFloatBarWin::StoreShownFlag(bool shown) {
    // Only the first of the three stored values changes; OnCommand's close checks the in-memory
    // copy set below.
    g_Config.SetConfigDBKeyValue(L"FloatBarInfo", shown ? L"1,-1,-1" : L"0,-1,-1");
    // What is stored now, so the next change starts from the right value.
    g_Config.m_config.FloatBarInfo[0] = shown ? 1 : 0;
}

// ---- start-up ------------------------------------------------------------------------------

void CFloatBarWin::Init() {
    // Pop-ups are made before the buttons are bound and before the base Init runs.
    PlaceAtCorner();
    CreatePopups();
    BindButtons();
    CSciterWindow::Init();
}

void CFloatBarWin::CreatePopups() {
    for (int i = 0; i < kPopupCount; ++i) {
        // Pop-ups already made are skipped, so a later call only retries those that failed.
        if (m_popups[i]) continue;
        const PopupSpec& spec = kPopups[i];
        m_popups[i] = Make<CPopWin>(spec.name, g_Config.m_config.*spec.page, i == kNote, this);
        // A failed pop-up stays null and unpublished, so GetPopup returns null for it.
        if (!m_popups[i]) {
            LOGF(LOG_ERROR, L"CFloatBarWin::Init", L"%s == NULL!!!", spec.name);
            continue;
        }
        m_popups[i]->Start();
        m_popups[i]->Place();
        // Published only after Start and Place, so no reader gets a pop-up that has not been
        // started.
        m_published[i] = m_popups[i].get();
    }
}

void CFloatBarWin::BindButtons() {
    const dom::element root(GetRootElement());
    // Without a valid root the button elements are left as they were, and PopupAt then matches
    // nothing.
    if (!root.is_valid()) return;
    for (int i = 0; i < kPopupCount; ++i) m_buttons[i] = root.find_first(kPopups[i].button);
}

// ---- pop-ups -------------------------------------------------------------------------------

void CFloatBarWin::ShowPopup(CPopWin* popup, bool show) {
    // Hover and click calls never hide or show a pinned pop-up.
    if (popup != nullptr && popup->GetPinState() != CPopWin::kPinFree) return;
    if (!show) {
        // With no pop-up given, the current one is hidden; a pinned one stays up, but m_pCurrent
        // is still cleared.
        CPopWin* target = popup != nullptr ? popup : m_pCurrent.load();
        if (target != nullptr && target->GetPinState() == CPopWin::kPinFree && IsShown(target))
            ShowWindow(target->GetHwnd(), SW_HIDE);
        m_pCurrent = nullptr;
        return;
    }
    if (popup == nullptr) return;
    CPopWin* current = m_pCurrent.load();
    // Switching pop-ups hides the previous one if it is free, then places and shows the new one
    // with its navigation tip and sound; the same pop-up hidden since is re-placed and shown
    // without the tip.
    if (current != popup) {
        if (current != nullptr && current->GetPinState() == CPopWin::kPinFree) ShowWindow(current->GetHwnd(), SW_HIDE);
        popup->Place();
        ShowWindow(popup->GetHwnd(), SW_SHOW);
        popup->PostShowNavigationTip();
        PlaySwitchSound();
        m_pCurrent = popup;
    } else if (!IsShown(popup)) {
        popup->Place();
        ShowWindow(popup->GetHwnd(), SW_SHOW);
        PlaySwitchSound();
    }
    // The refresh is posted on every show call, even when the pop-up is already up.
    PostOpeningRefresh(popup);
}

void CFloatBarWin::PostOpeningRefresh(CPopWin* popup) {
    // Matching is done by published pointer; the note pop-up has no refresh.
    if (popup == GetPopup(kSurround)) {
        popup->PostFloatUserEnvRealWeather();
        popup->PostFloatUserEnvLifeIndex();
        popup->PostFloatUserEnvWeatherForecast();
    } else if (popup == GetPopup(kNavigate)) {
        popup->PostFloatNavigationArticle();
    } else if (popup == GetPopup(kApp)) {
        popup->PostFloatUserOpInfo();
        popup->PostFloatLoadFlashTrend();
    } else if (popup == GetPopup(kNotify)) {
        popup->PostFloatAlertTodayAlertInfo();
    }
}

void CFloatBarWin::PlaySwitchSound() const {
    const struConfig& config = g_Config.m_config;
    // The sound plays only when neither the all-sounds switch nor the switch-sound switch is off.
    if (!config.CloseAllSound && !config.CloseSwitchItemSound) PlayNotificationSound(0);
}

CPopWin* CFloatBarWin::PopupAt(LPARAM clientPoint) const {
    const POINT pt = ClientPoint(clientPoint);
    for (int i = 0; i < kPopupCount; ++i) {
        // The first button in kPopups order that holds the point wins.
        if (ElementContains(m_buttons[i], pt)) return GetPopup(static_cast<Popup>(i));
    }
    return nullptr;
}

void CFloatBarWin::ShowPopupAt(LPARAM clientPoint) {
    CPopWin* popup = PopupAt(clientPoint);
    // A click or hover outside every button hides the current free pop-up.
    ShowPopup(popup, popup != nullptr);
}

// ---- mouse, timer and menu ---------------------------------------------------------------------

LRESULT CFloatBarWin::OnHitTest(int, int) { return HTCLIENT; }

LRESULT CFloatBarWin::OnWindowPosChanging(UINT, WPARAM, LPARAM lParam, BOOL*) {
    // Called on every move and resize of the bar, so the bar never leaves the work area.
    CPopWin::KeepInWorkArea(reinterpret_cast<WINDOWPOS*>(lParam));
    return 0;
}

LRESULT CFloatBarWin::OnMouseMove(UINT, WPARAM, LPARAM, BOOL*) {
    // Re-arms tracking on each move, since Windows ends hover tracking once a hover or leave is
    // reported.
    TrackMouse(kTracking, kHoverMs);
    return 0;
}

LRESULT CFloatBarWin::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL*) {
    ShowPopupAt(lParam);
    return 0;
}

LRESULT CFloatBarWin::OnMouseHover(UINT, WPARAM, LPARAM lParam, BOOL*) {
    ShowPopupAt(lParam);
    // Re-armed with the longer interval so a cursor resting on the bar keeps getting hovers.
    TrackMouse(kTracking, kReHoverMs);
    return 0;
}

LRESULT CFloatBarWin::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL*) {
    // When the cursor is reported still over the bar, tracking resumes instead of starting the
    // hide timer.
    if (CPopWin::IsCursorOver(GetHwnd())) {
        TrackMouse(kTracking, kReHoverMs);
    } else {
        SetHideTimer();
    }
    return 0;
}

LRESULT CFloatBarWin::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL*) {
    // Other timer ids are ignored; the hide timer is killed before deciding, so it fires only
    // once.
    if (wParam != kHideTimerId) return 0;
    KillHideTimer();
    const CPopWin* current = m_pCurrent.load();
    // A pop-up under the cursor stays up, and only the next leave arms the timer again.
    if (current != nullptr && !CPopWin::IsCursorOver(GetHwnd()) && !CPopWin::IsCursorOver(current->GetHwnd()))
        ShowPopup(nullptr, false);
    return 0;
}

LRESULT CFloatBarWin::OnRButtonDown(UINT, WPARAM, LPARAM, BOOL* handled) {
    // Marked handled so the base does not process the right click.
    if (handled != nullptr) *handled = TRUE;
    const HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kMenuResource));
    const HMENU items = menu != nullptr ? GetSubMenu(menu, 0) : nullptr;
    if (items == nullptr) {
        LOGF(LOG_ERROR, L"CFloatBarWin::OnRButtonDown", L"menu[%d] not loaded", static_cast<int>(kMenuResource));
        if (menu != nullptr) DestroyMenu(menu);
        return 0;
    }
    POINT at{};
    GetCursorPos(&at);
    // Without TPM_RETURNCMD the chosen item arrives as WM_COMMAND to the bar and is handled in
    // OnCommand; the menu is destroyed once the call returns.
    TrackPopupMenu(items, TPM_RIGHTBUTTON, static_cast<int>(at.x), static_cast<int>(at.y), 0, GetHwnd(), nullptr);
    DestroyMenu(menu);
    return 0;
}

// ---- commands ----------------------------------------------------------------------------------

LRESULT CFloatBarWin::OnCommand(UINT msg, WPARAM wParam, LPARAM lParam, BOOL*) {
    if (msg != WM_COMMAND) return 0;
    const WORD id = LOWORD(wParam);
    // Toggle commands are found by their id in kPopups, and the entry's index gives the pop-up.
    const auto toggled = std::find_if(std::begin(kPopups), std::end(kPopups),
                                      [id](const PopupSpec& spec) { return spec.toggle == id; });
    if (toggled != std::end(kPopups)) {
        TogglePopup(static_cast<Popup>(toggled - std::begin(kPopups)));
        return 0;
    }
    switch (id) {
        case ID_CMD_FLOATBAR_DOCK:
            // The window to dock under travels as a pointer in lParam.
            DockBelow(reinterpret_cast<const CSciterWindow*>(lParam));
            break;
        case ID_CMD_FLOATBAR_CLEAR_POPUP:
            ClearCurrentPopup();
            break;
        case ID_CMD_FLOATBAR_HIDE:
            ToggleBar();
            break;
        case ID_CMD_FLOATBAR_CLOSE:
            // The shown flag is stored as 0 only when it is 1 now, which saves a database write on
            // repeated closes.
            if (g_Config.m_config.FloatBarInfo[0] == 1) StoreShownFlag(false);
            ToggleBar();
            break;
        case ID_CMD_FLOAT_NAVTIP: {
            const dom::element root(GetRootElement());
            if (root.is_valid()) callScript(root, "ShowNavigationTip");
            break;
        }
        default:
            break;  // the bar has no other command, not even the base's
    }
    return 0;
}

void CFloatBarWin::TogglePopup(Popup which) {
    // Toggling pins a hidden pop-up at the bottom and shows it, or frees a shown one and hides it;
    // a pinned pop-up then ignores hover and click.
    CPopWin* popup = GetPopup(which);
    if (popup == nullptr) return;
    if (IsShown(popup)) {
        popup->SetPinState(CPopWin::kPinFree);
        ShowWindow(popup->GetHwnd(), SW_HIDE);
    } else {
        popup->SetPinState(CPopWin::kPinBottom);
        ShowWindow(popup->GetHwnd(), SW_SHOW);
    }
}

void CFloatBarWin::ToggleBar() {
    // From now on the user decides, not the end of a full-screen program.
    m_bHiddenForFullScreen = false;
    const HWND hwnd = GetHwnd();
    ShowWindow(hwnd, IsWindowVisible(hwnd) ? SW_HIDE : SW_SHOW);
}

void CFloatBarWin::DockBelow(const CSciterWindow* window) {
    // Right edges are aligned and the bar's size is kept: with the window's right edge at 800, its
    // bottom at 100 and the bar 200 wide, the bar moves to x 600, y 100 plus kBarGap.
    RECT above{};
    RECT self{};
    if (window == nullptr || !GetWindowRect(window->GetHwnd(), &above) || !GetWindowRect(GetHwnd(), &self)) return;
    const int width = static_cast<int>(self.right - self.left);
    MoveWindow(GetHwnd(), static_cast<int>(above.right) - width, static_cast<int>(above.bottom) + CPopWin::kBarGap,
               width, static_cast<int>(self.bottom - self.top), FALSE);
    ClearCurrentPopup();
}

// ---- full screen and page calls ----------------------------------------------------------------

void CFloatBarWin::OnFullScreen(bool fullScreen) {
    const HWND hwnd = GetHwnd();
    // Before the window exists, full-screen changes are ignored.
    if (hwnd == nullptr) return;
    if (fullScreen) {
        // Only a bar that is visible and set to hide automatically is hidden and marked, so the
        // end of full screen shows only what it hid.
        if (g_Config.m_config.AutoHideFullScreen && IsWindowVisible(hwnd)) {
            m_bHiddenForFullScreen = true;
            ShowWindow(hwnd, SW_HIDE);
        }
    } else if (m_bHiddenForFullScreen.exchange(false)) {
        // The mark goes with the showing: a bar hidden later stays hidden after the next one.
        ShowWindow(hwnd, SW_SHOW);
    }
}

int CFloatBarWin::RemoteCall(const std::wstring& rootID, const std::wstring& funcName, int paraFlag,
                             const std::wstring& para) {
    constexpr const wchar_t* kFn = L"CFloatBarWin::RemoteCall";
    const CSciterWindow* target = this;
    // "popWin" names the bar itself; any other root id must be one of the kPopups names or the
    // call is logged and given -1.
    if (rootID != L"popWin") {
        const auto spec = std::find_if(std::begin(kPopups), std::end(kPopups),
                                       [&rootID](const PopupSpec& s) { return rootID == s.rootID; });
        if (spec == std::end(kPopups)) {
            LOGF(LOG_MESSAGE, kFn, L"rootID=[%s]", rootID.c_str());
            return -1;
        }
        const auto which = static_cast<Popup>(spec - std::begin(kPopups));
        // Waits for the pop-up on threads other than the main window's; one still not made leaves
        // target null.
        target = WhenMade([this, which] { return GetPopup(which); }, kFn, spec->name);
    }
    // A navigation tip for a window that is not shown is refused with -1.
    if (target != nullptr && funcName == L"ShowNavigationTip" && !IsShown(target)) return -1;
    // With no target, an empty element is passed on and CallRoutedFunction gets the call anyway.
    const dom::element root = target != nullptr ? dom::element(target->GetRootElement()) : dom::element();
    return CallRoutedFunction(kFn, root, rootID, funcName, paraFlag, para);
}
