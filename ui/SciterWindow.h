// The base of every page window: a window whose page the engine shows, created in a
// thread of its own or in the thread that starts it. The engine sees every message
// first; the window procedure routes the rest to the virtual operations below. Other
// threads reach a window only by posting WM_COMMAND with a command id (CommandIds.h).
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "CommandIds.h"
#include "EngineSdk.h"
#include "Window.h"

// How a window is made; set before Start.
struct struWindowCreateInfo {
    bool ownThread = false;    // a user-interface thread of its own
    void* param = nullptr;     // the creation parameter
    HANDLE hThread = nullptr;  // the own thread, once started
    std::atomic<DWORD> threadId{0};
    std::wstring name;         // for log lines
    std::wstring page;         // the page file
    DWORD style = 0;
    DWORD exStyle = 0;
    bool showOnCreate = false;  // shown once the page is loaded, else left hidden
};

class CSciterWindow : public sciter::event_handler, public sciter::notification_handler<CSciterWindow> {
public:
    static constexpr int kStateConstructed = 0;
    static constexpr int kStateStarted = 1;
    static constexpr int kStateReady = 2;  // Init done: the page is loaded
    static constexpr UINT_PTR kHideTimerId = 20;
    // The small always-on-top windows of the bottom-right corner: the floating bar, its
    // pop-ups, the message and alert windows (WS_POPUP | WS_VISIBLE | WS_SYSMENU |
    // WS_MINIMIZEBOX; WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED).
    static constexpr DWORD kCornerStyle = 0x900A0000;
    static constexpr DWORD kCornerExStyle = 0x00080088;

    // One ownership for every window with a thread of its own: from Start on, its thread holds
    // the object, which lives until that thread has ended. An owner lets go of it only through
    // LetGo, the deleter of the pointers Make gives (and of shared pointers made from them): the
    // window is asked to end, and the object goes with the last of its two holders, the owner or
    // the thread once its loop is over, so never under that thread. A window that lives as long
    // as the program is never let go.
    struct LetGo {
        void operator()(CSciterWindow* window) const;
    };
    template <class T>
    using Owned = std::unique_ptr<T, LetGo>;
    // Null when there is no memory for it.
    template <class T, class... Args>
    static Owned<T> Make(Args&&... args) {
        return Owned<T>(new (std::nothrow) T(std::forward<Args>(args)...));
    }

    CSciterWindow();
    // Let go through LetGo, nothing is left to do. Deleted by its owner itself (a window on the
    // stack or a member), it ends a window that still exists and waits, bounded, for an own
    // thread to end; one still running then is logged, as the object is freed under it.
    ~CSciterWindow() override;
    CSciterWindow(const CSciterWindow&) = delete;
    CSciterWindow& operator=(const CSciterWindow&) = delete;

    // State 1, then the window in its own thread (0, or -1 when no thread could be
    // made) or in the calling thread (0, or -1 when the window or its page failed).
    int Start();
    int StartThread();
    // The own thread's body: Create, then the message loop until WM_QUIT, run state 4 or the
    // owner's letting go; it ends at once when the window or its page failed.
    static DWORD RunThread(CSciterWindow* window);
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    HWND GetHwnd() const { return m_hWnd.load(); }
    int GetState() const { return m_nState.load(); }
    // Waits, within threadwait::kWindowMadeBound, until a window started on its own thread is
    // made or its thread gave up, or the program ends; at once on that thread itself.
    void WaitUntilMade() const;
    // The page's script VM; non-null once the window exists.
    HVM IsReady() const { return m_hVM.load(); }

    void SetTitle(const wchar_t* title);
    // Rounds the window's corners with circles of that diameter.
    void SetRoundRegion(int diameter);
    // PlaceWindow, then shown; or hidden.
    void ShowWin(bool show);
    // Sizes the window to the page's minimum size, centred on the screen.
    void CenterToContent();
    HELEMENT GetRootElement() const;
    // Arms mouse tracking (TME_* flags) unless it is armed already; false when it could
    // not be armed. A hover or leave notice ends the tracking.
    bool TrackMouse(DWORD flags, DWORD hoverTimeMs);
    void SetHideTimer();
    void KillHideTimer();

    // Page functions, run on the thread of the page's window as a page frame there
    // (ThreadWait.h). A failed call is logged and gives an undefined value.
    static sciter::value callScript(HELEMENT he, const char* name);
    static sciter::value callElementFunction(HELEMENT he, const char* name, const sciter::value& arg);
    static sciter::value callScriptArgs(HELEMENT he, const wchar_t* name, const sciter::value& arg);
    // The end of a cross-page call routed to `target`: funcName without argument
    // (paraFlag 0) or with para as text, its result read as an integer (0 for none). A
    // missing element or name calls nothing: -1 and "pageID=[%s],funcName=[%s]." under
    // `caller`.
    static int CallRoutedFunction(const wchar_t* caller, const dom::element& target, const std::wstring& rootID,
                                  const std::wstring& funcName, int paraFlag, const std::wstring& para);
    // Element-level script calls every page may make: "debug" and "shell-exec".
    bool on_script_call(HELEMENT he, const char* name, UINT argc, const sciter::value* argv,
                        sciter::value& result) override;

    UINT on_load_data(uie::LoadDataNotice* notice) override;
    UINT on_data_loaded(uie::DataLoadedNotice* notice) override;

    struWindowCreateInfo m_cs;

protected:
    // Client area (1) everywhere; windows with a caption answer 2 over it.
    virtual LRESULT OnHitTest(int x, int y);
    virtual void PlaceWindow() {}
    // Once, after the page has loaded; overrides call it last (state 2).
    virtual void Init();
    // Command 18 destroys the window and answers 1; other commands answer 0.
    virtual LRESULT OnCommand(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);
    virtual LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);
    virtual LRESULT OnWindowPosChanging(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);
    virtual LRESULT OnMouseMove(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);
    virtual LRESULT OnLButtonDown(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);
    virtual LRESULT OnLButtonUp(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);
    virtual LRESULT OnMouseHover(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);
    virtual LRESULT OnMouseLeave(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);
    virtual LRESULT OnRButtonDown(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled);

    // Makes the window and loads its page, in the calling thread; false when either failed.
    bool Create();

    // Whether a client point lies on the element's box (right and bottom edges outside);
    // false for an element the page lacks.
    static bool ElementContains(const dom::element& element, POINT clientPoint);
    // HTCAPTION over the caption element, so it drags the window, else HTCLIENT; x and y
    // are screen coordinates, as OnHitTest gets them.
    LRESULT CaptionHitTest(const dom::element& caption, int x, int y) const;
    // The bottom-right corner: x = screen width - width - 20, y = work-area height -
    // height. The height, not the bottom: with the task bar at the top the window sits
    // that much above the screen's bottom, as the program always placed it.
    void PlaceAtCorner();

    std::atomic<bool> m_bContextMenu{true};  // false: right clicks never reach the page
    bool m_bTrackMouse = true;                // nothing armed; window thread only

private:
    // Asks the window to end: sent from another thread (false when not answered in time); on
    // the thread whose loop serves it, destroyed at once, or posted to its own thread's loop
    // when the object stays for that thread (not `objectGoes`). An own thread still making it
    // ends as soon as it has.
    bool AskEnd(bool objectGoes);
    // One of the holders lets go; the last one deletes the object. The count lives apart
    // from the object, so an owner that deleted the object itself leaves the thread a count
    // that never reaches 0.
    using Holders = std::shared_ptr<std::atomic<int>>;
    static void Drop(CSciterWindow* window, Holders holders);

    std::atomic<HWND> m_hWnd{nullptr};
    std::atomic<HVM> m_hVM{nullptr};
    std::atomic<int> m_nState{kStateConstructed};
    const Holders m_holders = std::make_shared<std::atomic<int>>(1);  // the owner, and the own thread while it runs
    std::atomic<bool> m_bLetGo{false};  // the owner asked the window to end
};
