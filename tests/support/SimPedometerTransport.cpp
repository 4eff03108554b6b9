/*
 * Plays the HID transport with a SimPedometer behind it, on a simulated millisecond clock. Write
 * hands the report, without its id byte, to the device and queues any reply with a due time. Read
 * hands out the oldest reply once the clock reaches its due time, moving the clock on by the
 * read's own time-out when no reply is due within it. Enumerate and Open see the device only while
 * it is plugged, plus an optional decoy that accepts writes and never answers. All state is under
 * lock_, and counters record searches, opens and closes for tests.
 */
#include "SimPedometerTransport.h"

#include <algorithm>
#include <cstdint>

namespace {

// Clock readings compared by their difference, as ticks are.
bool Later(DWORD a, DWORD b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

SimPedometerTransport::SimPedometerTransport(std::shared_ptr<SimPedometer> device) : device_(std::move(device)) {}

void SimPedometerTransport::SetDecoy(bool present) {
    std::lock_guard guard(lock_);
    decoy_ = present;
}

void SimPedometerTransport::SetReportLengths(std::size_t input, std::size_t output) {
    std::lock_guard guard(lock_);
    inputLength_ = input;
    outputLength_ = output;
}

void SimPedometerTransport::SetOpenFails(bool fails) {
    std::lock_guard guard(lock_);
    openFails_ = fails;
}

void SimPedometerTransport::SetWriteTime(DWORD ms) {
    std::lock_guard guard(lock_);
    writeTime_ = ms;
}

int SimPedometerTransport::Searches() const {
    std::lock_guard guard(lock_);
    return searches_;
}

int SimPedometerTransport::Opens() const {
    std::lock_guard guard(lock_);
    return opens_;
}

int SimPedometerTransport::Closes() const {
    std::lock_guard guard(lock_);
    return closes_;
}

int SimPedometerTransport::OpenHandles() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(open_.size());
}

std::vector<std::string> SimPedometerTransport::OpenedPaths() const {
    std::lock_guard guard(lock_);
    return openedPaths_;
}

DWORD SimPedometerTransport::Elapsed() const {
    std::lock_guard guard(lock_);
    return now_;
}

void SimPedometerTransport::Advance(DWORD ms) {
    std::lock_guard guard(lock_);
    now_ += ms;
}

// The decoy is listed first, so a caller has to check the product id. Lengths are read at each
// search, so SetReportLengths applies from the next one.
std::vector<HidDeviceInfo> SimPedometerTransport::Enumerate() {
    std::lock_guard guard(lock_);
    ++searches_;
    std::vector<HidDeviceInfo> devices;
    if (decoy_) devices.push_back({kDecoyPath, kVendorId, kDecoyProductId, inputLength_, outputLength_});
    if (device_->Plugged()) devices.push_back({kDevicePath, kVendorId, kProductId, inputLength_, outputLength_});
    return devices;
}

// Handles count up from 1 and are never reused; a failed open changes no counter.
HidHandle SimPedometerTransport::Open(const std::string& path) {
    std::lock_guard guard(lock_);
    const bool present = (path == kDevicePath && device_->Plugged()) || (path == kDecoyPath && decoy_);
    if (!present || openFails_) return kNoHidHandle;
    ++opens_;
    openedPaths_.push_back(path);
    open_[nextHandle_] = path;
    return nextHandle_++;
}

HidIoResult SimPedometerTransport::Read(HidHandle handle, BYTE* report, std::size_t size, DWORD milliseconds) {
    std::lock_guard guard(lock_);
    const auto it = open_.find(handle);
    // A bad handle or buffer returns the empty result at once, without moving the clock; so does a
    // read on the device after it was unplugged.
    if (it == open_.end() || report == nullptr || size == 0) return {};
    if (it->second == kDevicePath && !device_->Plugged()) return {};
    // When no reply is due within the wait, the clock jumps by the whole time-out and the read
    // reports it at once. The decoy's reads always end this way.
    if (it->second != kDevicePath || replies_.empty() || Later(replies_.front().due, now_ + milliseconds)) {
        now_ += milliseconds;
        return {HidStatus::TimedOut, 0};
    }
    // The read fills the input report length, capped at the caller's buffer. Byte 0 stays zero as
    // the report id and the reply follows it: a 9-byte buffer with input length 9 gets id 0 and
    // all eight reply bytes.
    const std::size_t bytes = std::min(size, inputLength_);
    if (bytes < 1) return {};
    const Pending next = replies_.front();
    replies_.pop_front();
    // The clock moves to the reply's due time only if that time lies ahead; a reply already due
    // leaves the clock where it is.
    if (Later(next.due, now_)) now_ = next.due;
    std::fill(report, report + size, BYTE{0});
    std::copy_n(next.reply.begin(), std::min(bytes - 1, next.reply.size()), report + 1);
    return {HidStatus::Ok, bytes};
}

HidIoResult SimPedometerTransport::Write(HidHandle handle, const BYTE* report, std::size_t size, DWORD milliseconds) {
    std::lock_guard guard(lock_);
    const auto it = open_.find(handle);
    // A write must be exactly the output report length; the decoy accepts any such write without
    // answering and without using the clock.
    if (it == open_.end() || report == nullptr || size != outputLength_) return {};
    if (it->second == kDecoyPath) return {HidStatus::Ok, size};
    if (!device_->Plugged()) return {};
    // A write takes writeTime_ on the clock but never more than its own wait. With writeTime 500
    // and a 200 ms wait, the clock moves 200, the write times out and the device never sees the
    // request.
    const DWORD taken = std::min(writeTime_, milliseconds);
    now_ += taken;
    if (taken < writeTime_) return {HidStatus::TimedOut, 0};
    SimReport request{};
    std::copy_n(report + 1, std::min(size - 1, request.size()), request.begin());
    const SimAnswer answer = device_->Receive(request);
    // IoError fails the write, while Silent succeeds and queues no reply.
    if (answer.link == SimAnswer::Link::IoError) return {};
    if (answer.link == SimAnswer::Link::Reply) {
        // A device busy with an earlier reply answers after it, and takes its time once free.
        const DWORD freeAt = !replies_.empty() && Later(replies_.back().due, now_) ? replies_.back().due : now_;
        DWORD due = freeAt + answer.busyMs;
        if (Later(now_ + answer.delayMs, due)) due = now_ + answer.delayMs;
        replies_.push_back({due, answer.reply});
    }
    return {HidStatus::Ok, size};
}

void SimPedometerTransport::Close(HidHandle handle) {
    std::lock_guard guard(lock_);
    // Closing an unknown or already closed handle is ignored and not counted; queued replies stay
    // for whichever handle reads next.
    if (open_.erase(handle) > 0) ++closes_;
}
