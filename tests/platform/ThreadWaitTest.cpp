#include "ThreadWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Hooks.h"
#include "TestWindow.h"
#include "Window.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int> g_refused{0};
void CountRefused(const std::wstring&) { ++g_refused; }

LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) return 7;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Under a page call, a wait for another thread serves what that thread sends meanwhile and
// is not refused; a plain wait is refused (reported) and still made.
TEST(ThreadWaitTest, UnderAPageCallOnlyTheWaitThatServesTheThreadsWindowsGoesUnreported) {
    const HWND hwnd = MakeTestWindow(L"QuorvThreadWaitTest", CountingProc);
    ASSERT_NE(hwnd, nullptr);
    const threadwait::RefusedReport before = threadwait::SetRefusedReport(CountRefused);
    {
        const PageCallFrame frame(GetCurrentThreadId());
        ASSERT_TRUE(frame.onPageThread());
        std::atomic<LRESULT> answer{0};
        std::thread sender([&] { answer = SendMessageW(hwnd, WM_USER, 0, 0); });
        EXPECT_TRUE(threadwait::WaitForOtherThread([&] { return answer.load() == 7; }, 60s));
        EXPECT_TRUE(PageCallFrame::AnyHere());  // counted again after the wait
        threadwait::Join(sender);  // over already, but a plain wait all the same
    }
    threadwait::SetRefusedReport(before);
    EXPECT_EQ(g_refused, 1);
    DestroyWindow(hwnd);
}

// A poll of sleeps under a page call, for a flag another thread sets, is reported; a served
// pause is not.
TEST(ThreadWaitTest, ASleepUnderAPageCallIsReported) {
    g_refused = 0;
    const threadwait::RefusedReport before = threadwait::SetRefusedReport(CountRefused);
    std::atomic<bool> set{false};
    std::thread setter([&] { set = true; });
    {
        const PageCallFrame frame(GetCurrentThreadId());
        threadwait::ServedPause(1ms);
        do {
            Sleep(1);
        } while (!set);
    }
    setter.join();
    threadwait::SetRefusedReport(before);
    EXPECT_GE(g_refused, 1);
    g_refused = 0;
}

// ---- the lint: raw waits in the program's folders ------------------------------------------

namespace fs = std::filesystem;

// What blocks until another thread acts, as the code of a line spells it without blanks: a join
// (through a pointer too), a condition's or an atomic's wait, a future (its get() and wait()
// are how one is read), a semaphore, a latch or barrier, a sleep.
constexpr const char* kRawWaits[] = {
    ".join()", "->join()", "pthread_join(", "std::jthread", ".wait(", "->wait(", ".wait_for(", "->wait_for(",
    ".wait_until(", "->wait_until(", "pthread_cond_wait(", "pthread_cond_timedwait(", "std::future",
    "std::shared_future", "std::async", "get_future(", "std::packaged_task", "semaphore", "sem_wait(",
    "sem_timedwait(", ".acquire(", "->acquire(", "try_acquire_for(", "try_acquire_until(", "std::latch",
    "std::barrier", "arrive_and_wait(", "sleep_for(", "sleep_until(", "sleep("};

// The files whose raw waits are not for page code, each with why; every other file of the
// program waits for other threads only through ThreadWait.h.
const std::map<std::string, const char*> kNotForPageCode = {
    {"platform/ThreadWait.cpp", "the one helper itself"},
    {"platform/Window.cpp", "the message loop's and a send's waits, which serve the thread's windows"},
    {"platform/Hooks.cpp", "sleeps, which wait for time with the page frames set aside, and a child process's poll"},
    {"platform/TerminationWait.cpp", "the main thread of a program that only waits to be told to end"},
    {"platform/UsbDevices.cpp", "the device watcher's own thread, which posts and never sends, so its join is a moment"},
    {"uiengine/LineOutput.cpp", "the line writer's own thread, and a bounded flush as the process ends at once"},
    {"vendorlib/VepLibrary.cpp", "the monitor library's own job thread, joined on the device-read thread"},
};

// Files whose Sleep in a loop waits for time, not for another thread, each with why; every
// other poll of the program for what another thread does waits through ThreadWait.h.
const std::map<std::string, const char*> kTimeOnlySleeps = {
    {"ui/UserOpPopGraph.cpp", "a pause between a chart's items, which leaves the processor to others"},
    {"health/HealthResourcesWatch.cpp", "the element watch's pace between its passes and items, on its own thread"},
    {"health/HealthResourcesUpdate.cpp", "a pause between a batch's items"},
    {"alerts/UserOperation.cpp", "the use monitor's pace between its samples, on its own thread"},
    {"alerts/UserOperationAppType.cpp", "a pause between a reply's items"},
    {"modules/stridex-4473/PedoDevice.cpp", "a pause before the device is asked again"},
};

// The code of `line` without blanks (what follows // is left out).
std::string Code(const std::string& line) {
    std::string code = line.substr(0, line.find("//"));
    std::erase_if(code, [](unsigned char c) { return std::isspace(c) != 0; });
    return code;
}

// The raw wait the code of `line` makes, or null.
const char* RawWait(const std::string& line) {
    const std::string code = Code(line);
    for (const char* wait : kRawWaits) {
        if (code.find(wait) != std::string::npos) return wait;
    }
    return nullptr;
}

// Whether `code` holds `call` as a name of its own (not the end of a longer one).
bool Calls(const std::string& code, const std::string& call) {
    for (auto at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
        if (at == 0 || (std::isalnum(static_cast<unsigned char>(code[at - 1])) == 0 && code[at - 1] != '_'))
            return true;
    }
    return false;
}

bool IsLoopHeader(const std::string& code) {
    if (code.starts_with("}while(")) return false;  // the end of a do loop
    return Calls(code, "for(") || Calls(code, "while(") || code.starts_with("do{") || code == "do";
}

// The lines whose code calls Sleep in a loop's body or header: a poll whose step is a sleep.
// Braces are followed, so a body of many lines counts, and a loop without braces counts its
// next statement.
std::vector<int> SleepsInLoops(std::istream& in) {
    std::vector<bool> blocks;  // each open brace: whether a loop's header opened it
    bool header = false;       // a loop's header whose body has not begun
    std::vector<int> found;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const std::string code = Code(line);
        header = header || IsLoopHeader(code);
        const bool inLoop = header || std::find(blocks.begin(), blocks.end(), true) != blocks.end();
        if (inLoop && Calls(code, "Sleep(")) found.push_back(n);
        int parens = 0;
        for (const char c : code) {
            parens += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (c == '{') blocks.push_back(std::exchange(header, false));
            if (c == '}' && !blocks.empty()) blocks.pop_back();
            if (c == ';' && parens == 0) header = false;
        }
    }
    return found;
}

// What the lint finds in `file` (a path below the source folder) read from `in`.
std::vector<std::string> Findings(const std::string& file, std::istream& in) {
    std::vector<std::string> found;
    if (kNotForPageCode.contains(file)) return found;
    std::stringstream text;
    text << in.rdbuf();
    std::string line;
    for (int n = 1; std::getline(text, line); ++n) {
        if (const char* wait = RawWait(line)) found.push_back(file + ":" + std::to_string(n) + ": " + wait);
    }
    if (kTimeOnlySleeps.contains(file)) return found;
    text.clear();
    text.seekg(0);
    for (const int n : SleepsInLoops(text)) found.push_back(file + ":" + std::to_string(n) + ": Sleep( in a loop");
    return found;
}

// Every folder of the program: each top-level folder the build enters but the tests' and the
// benchmarks'.
std::vector<std::string> ProgramFolders() {
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(QUORV_SOURCE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name != "tests" && name != "bench" && fs::exists(entry.path() / "CMakeLists.txt")) folders.push_back(name);
    }
    return folders;
}

bool IsSource(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".c" || ext == ".cc" || ext == ".hpp";
}

// The program waits for other threads only through ThreadWait.h, where a wait made under a
// page call is either served or refused: none blocks past it unseen.
TEST(ThreadWaitTest, TheProgramWaitsForOtherThreadsOnlyThroughTheOneHelper) {
    std::vector<std::string> found;
    const fs::path root(QUORV_SOURCE_DIR);
    for (const std::string& folder : ProgramFolders()) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string file = entry.path().lexically_relative(root).generic_string();
            if (!IsSource(entry.path())) continue;
            std::ifstream in(entry.path());
            for (std::string& f : Findings(file, in)) found.push_back(std::move(f));
        }
    }
    EXPECT_TRUE(found.empty()) << found.front() << " (" << found.size() << " in all)";
}

// A poll for what another thread does, made of sleeps, is found in any folder of the program.
TEST(ThreadWaitTest, TheLintSeesASleepPollForAnotherThread) {
    const std::string polls =
        "void WaitSent() {\n    while (!g_sent)\n        Sleep(10);\n}\n"
        "void WaitAnswer() {\n    for (;;) {\n        if (g_answered.load()) return;\n        Sleep(10);\n    }\n}\n";
    for (const char* file : {"comm/SentPoll.cpp", "vendorlib/SentPoll.cpp"}) {
        std::istringstream in(polls);
        EXPECT_EQ(Findings(file, in).size(), 2u) << file;
    }
    std::istringstream once("void Pause() {\n    for (int i = 0; i < 3; ++i) Step(i);\n    Sleep(500);\n}\n");
    EXPECT_TRUE(Findings("comm/Pause.cpp", once).empty());
}

// The lint reads every folder of the program and knows every kind of blocking wait.
TEST(ThreadWaitTest, TheLintSeesEveryWaitKindInEveryFolder) {
    for (const char* line : {"cv_.wait (lock);", "worker->join();", "pthread_join(id, nullptr);", "std::jthread t(f);",
                             "auto r = std::async(f).get();", "auto f = done.get_future(); f.get();",
                             "std::binary_semaphore s{0};", "s.acquire();", "sem_wait(&s);", "gate.arrive_and_wait();",
                             "std::this_thread::sleep_for(1s);", "usleep(10);", "pthread_cond_wait(&c, &m);"}) {
        EXPECT_NE(RawWait(line), nullptr) << line;
    }
    EXPECT_EQ(RawWait("ok = Join(thread);  // no .join() here"), nullptr);
    const std::vector<std::string> folders = ProgramFolders();
    for (const char* folder : {"core", "records", "comm", "ui", "health", "alerts", "uiengine", "platform", "modules",
                               "vendorlib"}) {
        EXPECT_NE(std::find(folders.begin(), folders.end(), folder), folders.end()) << folder;
    }
}

}  // namespace
