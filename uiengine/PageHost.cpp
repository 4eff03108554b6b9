/*
 * Routes native calls of page functions and element methods to what the element's document offers:
 * a test's handler registered for that document, else the document's scripts. Lookup reads the
 * document under the engine mutex. A call made on a thread other than its window's is sent to that
 * thread, where it re-enters CallPage, so the work always runs on the window's thread. While
 * recording is on, each call that runs there is appended to the engine's call log with the next
 * sequence number, and waiters on callsChanged are woken. The PageHost test methods register
 * handlers and read or wait on that log.
 */
#include "PageCalls.h"

#include <algorithm>
#include <span>

#include "EngineTest.h"
#include "Text.h"
#include "ThreadWait.h"
#include "Window.h"
#include "internal/DocumentScript.h"
#include "internal/ScriptHeap.h"
#include "internal/ScriptOutput.h"
#include "internal/State.h"
#include "internal/ThreadCall.h"

using namespace uie::detail;
namespace test = uie::test;
using uie::value;

namespace {

// What a call reaches in the element's document.
struct Callee {
    // Set when a test's handler matches. It takes precedence, and script is then left empty.
    test::PageFunction fn;                   // a test's handler
    std::shared_ptr<DocumentScript> script;  // else the document's scripts, which may have it
    std::wstring elementId;
    // Stays 0 when the element handle could not be resolved.
    DWORD thread = 0;  // where the call runs: the thread of the document's window
};

// Fills in the call's document and finds what it reaches; empty when the element is gone.
Callee Lookup(HELEMENT he, bool method, test::PageCall& call) {
    Callee found;
    Engine& e = E();
    std::lock_guard lock(e.mutex);
    auto node = Resolve(e, he);
    // A stale handle leaves call.hwnd null. CallPage takes that as no document: nothing runs and
    // nothing is reported.
    if (!node) return found;
    const Document& doc = *node->doc;
    if (const std::wstring* id = node->Attr("id")) found.elementId = *id;
    call.hwnd = doc.hwnd;
    found.thread = doc.thread;
    call.root = ToHandle(*doc.root);
    call.uri = doc.uri;
    if (method) {
        // Methods are keyed by element id and name, so elements of one document that share an id
        // share their methods. An element without an id never matches, and a missing method does
        // not fall through to the scripts.
        auto it = doc.methods.find(std::pair<std::wstring, std::string>(found.elementId, call.name));
        if (it != doc.methods.end() && !found.elementId.empty()) found.fn = it->second;
    } else if (auto it = doc.functions.find(call.name); it != doc.functions.end()) {
        found.fn = it->second;
    } else {
        // Null for a page without scripts, which ends in the no-such-function report.
        found.script = doc.script;
    }
    return found;
}

// False when the function threw: that fails the call, as a script exception would.
bool Run(const test::PageFunction& fn, const test::PageCall& call, value& r) {
    // Only ScriptError is turned into a failed call; any other exception leaves this function.
    try {
        r = fn(call);
        return true;
    } catch (const uie::ScriptError& err) {
        // Raised on the window's VM so that LastScriptError and its error count see it. With no
        // window, call.vm is null and the raise does nothing.
        uie::RaiseScriptError(call.vm, err.text());
        r = value();
        return false;
    }
}

void RecordCall(const test::PageCall& call, std::span<const value> args, const Callee& callee, bool method, bool ok,
                const value& r) {
    Engine& e = E();
    // Read once without the lock to skip locking while nothing records, then again under the lock
    // before writing.
    if (!e.recording) return;  // as the program runs: no lock taken for nothing
    {
        std::lock_guard lock(e.mutex);
        if (!e.recording) return;
        // Numbers continue from lastSeq, which Reset does not touch, so they keep rising across
        // resets.
        e.calls.push_back(test::PageCallRecord{++e.lastSeq, GetCurrentThreadId(), call.hwnd, call.uri,
                                               callee.elementId, call.name, {args.begin(), args.end()}, method,
                                               ok, r});
    }
    // Notified after the lock is released, so WaitForCall can take the lock at once.
    e.callsChanged.notify_all();
}

BOOL CallPage(HELEMENT he, const char* name, const VALUE* argv, UINT argc, VALUE* result, bool method);

// The call, run on the thread of the document's window; reported when that thread does not
// answer in time.
BOOL CallOnWindowThread(const test::PageCall& call, std::span<const value> args, VALUE* result, bool method) {
    struct Answer {
        BOOL ok = FALSE;
        value r;
    };
    // Held by the job as well as here, so the job's writes have a live target whichever side
    // finishes first.
    auto answer = std::make_shared<Answer>();
    // The arguments are copied because the caller's span need not outlive this call. On the
    // window's thread the job's CallPage passes the owner check and runs the call there, recording
    // it itself.
    auto job = [he = call.element, name = call.name, copied = std::vector<value>(args.begin(), args.end()), method,
                answer] {
        answer->ok = CallPage(he, name.c_str(), copied.data(), static_cast<UINT>(copied.size()), &answer->r, method);
    };
    switch (RunOnWindowThread(call.hwnd, std::move(job))) {
        case Reached::Ran:
            // The result is taken only when the job ran; every other outcome leaves the value
            // CallPage cleared.
            if (result != nullptr) *result = std::move(answer->r);
            return answer->ok;
        case Reached::NotServing: break;  // reported once
        case Reached::TimedOut: {
            // Names the page code that keeps the window's thread busy, if any.
            const std::wstring running = uie::RunningScript(call.hwnd);
            ReportScriptError(call.hwnd, PageLabel(call.uri) + text::FromUtf8(call.name) + L": given up after " +
                                             std::to_wstring(CrossThreadBound().count()) +
                                             L" ms, its window's thread runs " +
                                             (running.empty() ? L"no page code" : running));
            return FALSE;
        }
        case Reached::Gone: break;
    }
    return FALSE;
}

BOOL CallPage(HELEMENT he, const char* name, const VALUE* argv, UINT argc, VALUE* result, bool method) {
    // Cleared first, so every failure path hands back an empty value.
    if (result != nullptr) *result = value();
    // A null argv is accepted only with argc 0, which makes an empty span.
    if (name == nullptr || (argv == nullptr && argc != 0)) return FALSE;
    const std::span<const value> args(argv, argc);
    test::PageCall call{nullptr, nullptr, he, nullptr, {}, name, {}};
    const Callee callee = Lookup(he, method, call);
    // A gone element leaves hwnd null. Owner is then 0, so the call stays on this thread, runs
    // nothing and is recorded as failed without a report.
    const DWORD owner = call.hwnd != nullptr ? callee.thread : 0;
    // Only the run on the window's thread records this call, so returning here keeps it from being
    // logged twice.
    if (owner != 0 && owner != GetCurrentThreadId()) return CallOnWindowThread(call, args, result, method);
    value r;
    bool ok = false;
    // A page frame (ThreadWait.h), counted here on the page's own thread.
    const PageCallFrame frame(owner);
    if (!frame.onPageThread()) {
        if (call.hwnd != nullptr) ReportScriptError(call.hwnd, PageLabel(call.uri) + text::FromUtf8(call.name) +
                                                                   L": page code runs only on its window's thread");
    } else if (callee.fn) {
        // What the handler gets; a page's script reads the arguments where they are.
        call.vm = call.hwnd != nullptr ? SciterGetVM(call.hwnd) : nullptr;
        call.args.assign(args.begin(), args.end());
        // While the handler runs, a reload asked for this window waits until the handler returns,
        // as it would for script code.
        const HoldWindowEnds held;  // a handler plays page code
        ok = Run(callee.fn, call, r);
    } else if (callee.script) {
        // Only the Done outcome counts as success.
        ok = callee.script->Call(call.name, args, r) == DocumentScript::Outcome::Done;
    } else if (call.hwnd != nullptr) {
        // No script object of an element has methods here, and a page without scripts has no functions.
        ReportScriptError(call.hwnd, PageLabel(call.uri) + text::FromUtf8(call.name) +
                                         (method ? L": no such method" : L": no such function"));
    }
    // Recorded whatever the outcome, failed lookups and refused threads included.
    RecordCall(call, args, callee, method, ok, r);
    if (result != nullptr) *result = std::move(r);
    return ok ? TRUE : FALSE;
}

bool EndsWith(std::wstring_view s, std::wstring_view suffix) {
    // An empty suffix matches every string.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Every document shown now, frames included.
template <typename F>
void ForEachDocument(Engine& e, F&& fn) {
    for (auto& [hwnd, w] : e.windows) {
        if (!w.doc) continue;
        std::vector<Document*> docs{w.doc.get()};
        // Indexed rather than iterated because push_back may reallocate. Frames are appended as
        // each document is visited, so the walk is breadth-first: root R with frames A and B,
        // where A holds C, visits R, A, B, C.
        for (std::size_t i = 0; i < docs.size(); ++i) {
            for (const auto& f : docs[i]->frames) docs.push_back(f.get());
            fn(*docs[i]);
        }
    }
}

void Prepare(PreparedFunction p) {
    Engine& e = E();
    std::lock_guard lock(e.mutex);
    ForEachDocument(e, [&p](Document& d) {
        if (!EndsWith(d.uri, p.uriSuffix)) return;
        if (p.elementId.empty()) {
            // An empty element id makes a page function; otherwise it becomes a method of elements
            // with that id. An entry with the same key is replaced.
            d.functions[p.name] = p.fn;
        } else {
            d.methods[{p.elementId, p.name}] = p.fn;
        }
    });
    // Reset clears this list but leaves the entries already placed in documents.
    e.prepared.push_back(std::move(p));
}

}  // namespace

BOOL SciterCallScriptingFunction(HELEMENT he, const char* name, const VALUE* argv, UINT argc, VALUE* result) {
    return CallPage(he, name, argv, argc, result, false);
}

BOOL SciterCallScriptingMethod(HELEMENT he, const char* name, const VALUE* argv, UINT argc, VALUE* result) {
    return CallPage(he, name, argv, argc, result, true);
}

namespace uie::test {

bool PageHost::Register(HELEMENT he, std::string name, PageFunction fn) {
    Engine& e = E();
    std::lock_guard lock(e.mutex);
    auto node = Resolve(e, he);
    if (!node) return false;
    // Goes to the element's own document, which may be a frame. A later registration of the same
    // name replaces it.
    node->doc->functions[std::move(name)] = std::move(fn);
    return true;
}

bool PageHost::Register(HWND hwnd, std::string name, PageFunction fn) {
    Engine& e = E();
    std::lock_guard lock(e.mutex);
    WindowRec* w = Window(e, hwnd);
    // Only the window's top document gets it, not its frames.
    if (w == nullptr || !w->doc) return false;
    w->doc->functions[std::move(name)] = std::move(fn);
    return true;
}

void PageHost::RegisterForPage(std::wstring uriSuffix, std::string name, PageFunction fn) {
    Prepare(PreparedFunction{std::move(uriSuffix), {}, std::move(name), std::move(fn)});
}

bool PageHost::RegisterMethod(HELEMENT he, std::string name, PageFunction fn) {
    Engine& e = E();
    std::lock_guard lock(e.mutex);
    auto node = Resolve(e, he);
    const std::wstring* id = node ? node->Attr("id") : nullptr;
    // An element with no id, or an empty one, cannot carry methods, since methods are keyed by id.
    if (id == nullptr || id->empty()) return false;
    node->doc->methods[{*id, std::move(name)}] = std::move(fn);
    return true;
}

void PageHost::RegisterMethodForPage(std::wstring uriSuffix, std::wstring elementId, std::string name,
                                     PageFunction fn) {
    // Dropped here because Prepare would turn an empty id into a page function.
    if (elementId.empty()) return;
    Prepare(PreparedFunction{std::move(uriSuffix), std::move(elementId), std::move(name), std::move(fn)});
}

std::vector<PageCallRecord> PageHost::Calls() {
    Engine& e = E();
    std::lock_guard lock(e.mutex);
    return e.calls;
}

std::optional<PageCallRecord> PageHost::WaitForCall(std::string_view name, std::chrono::milliseconds timeout,
                                                    std::uint64_t afterSeq) {
    Engine& e = E();
    std::unique_lock lock(e.mutex);
    std::optional<PageCallRecord> found;
    // The predicate runs under the lock on each wake and takes the earliest record after afterSeq
    // with that name. Passing LastSeq() taken before an action therefore waits only for calls made
    // since then. The result is empty if the time runs out.
    threadwait::WaitFor(e.callsChanged, lock, timeout, [&] {
        auto it = std::find_if(e.calls.begin(), e.calls.end(),
                               [&](const PageCallRecord& c) { return c.seq > afterSeq && c.name == name; });
        if (it != e.calls.end()) found = *it;
        return found.has_value();
    });
    return found;
}

std::uint64_t PageHost::LastSeq() {
    Engine& e = E();
    std::lock_guard lock(e.mutex);
    return e.lastSeq;
}

void PageHost::Reset() {
    Engine& e = E();
    std::lock_guard lock(e.mutex);
    // lastSeq is kept, so a sequence number taken before a reset still orders later calls.
    e.prepared.clear();
    e.calls.clear();
}

}  // namespace uie::test
