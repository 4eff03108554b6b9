/*
 * Serves a SimPedometer through a pseudo-terminal, which a fake sysfs and dev tree present as a
 * hidraw node. The constructor opens the terminal, writes the tree and starts Serve on its own
 * thread; the destructor sets stop_ and joins that thread before closing both ends. Serve reads
 * 9-byte writes from the master, drops the leading report-id byte and hands each 8-byte request to
 * Answer. Answer schedules the device's reply in replies_, and SendDue writes the replies whose
 * time has come, in order.
 */
#include "SimPedometerPty.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReportLength = 9;  // id byte and 8 data bytes

// A vendor-defined device with one 8-byte input and one 8-byte output report, no report ids.
const std::vector<unsigned char> kReportDescriptor = {
    0x06, 0x00, 0xFF,  // usage page (vendor defined)
    0x09, 0x01,        // usage
    0xA1, 0x01,        // collection (application)
    0x15, 0x00,        // logical minimum 0
    0x26, 0xFF, 0x00,  // logical maximum 255
    0x75, 0x08,        // report size 8
    0x95, 0x08,        // report count 8
    0x09, 0x01, 0x81, 0x02,  // input (data, variable, absolute)
    0x09, 0x01, 0x91, 0x02,  // output (data, variable, absolute)
    0xC0,              // end collection
};

}  // namespace

// If the terminal cannot be opened, no tree is made and no thread starts; the destructor then only
// closes what was opened.
SimPedometerPty::SimPedometerPty(std::shared_ptr<SimPedometer> device, const std::filesystem::path& root)
    : device_(std::move(device)), root_(root) {
    if (!OpenTerminal()) return;
    PrepareTree();
    thread_ = std::thread([this] { Serve(); });
}

// Serve checks stop_ at least every 20 ms, its longest poll wait, so the join returns soon; the
// descriptors are closed only after the thread has stopped using them.
SimPedometerPty::~SimPedometerPty() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool SimPedometerPty::OpenTerminal() {
    // Any failing step returns false and leaves the descriptors already opened for the destructor
    // to close.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    char name[128];
    if (ptsname_r(master_, name, sizeof(name)) != 0) return false;
    terminal_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return false;
    termios mode{};
    if (tcgetattr(slave_, &mode) != 0) return false;
    cfmakeraw(&mode);  // every byte passes as it is, none is echoed
    return tcsetattr(slave_, TCSANOW, &mode) == 0;
}

// The uevent's HID_ID carries the same vendor and product numbers as SimPedometerTransport. The
// node under the dev root is a symlink to the slave terminal, so opening the node opens the
// terminal.
void SimPedometerPty::PrepareTree() const {
    const auto device = SysfsRoot() / "class" / "hidraw" / "hidraw0" / "device";
    std::filesystem::create_directories(device);
    std::filesystem::create_directories(DevRoot());
    std::ofstream(device / "uevent") << "DRIVER=hid-generic\nHID_ID=0003:00000C45:000070C1\n"
                                        "HID_NAME=Simulated pedometer\nHID_PHYS=usb-sim/input0\n";
    std::ofstream(device / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(kReportDescriptor.data()),
               static_cast<std::streamsize>(kReportDescriptor.size()));
    std::filesystem::create_symlink(terminal_, Node());
}

// received gathers bytes across reads, because one read may hold part of a report or several
// reports.
void SimPedometerPty::Serve() {
    std::vector<BYTE> received;
    while (!stop_) {
        // The poll waits no longer than the time until the next reply is due, so replies leave on
        // time even while no request comes in.
        const auto wait = SendDue(std::chrono::milliseconds(20));
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) continue;
        // An event without data is backed off by 5 ms so the loop does not spin on it.
        if ((p.revents & POLLIN) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        BYTE chunk[64];
        const ssize_t got = read(master_, chunk, sizeof(chunk));
        if (got <= 0) continue;
        received.insert(received.end(), chunk, chunk + got);
        while (received.size() >= kReportLength) {
            SimReport request{};
            // Byte 0 is the report id and is dropped; bytes 1..8 form the request.
            std::copy(received.begin() + 1, received.begin() + kReportLength, request.begin());
            received.erase(received.begin(), received.begin() + kReportLength);
            Answer(request);
        }
    }
}

void SimPedometerPty::Answer(const SimReport& request) {
    const SimAnswer answer = device_->Receive(request);
    // Silent and IoError answers send nothing, so the reader sees a time-out.
    if (answer.link != SimAnswer::Link::Reply) return;
    // A device busy with an earlier reply answers after it, and takes its time once free.
    const auto now = std::chrono::steady_clock::now();
    const auto freeAt = replies_.empty() ? now : std::max(now, replies_.back().due);
    using std::chrono::milliseconds;
    // Due times never decrease along the queue, since each is at least the previous one's.
    // Example: with the last reply due in 300 ms, busyMs 990 and no delay, the reply is due 1290
    // ms from now; a delay of 2600 would make it 2600 ms instead.
    const auto due = std::max(freeAt + milliseconds(answer.busyMs), now + milliseconds(answer.delayMs));
    replies_.push_back({due, answer.reply});
    // A reply with no busy time and no delay goes out before the next request is read.
    SendDue(std::chrono::milliseconds(0));
}

// Returns how long Serve may wait: idle when nothing is queued, otherwise the time to the front
// reply, rounded up so the wake is never early and capped at idle. The queue is ordered by due
// time, so checking the front is enough.
std::chrono::milliseconds SimPedometerPty::SendDue(std::chrono::milliseconds idle) {
    const auto now = std::chrono::steady_clock::now();
    while (!replies_.empty() && replies_.front().due <= now) {
        const ssize_t sent = write(master_, replies_.front().reply.data(), replies_.front().reply.size());
        (void)sent;  // a reply that cannot be written is a time-out for the reader
        replies_.pop_front();
    }
    if (replies_.empty()) return idle;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(replies_.front().due - now);
    return std::min(idle, left);
}
