/*
 * Serves the monitor's serial personality on a pseudo-terminal from one thread. Serve polls the
 * line, gathers bytes in pending, and TakeFrames cuts them into frames for
 * SimMonitor::ReceiveSerial. Answer writes each reply and queues a Twice repeat in repeats_.
 * SendRepeats writes those repeats when due, also while Pause waits. AwaitTaken shares tickets
 * with Serve under takenLock_, and the destructor stops the loop through stop_.
 */
#include "SimMonitorPty.h"

#include <algorithm>

#include "SimMonitorSerial.h"

namespace {
constexpr DWORD kPollMs = 5;
}  // namespace

SimMonitorPty::SimMonitorPty(std::shared_ptr<SimMonitor> monitor, std::chrono::milliseconds replyDelay)
    : monitor_(std::move(monitor)), replyDelay_(replyDelay) {
    // No thread runs when the line did not open; Started() reports that.
    if (line_.IsOpen()) thread_ = std::thread([this] { Serve(); });
}

SimMonitorPty::~SimMonitorPty() {
    // Serve and Pause check stop_ on every pass, so the join waits at most about one read time-out
    // or one pause step.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool SimMonitorPty::AwaitTaken(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(takenLock_);
    // Serve copies asked_ before it reads. A ticket taken after that copy is only marked in a
    // later pass, after a read that began after this call.
    const std::uint64_t ticket = ++asked_;
    return taken_.wait_for(lock, timeout, [&] { return takenUpTo_ >= ticket; });
}

void SimMonitorPty::Serve() {
    std::vector<BYTE> pending;
    auto lastByte = std::chrono::steady_clock::now();
    while (!stop_) {
        std::uint64_t asked = 0;
        {
            std::lock_guard lock(takenLock_);
            asked = asked_;
        }
        BYTE chunk[64];
        const int got = line_.Read(chunk, sizeof(chunk), kPollMs);
        if (got > 0) {
            if (monitor_->State().echoBack) line_.Write(chunk, static_cast<std::size_t>(got));
            pending.insert(pending.end(), chunk, chunk + got);
            lastByte = std::chrono::steady_clock::now();
        } else if (got < 0) {
            pending.clear();  // the host closed the port: what it began is gone
            Pause(std::chrono::milliseconds(2));
        }
        // Quiet: this pass read nothing, and the last byte came at least one reply delay ago. With
        // 100 ms, a first empty read 102 ms after the last byte is quiet.
        TakeFrames(pending, got <= 0 && std::chrono::steady_clock::now() - lastByte >= replyDelay_.load());
        SendRepeats();
        // Nothing came after the tickets were asked, and nothing waits to be framed.
        if (got <= 0 && pending.empty() && repeats_.empty()) {
            std::lock_guard lock(takenLock_);
            // Marks the copied value, not the current asked_, for the reason given at the ticket.
            takenUpTo_ = asked;
            taken_.notify_all();
        }
    }
}

void SimMonitorPty::TakeFrames(std::vector<BYTE>& pending, bool quiet) {
    for (;;) {
        const std::size_t length = SimMonitorSerial::FrameLength(pending, quiet);
        // A length of 0 means the frame's length is not known yet; a shorter pending means more
        // bytes must come.
        if (length == 0 || pending.size() < length) return;
        const std::vector<BYTE> frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        Answer(frame, quiet);  // a frame the quiet ended has had its reply delay
    }
}

void SimMonitorPty::Answer(const std::vector<BYTE>& frame, bool delayed) {
    const SimMonitorAnswer answer = monitor_->ReceiveSerial(frame);
    // An empty answer is silence, so nothing is written and no repeat is queued.
    if (answer.bytes.empty()) return;
    // An answer for after the purge that has not yet had its delay waits for it here; if the face
    // stops meanwhile, the answer is dropped.
    if (answer.afterPurge && !delayed && !Pause(replyDelay_.load())) return;
    line_.Write(answer.bytes.data(), answer.bytes.size());
    if (!answer.twice) return;
    // Kept in the order they fall due, whatever their delays.
    const auto due = std::chrono::steady_clock::now() + answer.repeatAfter;
    // A repeat goes after every entry due at the same time or earlier, so repeats due together
    // keep the order they came in.
    const auto at = std::find_if(repeats_.begin(), repeats_.end(), [&](const auto& r) { return r.first > due; });
    repeats_.emplace(at, due, answer.bytes);
}

// Waits in 2 ms steps, so due repeats still go out during long reply delays.
bool SimMonitorPty::Pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        SendRepeats();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !stop_;
}

void SimMonitorPty::SendRepeats() {
    const auto now = std::chrono::steady_clock::now();
    while (!repeats_.empty() && repeats_.front().first <= now) {
        line_.Write(repeats_.front().second.data(), repeats_.front().second.size());
        repeats_.erase(repeats_.begin());
    }
}
