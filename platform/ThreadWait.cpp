#include "ThreadWait.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "Window.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page frames on the calling thread's stack that are not set aside. Only the thread
// itself ever reads or writes it.
thread_local unsigned t_pageFrames = 0;
// What runs as each outermost page call returns, one list per outermost call: a call served
// inside a wait is outermost too and keeps its own list.
thread_local std::vector<std::vector<std::function<void()>>> t_callEnds;

// What runs as the thread ends.
struct ThreadEnds {
    ~ThreadEnds() {
        for (const auto& end : ends) end();
    }
    std::vector<std::function<void()>> ends;
};
thread_local ThreadEnds t_threadEnds;

// How often a wait for another thread asks whether it is over, between the sends it serves.
constexpr auto kPoll = std::chrono::milliseconds(2);

std::atomic<threadwait::RefusedReport> g_report{nullptr};

void ReportRefused(const char* kind) {
    std::wstring what = L"a plain ";
    for (const char* c = kind; *c != '\0'; ++c) what += static_cast<wchar_t>(*c);
    what += L" under a page call, where only a wait that serves the thread's windows may wait for another thread";
    if (const threadwait::RefusedReport report = g_report.load()) {
        report(what);
        return;
    }
    std::fprintf(stderr, "%ls\n", what.c_str());
}

void CheckPlain(const char* kind) {
    if (PageCallFrame::AnyHere()) ReportRefused(kind);
}

}  // namespace

namespace {

bool CountFrame(DWORD vmThread) {
    if (vmThread == 0 || vmThread != GetCurrentThreadId()) return false;
    if (t_pageFrames++ == 0) t_callEnds.emplace_back();
    return true;
}

void RunCallEnds() {
    if (t_callEnds.empty()) return;
    std::vector<std::function<void()>> ends = std::move(t_callEnds.back());
    t_callEnds.pop_back();
    for (const auto& end : ends) end();
}

}  // namespace

PageCallFrame::PageCallFrame(DWORD vmThread) : counted_(CountFrame(vmThread)) {}

PageCallFrame::~PageCallFrame() {
    if (counted_ && t_pageFrames > 0 && --t_pageFrames == 0) RunCallEnds();
}

bool PageCallFrame::AnyHere() { return t_pageFrames > 0; }

void PageCallFrame::AtOutermostEnd(std::function<void()> end) {
    auto& ends = t_pageFrames > 0 && !t_callEnds.empty() ? t_callEnds.back() : t_threadEnds.ends;
    ends.push_back(std::move(end));
}

PageFramesSetAside::PageFramesSetAside() : frames_(std::exchange(t_pageFrames, 0)) {}

// A page call served meanwhile has uncounted its own frame.
PageFramesSetAside::~PageFramesSetAside() { t_pageFrames = frames_; }

namespace threadwait {

bool WaitForOtherThread(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const PageFramesSetAside aside;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (done()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        ServeSentUntil(std::min(deadline, now + kPoll));
    }
}

void ServedPause(std::chrono::milliseconds step) {
    WaitForOtherThread([] { return false; }, step);
}

void UnservedPause(std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }

void RunAside(const std::function<void()>& work) {
    if (!PageCallFrame::AnyHere() && !CallingThreadOwnsWindows()) {
        work();
        return;
    }
    std::exception_ptr thrown;
    std::optional<Thread> aside;
    try {
        aside.emplace([&work, &thrown] {
            try {
                work();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
    } catch (const std::system_error&) {  // no thread to spare: the work runs here
        work();
        return;
    }
    aside->Join();
    if (thrown) std::rethrow_exception(thrown);
}

Thread::Thread(std::function<void()> body) : ending_(std::make_shared<Ending>()) {
    thread_ = std::thread([ending = ending_, body = std::move(body)] {
        body();
        ending->ended = true;
        if (const DWORD joiner = ending->joiner) WakeServedWait(joiner);
    });
}

Thread::~Thread() { Join(); }

void Thread::Detach() {
    if (thread_.joinable()) thread_.detach();
}

bool Thread::Join(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return true;
    if (thread_.get_id() == std::this_thread::get_id()) return false;  // it cannot wait for itself
    const std::shared_ptr<Ending> ending = ending_;
    ending->joiner = GetCurrentThreadId();
    if (!WaitForOtherThread([&ending] { return ending->ended.load(); }, bound)) {
        ending->joiner = 0;  // the body may end after this thread, or the program, has
        return false;
    }
    thread_.join();
    return true;
}

void Join(std::thread& thread) {
    if (!thread.joinable()) return;
    CheckPlain("join");
    thread.join();
}

void Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
    CheckPlain("wait");
    cv.wait(lock, ready);
}

bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
             const std::function<bool()>& ready) {
    CheckPlain("wait");
    return cv.wait_for(lock, timeout, ready);
}

void CheckSleep() { CheckPlain("sleep"); }

RefusedReport SetRefusedReport(RefusedReport report) { return g_report.exchange(report); }

}  // namespace threadwait
