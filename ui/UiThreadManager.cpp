/*
 * Keeps a fixed-size registry of UI thread handles. Each entry holds the handle, its window, a
 * name for log lines and, for threads that StartThread made, a ThreadState that the thread and the
 * registry both hold. StartThread registers the entry under m_lock before the new thread can
 * record its id; the thread then runs its body and marks itself ended, notifying m_changed. Run,
 * on the start-up thread, polls WaitAnyEnded and removes ended entries until none is left. QuitAll
 * sets the run state, wakes every thread and sends WM_QUIT to each window within one shared
 * deadline.
 */
#include "UiThreadManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CxLog.h"
#include "Quorvix.h"
#include "ScriptVM.h"
#include "ThreadWait.h"

UiThreadManager g_UiThreads;

// Shared by the UiThread object, the registry entry and the thread's own lambda, so it stays valid
// after the handle is closed or the entry is removed.
struct UiThreadManager::ThreadState {
    std::atomic<bool> ended{false};  // set under the manager's lock, read anywhere
    DWORD threadId = 0;              // under the manager's lock, once the thread has a queue
};

namespace {

// ERROR_MAX_THRDS_REACHED: the registry is full.
constexpr DWORD kErrorMaxThreads = 164;
// Reported when thread creation fails with a system_error whose code value is 0.
constexpr DWORD kErrorNoMemory = 8;

// The kernel object behind a UI thread's handle.
class UiThread : public KernelObject {
public:
    // Joins only a thread that has already ended and is not the current thread, since joining
    // oneself throws. Otherwise it detaches, because destroying a joinable std::thread calls
    // std::terminate.
    ~UiThread() override {
        if (!thread.joinable()) return;
        // Closing a handle never waits for a thread that still runs, as on Windows.
        if (state->ended.load() && thread.get_id() != std::this_thread::get_id()) {
            threadwait::Join(thread);  // it has ended: a moment
        } else {
            thread.detach();
        }
    }

    // Created together with the object, so StateOf can find it through the handle before the
    // thread exists.
    std::shared_ptr<UiThreadManager::ThreadState> state = std::make_shared<UiThreadManager::ThreadState>();
    std::thread thread;
};

// Returns null when the handle's object is not a UiThread, which is the case for handles added
// through AddThread.
std::shared_ptr<UiThreadManager::ThreadState> StateOf(HANDLE handle) {
    auto* thread = dynamic_cast<UiThread*>(HandleObject(handle));
    return thread != nullptr ? thread->state : nullptr;
}

// The start-up thread looks for ended threads this often.
constexpr DWORD kRunPollMs = 50;

}  // namespace

HANDLE UiThreadManager::StartThread(std::function<DWORD()> body, const std::function<void(HANDLE)>& registered,
                                    DWORD* error) {
    auto object = std::make_unique<UiThread>();
    UiThread* thread = object.get();
    auto state = thread->state;
    // The handle must exist before AddLocked, which looks up its state through StateOf.
    HANDLE handle = RegisterHandle(std::move(object));
    DWORD code = 0;
    {
        // Held until the thread exists, so the thread's first step (recording its id)
        // comes after its entry and `registered`.
        std::lock_guard lock(m_lock);
        // A full registry yields code 164; the handle is then closed below.
        if (!AddLocked(handle)) {
            code = kErrorMaxThreads;
        } else {
            if (registered) registered(handle);
            try {
                // The lambda captures state by value, so the thread can still set ended after its
                // handle has been closed.
                thread->thread = std::thread([this, state, body = std::move(body)] {
                    // A queue before anyone can learn the id, so a wake-up is never lost.
                    MSG msg{};
                    // Touching the message queue makes Windows create one for this thread, so
                    // PostThreadMessageW from WakeAll cannot fail for lack of a queue.
                    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
                    {
                        // Blocks until StartThread releases m_lock, which happens only after the
                        // std::thread has been assigned.
                        std::lock_guard inner(m_lock);
                        state->threadId = GetCurrentThreadId();
                    }
                    // Catching everything ensures ended is still set; an exception escaping a
                    // thread function would call std::terminate.
                    try {
                        body();
                    } catch (...) {
                        LOGF(LOG_ERROR, L"UiThreadManager::StartThread", L"thread body threw");
                    }
                    {
                        // Setting ended under m_lock means WaitAnyEnded cannot check its predicate
                        // and then miss this notification.
                        std::lock_guard inner(m_lock);
                        state->ended = true;
                    }
                    m_changed.notify_all();
                });
            } catch (const std::system_error& e) {
                // The lock has been held since AddLocked, so the failed entry is still the last
                // one, and --m_nCount removes exactly that entry.
                code = e.code().value() != 0 ? static_cast<DWORD>(e.code().value()) : kErrorNoMemory;
                ClearLocked(--m_nCount);
            }
        }
    }
    if (code != 0) {
        // The std::thread was never started, so the UiThread destructor returns at its joinable
        // check.
        CloseHandle(handle);
        if (error != nullptr) *error = code;
        return nullptr;
    }
    m_changed.notify_all();
    return handle;
}

bool UiThreadManager::AddLocked(HANDLE thread) {
    // kMaxThreads is 63: entries 0 to 62 can be filled, and the 64th add is refused.
    if (m_nCount >= kMaxThreads) {
        LOGF(LOG_ERROR, L"UiThreadManager::AddThread", L"thread registry full[%d], thread refused", kMaxThreads);
        return false;
    }
    m_hThreads[m_nCount] = thread;
    m_hWnds[m_nCount] = nullptr;
    m_names[m_nCount].clear();
    // Null for handles not made by StartThread; WaitAnyEnded, WakeAll and Running skip such
    // entries.
    m_states[m_nCount] = StateOf(thread);
    ++m_nCount;
    return true;
}

void UiThreadManager::ClearLocked(int index) {
    m_hThreads[index] = nullptr;
    m_hWnds[index] = nullptr;
    m_names[index].clear();
    m_states[index].reset();
}

bool UiThreadManager::AddThread(HANDLE thread) {
    bool added = false;
    {
        std::lock_guard lock(m_lock);
        added = AddLocked(thread);
    }
    m_changed.notify_all();
    return added;
}

// Every entry with this handle is updated, not only the first.
void UiThreadManager::SetThreadWindow(HANDLE thread, HWND hwnd, std::wstring name) {
    std::lock_guard lock(m_lock);
    for (int i = 0; i < m_nCount; ++i) {
        if (m_hThreads[i] != thread) continue;
        m_hWnds[i] = hwnd;
        m_names[i] = name;
    }
}

// Example: with entries A, B, C, removing index 0 moves B and C to indices 0 and 1, clears slot 2
// and leaves a count of 2. Indices read earlier may now name different entries.
bool UiThreadManager::RemoveThread(int index) {
    HANDLE thread = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (index < 0 || index >= m_nCount) return false;
        thread = m_hThreads[index];
        for (int i = index; i + 1 < m_nCount; ++i) {
            m_hThreads[i] = m_hThreads[i + 1];
            m_hWnds[i] = m_hWnds[i + 1];
            m_names[i] = std::move(m_names[i + 1]);
            m_states[i] = std::move(m_states[i + 1]);
        }
        ClearLocked(--m_nCount);
    }
    // The handle is closed after the lock is released, so destroying the thread object (which may
    // join) does not happen under m_lock.
    CloseHandle(thread);
    return true;
}

void UiThreadManager::QuitAll() {
    // The run state is set before the wake-up, so woken threads see the new value.
    g_nRunState = 4;
    WakeAll();
    std::vector<std::pair<HWND, std::wstring>> windows;
    {
        std::lock_guard lock(m_lock);
        // Windows and names are copied under the lock; the messages are sent without it.
        for (int i = 0; i < m_nCount; ++i) windows.emplace_back(m_hWnds[i], m_names[i]);
    }
    // Sent without the lock: each window's thread runs its procedure meanwhile. One bound for
    // them all, so the forced end stays within its own.
    const auto deadline = std::chrono::steady_clock::now() + threadwait::kWindowEndBound;
    for (const auto& [hwnd, name] : windows) {
        if (hwnd == nullptr) continue;
        // The time left shrinks with each send; once the deadline has passed, the remaining
        // windows get 0 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        SendEnd(hwnd, WM_QUIT, 0, name, std::max(left, std::chrono::milliseconds(0)));
    }
}

bool UiThreadManager::SendEnd(HWND hwnd, UINT msg, WPARAM wParam, const std::wstring& name,
                              std::chrono::milliseconds bound) {
    DWORD_PTR ignored = 0;
    // A nonzero result means the message was handled. A zero result with any error other than
    // ERROR_TIMEOUT (for example, the window is gone) also counts as ended; only a timeout returns
    // false.
    if (SendMessageTimeoutW(hwnd, msg, wParam, 0, SMTO_NORMAL, static_cast<UINT>(bound.count()), &ignored) != 0 ||
        GetLastError() != ERROR_TIMEOUT)
        return true;
    // The log names the script the window's page is running, which helps show why the window did
    // not answer.
    const std::wstring running = uie::RunningScript(hwnd);
    LOGF(LOG_ERROR, L"UiThreadManager::SendEnd", L"window [%s] did not end in time: its page runs %s", name.c_str(),
         running.empty() ? L"nothing" : running.c_str());
    return false;
}

void UiThreadManager::WakeAll() {
    std::vector<DWORD> threads;
    {
        std::lock_guard lock(m_lock);
        for (int i = 0; i < m_nCount; ++i) {
            // Skips entries without state, threads that have not yet recorded their id, and
            // threads that have ended. The posts themselves happen after the lock is released.
            if (m_states[i] && m_states[i]->threadId != 0 && !m_states[i]->ended) {
                threads.push_back(m_states[i]->threadId);
            }
        }
    }
    for (DWORD id : threads) PostThreadMessageW(id, WM_NULL, 0, 0);
}

int UiThreadManager::GetCount() const {
    std::lock_guard lock(m_lock);
    return m_nCount;
}

HANDLE UiThreadManager::GetThread(int index) const {
    std::lock_guard lock(m_lock);
    return index >= 0 && index < m_nCount ? m_hThreads[index] : nullptr;
}

HWND UiThreadManager::GetWindow(int index) const {
    std::lock_guard lock(m_lock);
    return index >= 0 && index < m_nCount ? m_hWnds[index] : nullptr;
}

int UiThreadManager::WaitAnyEnded(DWORD timeoutMs) const {
    std::unique_lock lock(m_lock);
    int found = -1;
    // Sets found to the lowest ended index, so ended entries are reported one at a time in index
    // order.
    auto anyEnded = [&] {
        for (int i = 0; i < m_nCount; ++i) {
            if (m_states[i] && m_states[i]->ended) {
                found = i;
                return true;
            }
        }
        return false;
    };
    // Only the start-up thread waits here, which runs no page.
    if (timeoutMs == kInfinite) {
        threadwait::Wait(m_changed, lock, anyEnded);
    } else {
        threadwait::WaitFor(m_changed, lock, std::chrono::milliseconds(timeoutMs), anyEnded);
    }
    // Stays -1 when the wait timed out with no ended entry.
    return found;
}

bool UiThreadManager::WaitThread(HANDLE thread, DWORD timeoutMs) const {
    auto state = StateOf(thread);
    // A handle without a UiThread state, such as one already closed or not made by StartThread,
    // counts as ended.
    if (!state) return true;
    // Page code waits here for a window it opened to be made.
    const auto ended = [&state] { return state->ended.load(); };
    if (timeoutMs != kInfinite) return threadwait::WaitForOtherThread(ended, std::chrono::milliseconds(timeoutMs));
    // An infinite wait is carried out as repeated one-hour waits until the thread ends.
    while (!threadwait::WaitForOtherThread(ended, std::chrono::hours(1))) {
    }
    return true;
}

std::vector<std::pair<std::wstring, HWND>> UiThreadManager::Running() const {
    std::vector<std::pair<std::wstring, HWND>> running;
    std::lock_guard lock(m_lock);
    for (int i = 0; i < m_nCount; ++i) {
        // Threads that have ended, and entries without state, are left out.
        if (m_states[i] && !m_states[i]->ended) running.emplace_back(m_names[i], m_hWnds[i]);
    }
    return running;
}

int UiThreadManager::Run() {
    MSG msg{};
    // The message filter and PM_NOREMOVE only create the queue; no message is taken off it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the start-up thread gets its queue
    while (GetCount() > 0) {
        // The 50 ms poll means the loop checks the count at least that often, even if no
        // notification arrives.
        const int ended = WaitAnyEnded(kRunPollMs);
        if (ended >= 0) RemoveThread(ended);
    }
    return 0;
}
