/*
 * Drives a monitor over a HID channel that carries a byte stream. Open walks the device list for
 * the model's vendor and product ids, asks the first device that opens for its version and
 * profile, keeps its index and closes it again. RunJob reopens that index, sets the speed, runs
 * the handshake, asks the version again, runs the caller's procedure and sends END, turning
 * exceptions into kException. Command and VariableCommand each send one frame, read "OK" and then
 * the rest of the answer. Retry and Prove rely on the version answer that VersionQuery remembers,
 * and on the strays_ count, to drain answers that came late or unasked.
 */
#include "UsbSerialLink.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "Bcc.h"
#include "VepModel.h"
#include "VepResult.h"
#include "VepSpecialModels.h"
#include "VepState.h"

namespace {

// Upper bound on the device indexes FindAdapter tries; a negative OpenIndex result ends the walk
// sooner.
constexpr int kMaxDevices = 128;
// A zero block of 12 bytes is used for short-handshake special models or setupMode 0; otherwise
// the block is 30 bytes.
constexpr std::size_t kShortHandshake = 12;
constexpr std::size_t kLongHandshake = 30;
constexpr int kHandshakeAttempts = 5;
constexpr int kSpecialHandshakeAttempts = 6;
constexpr DWORD kHandshakePause = 120;
constexpr int kVersionAttempts = 3;
// Whole version answer as Command reads it, the leading "OK" included.
constexpr std::size_t kVersionLength = 15;
constexpr std::size_t kProfileLength = 14;
// More reports than a few answers fill: the link does not go quiet.
constexpr std::size_t kMostUnaskedReports = 32;
// Prove reads at most this many unasked bytes beyond those already kept, plus one version answer.
constexpr std::size_t kMostUnaskedBytes = kMostUnaskedReports * HidChannel::kDataPerReport;

// Maps a baud rate to the adapter's feature code, for example 9600 to 1 and 300 to 5. Any other
// rate passes only its low byte, so 19200 (0x4B00) becomes 0.
BYTE SpeedCode(int speed) {
    switch (speed) {
        case 9600: return 1;
        case 4800: return 2;
        case 2400: return 3;
        case 1200: return 4;
        case 300: return 5;
        default: return static_cast<BYTE>(speed & 0xFF);
    }
}

}  // namespace

UsbSerialLink::UsbSerialLink(VepModel& model, VepState& state) : model_(model), state_(state) {}

int UsbSerialLink::Open() {
    // Resets state before the search, so a failed open leaves no adapter index and no stale
    // version name.
    channel_.Close();
    adapter_ = -1;
    version_ = {};
    versionAnswer_ = {};
    const int vendorId = model_.DeviceHex("hid_vender_id");
    const int productId = model_.DeviceHex("hid_product_id");
    int result = vep::kNoAdapter;
    try {
        // FindAdapter also runs the version query on the device it opens, which fills version_ for
        // the name check below.
        const int index = FindAdapter(vendorId, productId);
        if (index < 0) {
            state_.trace.Line("adapter not found %04X:%04X", vendorId, productId);
        } else if (!channel_.Usable()) {
            state_.trace.Line("adapter not usable");
            result = vep::kNotUsable;
        } else if (!version_.MatchesModel(model_)) {
            state_.trace.Line("device name mismatch:%s", version_.name.c_str());
            result = vep::kNotUsable;
        } else {
            // Only a device of this model may serve the jobs that follow.
            adapter_ = index;
            result = vep::kOk;
        }
    } catch (const std::exception& e) {
        state_.trace.Line("exception:%s", e.what());
        result = vep::kException;
    }
    // The channel closes on every path, caught exceptions included; each job reopens the adapter
    // by index.
    channel_.Close();
    return result;
}

int UsbSerialLink::RunJob(const std::function<int()>& procedure) {
    if (adapter_ < 0) return vep::kFailed;
    // strays_ restarts per job, so Strays reports only this job's drops.
    strays_ = 0;
    int result = vep::kOk;
    try {
        result = OpenAdapter(adapter_, model_.DeviceHex("hid_vender_id"), model_.DeviceHex("hid_product_id"));
        if (result == vep::kOk) result = VersionQuery();
        if (result == vep::kOk) {
            result = procedure();
            // END is sent only after a successful version query. Its code is ignored, so the
            // procedure's code is what gets returned.
            EndCommand();
        }
    } catch (const std::exception& e) {
        state_.trace.Line("exception:%s", e.what());
        result = vep::kException;
    }
    channel_.Close();
    return result;
}

int UsbSerialLink::Command(VepFrame frame, bool appendBcc, VepResponse& response, std::size_t length, bool responseBcc,
                           DWORD milliseconds) {
    // frame is a copy, so the caller's frame never carries the appended check byte.
    if (appendBcc) frame.Add(FrameBcc(frame.bytes.data(), frame.length));
    // The buffer is cleared before the length check, so even a refused length leaves zeros.
    // Lengths past the buffer are refused before anything is sent.
    response.fill(0);
    if (length > response.size()) return vep::kNotOk;
    int result = SendFrame(frame);
    if (result == vep::kOk) result = ReadOk(response, milliseconds);
    // A length of 2 or less means the "OK" is the whole answer.
    if (result != vep::kOk || length <= 2) return result;
    result = channel_.Read(response.data() + 2, length - 2, milliseconds);
    if (result != vep::kOk) {
        state_.trace.Line("Command Error");
        return result;
    }
    if (responseBcc && !ResponseBccOk(response.data(), length)) {
        state_.trace.Line("BCC Error!!");
        return vep::kBccError;
    }
    return vep::kOk;
}

int UsbSerialLink::VariableCommand(const VepFrame& frame, VepResponse& response, std::size_t expected, int unit,
                                   int oversize, DWORD milliseconds) {
    response.fill(0);
    // An expected length past the buffer returns oversize without sending.
    if (expected > response.size()) return oversize;
    int result = SendFrame(frame);
    if (result == vep::kOk) result = ReadOk(response, milliseconds);
    if (result != vep::kOk || expected <= 2) return result;
    if (unit <= 0) return channel_.Read(response.data() + 2, expected - 2, milliseconds);
    if (channel_.Read(response.data() + 2, 2, milliseconds) != vep::kOk) return vep::kNotOk;
    // Example: response[3] = 5 with unit 4 gives rest = 21, read into bytes 4 to 24, for 25 bytes
    // in all.
    const std::size_t rest = static_cast<std::size_t>(response[3]) * static_cast<std::size_t>(unit) + 1;
    if (4 + rest > response.size()) {
        state_.trace.Line("Command Error2");
        return oversize;
    }
    return channel_.Read(response.data() + 4, rest, milliseconds);
}

// A late or broken answer left on the link would be taken for the next one's: the
// retry's, and after it every reading's, each the one before's. A refusal leaves none.
// A failed attempt's answer may still come once its wait is out, even while the next
// attempt is answered (by it, as they ask the same): it is waited out after a success too.
int UsbSerialLink::Retry(const VepRetryPlan& plan, const std::function<int()>& exchange, DWORD quietMs) {
    // outOfStep is set when the last attempt may still have an answer coming; failedBefore is set
    // when any attempt did.
    bool outOfStep = false;
    bool failedBefore = false;
    const auto waitOut = [&] {
        std::size_t dropped = 0;
        // Any number of bytes dropped in one wait counts as a single stray.
        const bool quiet = channel_.DropUntilQuiet(quietMs, kMostUnaskedReports, dropped);
        if (dropped > 0) ++strays_;
        if (quiet) return true;
        state_.trace.Line("link not quiet");
        return false;
    };
    return VepRetry(plan, state_, [&] {
        // A link that stays busy fails this attempt as kReadFailed without sending anything.
        if (outOfStep && !waitOut()) return vep::kReadFailed;
        const int result = exchange();
        outOfStep = result == vep::kTimedOut || result == vep::kReadFailed || result == vep::kBccError;
        failedBefore = failedBefore || outOfStep;
        if (result == vep::kOk && failedBefore && !waitOut()) return vep::kReadFailed;
        return result;
    });
}

bool UsbSerialLink::Prove(std::vector<BYTE>& dropped) {
    // Bytes the channel kept go into dropped first, ahead of anything read here.
    dropped = channel_.TakeKept();
    // There is no proof without a version answer from this job's query, or when the send fails.
    if (!versionAnswer_.Known() || SendFrame(VepFrame::Of("VER00")) != vep::kOk) return false;
    versionAnswer_.Restart();
    const std::size_t most = dropped.size() + kMostUnaskedBytes + versionAnswer_.Length();
    // One deadline of 1600 ms, twice kReplyTimeout, covers the whole search rather than each byte.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kReplyTimeout);
    while (dropped.size() < most) {
        // The remaining time is rounded up, so a fraction of a millisecond still gives a 1 ms
        // read; at zero or below the search stops.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        BYTE byte = 0;
        if (left.count() <= 0 || channel_.Read(&byte, 1, static_cast<DWORD>(left.count())) != vep::kOk) break;
        dropped.push_back(byte);
        if (versionAnswer_.Feed(byte)) {
            // The matched answer's own bytes are cut from the end, leaving in dropped only what
            // came before it.
            dropped.resize(dropped.size() - versionAnswer_.Length());
            return true;
        }
    }
    state_.trace.Line("link not in step: no known answer");
    return false;
}

bool UsbSerialLink::WellFormed(const VepResponse& answer, std::size_t length) {
    // Length is checked first, so the check-byte test never reads past the buffer.
    return length <= answer.size() && answer[0] == 'O' && answer[1] == 'K' && ResponseBccOk(answer.data(), length);
}

int UsbSerialLink::Handshake() {
    // Special models flagged shortHandshake get the short block and six attempts instead of five.
    const VepSpecialModel* special = FindSpecialModel(model_.DeviceParam("model_id"));
    const bool shortBlock = special != nullptr && special->shortHandshake;
    const std::size_t size = shortBlock || model_.Params().setupMode == 0 ? kShortHandshake : kLongHandshake;
    const int attempts = shortBlock ? kSpecialHandshakeAttempts : kHandshakeAttempts;
    const VepFrame zeros = VepFrame{}.PadTo(size);
    // Discards whatever the channel holds before the monitor is woken.
    channel_.Forget();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const int written = channel_.Write(zeros.bytes.data(), zeros.length);
        // A failed write ends the handshake at once with its code.
        if (written != vep::kOk) return written;
        VepResponse reply{};
        if (channel_.Read(reply.data(), 2, kReplyTimeout) == vep::kOk && reply[0] == 'O' && reply[1] == 'K') {
            return vep::kOk;
        }
        state_.trace.Line("SETUP Retry:%d", attempt);
        // There is no pause after the final attempt.
        if (attempt < attempts) Pause(kHandshakePause);
    }
    return vep::kNotOk;
}

int UsbSerialLink::EndCommand() {
    VepResponse response{};
    // No check byte is appended or read; the two-byte "OK" is the whole answer.
    return Command(VepFrame::Of("END").Add(0xFF).Add(0xFF), false, response, 2, false);
}

void UsbSerialLink::Pause(DWORD milliseconds) { VepPause(milliseconds); }

// The adapter is the first device of the model's ids that opens; when its reports can
// carry the protocol, its name and profile are asked at once.
int UsbSerialLink::FindAdapter(int vendorId, int productId) {
    for (int index = 0; index < kMaxDevices; ++index) {
        const int opened = channel_.OpenIndex(index, vendorId, productId);
        // A negative result ends the list and 0 skips the index. The first device that opens is
        // returned even if it is unusable or its query fails; Open judges it afterwards.
        if (opened < 0) break;
        if (opened == 0) continue;
        if (channel_.Usable() && VersionQuery() == vep::kOk) {
            VepResponse profile{};
            if (Command(VepFrame::Of("PRF00"), false, profile, kProfileLength, true) == vep::kOk) {
                // A failed profile query leaves the device info untouched and does not stop the
                // adapter being returned.
                state_.SetDeviceInfo(VepState::kProfileInfoOffset, profile.data(), kProfileLength);
            }
        }
        return index;
    }
    return -1;
}

int UsbSerialLink::OpenAdapter(int index, int vendorId, int productId) {
    // Only an OpenIndex result of 1 on a usable channel counts as open.
    if (channel_.OpenIndex(index, vendorId, productId) == 1 && channel_.Usable()) return vep::kOk;
    state_.trace.Line("adapter open error");
    channel_.Close();
    return vep::kNotUsable;
}

int UsbSerialLink::VersionQuery() {
    const int speed = SetSpeed();
    if (speed != vep::kOk) return speed;
    // Any handshake failure is reported as kNotUsable, whatever its own code.
    if (Handshake() != vep::kOk) return vep::kNotUsable;
    int result = vep::kFailed;
    for (int attempt = 1; attempt <= kVersionAttempts; ++attempt) {
        VepResponse response{};
        result = Command(VepFrame::Of("VER00"), false, response, kVersionLength, true);
        if (result == vep::kOk) {
            version_ = VepVersion::Split(response.data());
            // Kept so that Prove can recognise this exact answer later in the job.
            versionAnswer_ = VepKnownAnswer(response, kVersionLength);
            return result;
        }
        state_.trace.Line("VER Retry:%d", attempt);
    }
    // END is sent after all three version attempts fail; the last attempt's code is returned.
    EndCommand();
    return result;
}

int UsbSerialLink::SetSpeed() {
    // A non-numeric sir_speed parses as 0, and SpeedCode passes that on as code 0.
    const int speed = static_cast<int>(std::strtol(model_.DeviceParam("sir_speed").c_str(), nullptr, 10));
    return channel_.SetFeature(SpeedCode(speed), 0);
}

int UsbSerialLink::SendFrame(const VepFrame& frame) {
    state_.trace.Frame(frame.bytes.data(), frame.length);
    // In setupMode 1, leftover bytes are discarded before each frame, and each discard counts as a
    // stray.
    if (model_.Params().setupMode == 1 && channel_.Forget() > 0) ++strays_;
    return channel_.Write(frame.bytes.data(), frame.length);
}

int UsbSerialLink::ReadOk(VepResponse& response, DWORD milliseconds) {
    const int result = channel_.Read(response.data(), 2, milliseconds);
    if (result != vep::kOk) {
        state_.trace.Line("Command Error");
        return result;
    }
    // Any other two bytes are a refusal (kNotOk) and are traced as characters.
    if (response[0] == 'O' && response[1] == 'K') return vep::kOk;
    state_.trace.Line("not OK <%c%c>", response[0], response[1]);
    return vep::kNotOk;
}
