// Waits for other threads, in one place, the page frames they are about, and the bounds of
// the threading rule.
//
// Native code calls a page function only on the page's own thread (a call from another
// thread is sent there). A page's script VM lives on one thread, so no other thread could
// ever wait on a lock around its calls: what stands for the script-call lock here is a count
// of the page frames on the calling thread's stack (PageCallFrame), which excludes no one.
// What it tells is that a thread inside page code must stay reachable: a thread that blocks
// there without serving what other threads send to its windows hangs every one of them that
// sends, and its own window with them. So:
// - every wait for another thread that page code can reach goes through WaitForOtherThread
//   (or Thread::Join, built on it): it serves the thread's sent messages meanwhile, sets the
//   thread's page frames aside for the wait (a send served meanwhile counts its own afresh),
//   and ends at its bound;
// - every other wait of the program (a worker waiting for its own queue, the program's end)
//   goes through the plain waits below, which refuse to run under a page frame: such a wait
//   is reported (the program logs it, the tests fail on it) and then made, since a join
//   cannot be skipped;
// - Sleep (Hooks.h) waits for time only, and never under a page frame (it is reported there
//   as a plain wait is);
// - work that itself waits seconds for the disk or for another thread's lock (a write of the
//   database, of a settings file) runs aside from a thread whose windows others call
//   (RunAside), which serves them meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "WinTypes.h"

// One native call of a page function on the calling thread, counted while it lives. Counted
// only on the page's own thread `vmThread` (the thread of its script VM): elsewhere
// onPageThread() is false and the call is not to be made here (it is sent to that thread).
// Calls nest.
class PageCallFrame {
public:
    explicit PageCallFrame(DWORD vmThread);
    ~PageCallFrame();
    PageCallFrame(const PageCallFrame&) = delete;
    PageCallFrame& operator=(const PageCallFrame&) = delete;

    bool onPageThread() const { return counted_; }
    // Whether page frames are on the calling thread's stack, not set aside for a wait.
    static bool AnyHere();
    // Runs `end` as the outermost page call now on the calling thread returns, or, where
    // none is counted (a load's or a timer's script), as the thread ends: what page code took
    // is let go even when it threw.
    static void AtOutermostEnd(std::function<void()> end);

private:
    const bool counted_;
};

// Sets the calling thread's page frames aside (none counts) while it lives, for a wait that
// serves the thread's windows; a page call served meanwhile counts its own frame and uncounts
// it. The waits here use it.
class PageFramesSetAside {
public:
    PageFramesSetAside();
    ~PageFramesSetAside();
    PageFramesSetAside(const PageFramesSetAside&) = delete;
    PageFramesSetAside& operator=(const PageFramesSetAside&) = delete;

private:
    const unsigned frames_;
};

namespace threadwait {

// The bounds of the threading rule, each with its one meaning: past it, the thread waited for
// counts as not answering, and the waiter gives up (or, where the wait cannot be skipped,
// goes on alone) and reports what that thread runs.
// A page call sent to another thread's window: a page function, a function value, a load.
inline constexpr std::chrono::seconds kPageCallBound{5};
// A window's end: the answer to the closer's send (its pages' finalizers run after it).
inline constexpr std::chrono::seconds kWindowEndBound{3};
// The program's end, from the exit asked to the process's end: the server's goodbye, then
// the main window's end.
inline constexpr std::chrono::seconds kExitBound{8};
// A window started on another thread, until it is made or its thread gave up.
inline constexpr std::chrono::seconds kWindowMadeBound{10};
// The database's table lock that another thread holds (its waits are taken up with the
// database's work).
inline constexpr std::chrono::seconds kTableLockBound{30};

// Waits until done() (another thread made it so) or `bound` passed, serving what is sent to
// the calling thread's windows meanwhile, its page frames set aside; false at the bound.
// done() is asked without any lock of this layer held.
bool WaitForOtherThread(const std::function<bool()>& done, std::chrono::milliseconds bound);
// One step of a poll for another thread whose condition the caller asks itself (a loop of
// tries, SQLite's busy handler): served as WaitForOtherThread is, for `step`.
void ServedPause(std::chrono::milliseconds step);
// The same step without serving, for a thread that holds the lock a served write would wait
// for (the database's table lock): nothing served could go on, so nothing is served, and
// the pause is not reported as a wait that should have been.
void UnservedPause(std::chrono::milliseconds step);

// Runs `work` and returns once it is over. On a thread that owns windows or runs page code, it
// runs on a thread of its own meanwhile, this one serving as WaitForOtherThread does without a
// bound: work that may wait seconds for the disk or for another thread's lock (a write of the
// database) holds none of this thread's windows. `work` must not need this thread to be the
// one it runs on (its locks, its thread-local state); what it throws is thrown here.
void RunAside(const std::function<void()>& work);

// A thread that page code may have to wait for: its Join waits as WaitForOtherThread does
// until the body has returned, then joins it, which takes a moment. Moved and assigned as a
// std::thread is.
class Thread {
public:
    Thread() = default;
    // Throws std::system_error when no thread can be made, as std::thread does.
    explicit Thread(std::function<void()> body);
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept = default;
    // Joins as Join does.
    ~Thread();

    bool joinable() const { return thread_.joinable(); }
    // False (not joined) when the body has not returned within `bound`, and at once on the
    // thread itself.
    bool Join(std::chrono::milliseconds bound = std::chrono::hours(24));
    // The body goes on alone, as the process ends.
    void Detach();

private:
    // Whether the body has returned, and the thread waiting in Join (0: none), which the
    // body's end wakes so that the join does not wait for its next look.
    struct Ending {
        std::atomic<bool> ended{false};
        std::atomic<DWORD> joiner{0};
    };
    std::shared_ptr<Ending> ending_;
    std::thread thread_;
};

// The plain waits: each is refused under a page frame (reported), then made.
void Join(std::thread& thread);
void Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
             const std::function<bool()>& ready);

// A sleep (Hooks.h) under a page frame is reported as the plain waits are, then made: it
// serves nothing, whether it waits for time or polls for what another thread does (page code
// pauses through ServedPause).
void CheckSleep();

// Where a refused wait is reported (the program's log; the tests make it a failure); standard
// error until set. Any thread. Returns the report set before.
using RefusedReport = void (*)(const std::wstring& what);
RefusedReport SetRefusedReport(RefusedReport report);

}  // namespace threadwait
