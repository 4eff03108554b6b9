/*
 * Answers the pedometer's command table from a set of test values, one eight-byte report per
 * request. Receive records each request, builds the plain reply with Answer, lets Disturb apply
 * any fault set for that request number, and lets Delay apply any late answer armed for the block;
 * the every-second rule and the answer time come last. A read-ID request puts the device in
 * raw-block mode and a start request in day-record mode, so block requests are answered by
 * whichever of the two came last. Blocks 0 and 1 come from head_, which SetValues rebuilds and a
 * complete two-half settings write replaces. Every public method takes lock_, and the private ones
 * run with it held.
 */
#include "SimPedometer.h"

#include <algorithm>
#include <cstdio>

#include "stridex-4473/PedoBcd.h"

namespace {

// The raw image is 35 blocks of 5 bytes, 175 bytes in all as SimRawData holds, and block b starts
// at byte b * 5.
constexpr int kBlocks = 35;
constexpr int kBlockSize = 5;

// Copies up to five data bytes, echoes the index at byte 5 and puts the code at byte 7, leaving
// byte 6 zero; a null data with count 0 copies nothing, so acknowledgements carry only index and
// code.
SimReport Reply(const BYTE* data, std::size_t count, BYTE index, BYTE code) {
    SimReport reply{};
    std::copy_n(data, std::min<std::size_t>(count, kBlockSize), reply.begin());
    reply[5] = index;
    reply[7] = code;
    return reply;
}

}  // namespace

// Builds head_ from the default values, so blocks 0 and 1 are filled before any test calls
// SetValues.
SimPedometer::SimPedometer() { SetValues(SimPedometerValues{}); }

// Rebuilding head_ here discards any settings block a write stored there earlier.
void SimPedometer::SetValues(const SimPedometerValues& values) {
    std::lock_guard guard(lock_);
    values_ = values;
    head_.fill(0);
    pedo::PutRawBody(head_.data(), values.metric, values.stepLengthCm, values.weightKg);
}

SimPedometerValues SimPedometer::Values() const {
    std::lock_guard guard(lock_);
    return values_;
}

SimRawData SimPedometer::RawBytes() const {
    std::lock_guard guard(lock_);
    return RawBytesLocked();
}

// Runs with lock_ already held. Blocks 0-1 come from head_, block 2 holds the reference duration
// in minutes, block 3 today, block 4 the reference totals, and blocks 5..34 the days 1..30 before.
// Energies go in hundreds: 45600 is written as 456, and a duration of 3600 s as 60.
SimRawData SimPedometer::RawBytesLocked() const {
    SimRawData raw{};
    std::copy(head_.begin(), head_.end(), raw.begin());
    auto block = [&raw](int b) { return raw.data() + b * kBlockSize; };
    pedo::PutRawNumbers(block(2), 0, values_.referenceDuration / 60);
    pedo::PutRawNumbers(block(3), values_.days[0].steps, values_.days[0].energy / 100);
    pedo::PutRawNumbers(block(4), values_.referenceSteps, values_.referenceEnergy / 100);
    for (int d = 1; d <= 30; ++d) pedo::PutRawNumbers(block(4 + d), values_.days[d].steps, values_.days[d].energy / 100);
    return raw;
}

// Two upper-case hex digits per byte, so always 350 characters; the three-byte buffer holds the
// two digits and the NUL.
std::string SimPedometer::RawText() const {
    std::string text;
    for (BYTE b : RawBytes()) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02X", b);
        text += pair;
    }
    return text;
}

// Keyed by the request's 0-based number, so a second fault for the same number replaces the first.
void SimPedometer::FaultAt(std::size_t request, SimFault fault, BYTE code) {
    std::lock_guard guard(lock_);
    faults_[request] = {fault, code};
}

// One delay per block; Delay uses it for that block's next reply and then erases it.
void SimPedometer::AnswerLate(int block, DWORD delayMs) {
    std::lock_guard guard(lock_);
    late_[block] = delayMs;
}

// Stores the number the next request will get. The reset comes first, so turning the spell off
// clears it even if it was never on.
void SimPedometer::AnswerEverySecond(bool on) {
    std::lock_guard guard(lock_);
    everySecondFrom_.reset();
    if (on) everySecondFrom_ = requests_.size();
}

void SimPedometer::SetAnswerTime(DWORD ms) {
    std::lock_guard guard(lock_);
    answerTime_ = ms;
}

void SimPedometer::SetPlugged(bool plugged) {
    std::lock_guard guard(lock_);
    plugged_ = plugged;
}

bool SimPedometer::Plugged() const {
    std::lock_guard guard(lock_);
    return plugged_;
}

std::vector<SimReport> SimPedometer::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::optional<SimSettings> SimPedometer::LastSettings() const {
    std::lock_guard guard(lock_);
    return lastSettings_;
}

// The request's number is its index in requests_, so the first request ever is 0. With the spell
// starting at 4, requests 5, 7 and so on are silenced. busyMs is set on every answer, whether
// silent or not.
SimAnswer SimPedometer::Receive(const SimReport& request) {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    const std::size_t number = requests_.size() - 1;
    SimAnswer answer = Delay(Disturb({SimAnswer::Link::Reply, Answer(request)}, number), request);
    if (everySecondFrom_ && (number - *everySecondFrom_) % 2 == 1) answer.link = SimAnswer::Link::Silent;
    answer.busyMs = answerTime_;
    return answer;
}

// Only block reads (code 3) look up a delay, keyed by the index byte. A non-Reply answer leaves
// the delay armed for a later request, and a used delay is erased so that only the next reply is
// late.
SimAnswer SimPedometer::Delay(SimAnswer answer, const SimReport& request) {
    const auto late = request[7] == 3 ? late_.find(request[5]) : late_.end();
    if (late == late_.end() || answer.link != SimAnswer::Link::Reply) return answer;
    answer.delayMs = late->second;
    late_.erase(late);
    return answer;
}

// The command table: index at byte 5, flag at 6, code at 7.
SimReport SimPedometer::Answer(const SimReport& request) {
    const BYTE index = request[5];
    const BYTE code = request[7];
    // Read ID leaves day-record mode and answers with the five ID bytes.
    if (code == 5 && index == 0) {  // read ID
        dayRecords_ = false;
        return Reply(values_.id.data(), values_.id.size(), 0, 5);
    }
    // Start enters day-record mode and is acknowledged with '#' and no data.
    if (code == 3 && index == 'A') {  // start
        dayRecords_ = true;
        return Reply(nullptr, 0, 'A', '#');
    }
    // Only indices 0..34 count as blocks; code 3 with any other index falls through to the empty
    // reply.
    if (code == 3 && index < kBlocks) return dayRecords_ ? DayRecordReply(index) : BlockReply(index);
    // Code 4 with index 0 or 1 is one half of a settings write.
    if (code == 4 && index <= 1) return SettingsReply(request);
    // Any other request gets eight zero bytes.
    return SimReport{};
}

// The whole raw image is rebuilt for each block, so a reply reflects values set since the last
// request.
SimReport SimPedometer::BlockReply(int block) const {
    const SimRawData raw = RawBytesLocked();
    return Reply(raw.data() + block * kBlockSize, kBlockSize, static_cast<BYTE>(block), '#');
}

// Block 3 is today, block 4 the reference totals, block 4 + d the day d days before.
SimReport SimPedometer::DayRecordReply(int block) const {
    // Blocks 0..2 match none of the cases below and give a zero record.
    SimDay day;
    if (block == 3) day = values_.days[0];
    if (block == 4) day = {values_.referenceSteps, values_.referenceEnergy};
    // block - 4 runs from 1 to 30 for blocks 5..34, matching days[1..30].
    if (block > 4) day = values_.days[static_cast<std::size_t>(block - 4)];
    // Six record bytes: the sixth takes the place of the echo.
    SimReport reply{};
    pedo::EncodeDayRecord(reply.data(), {day.steps, day.energy});
    reply[7] = '#';
    return reply;
}

// After both halves the settings block stands in blocks 0 and 1, as the device keeps it.
SimReport SimPedometer::SettingsReply(const SimReport& request) {
    // Half 0 starts a new write and drops any earlier unpaired first half. Half 1 completes the
    // write only after a half 0; otherwise it is acknowledged and nothing is stored. Each half
    // takes the request's bytes 0..4.
    const BYTE half = request[5];
    if (half == 0) {
        firstHalf_.emplace();
        std::copy_n(request.begin(), kBlockSize, firstHalf_->begin());
    } else if (firstHalf_) {
        SimSettings settings{};
        std::copy(firstHalf_->begin(), firstHalf_->end(), settings.begin());
        std::copy_n(request.begin(), kBlockSize, settings.begin() + kBlockSize);
        // Later raw reads return the settings just written, until SetValues rebuilds head_.
        head_ = settings;
        lastSettings_ = settings;
        firstHalf_.reset();
    }
    // Both halves are acknowledged with their index and code '4', whether the write completed or
    // not.
    return Reply(nullptr, 0, half, '4');
}

// Changes an already built answer for this request number: some faults alter the reply bytes and
// the others the link outcome, and Unplug and Bounce also change the device's state.
SimAnswer SimPedometer::Disturb(SimAnswer answer, std::size_t number) {
    const auto fault = faults_.find(number);
    if (fault == faults_.end()) return answer;
    switch (fault->second.first) {
    // XOR with 0xFF always makes the echoed index differ from the request's.
    case SimFault::WrongEcho: answer.reply[5] = static_cast<BYTE>(answer.reply[5] ^ 0xFF); break;
    case SimFault::WrongCode: answer.reply[7] = fault->second.second; break;
    case SimFault::TimeOut: answer.link = SimAnswer::Link::Silent; break;
    case SimFault::IoError: answer.link = SimAnswer::Link::IoError; break;
    case SimFault::Unplug:
        // The device stays unplugged until SetPlugged(true), and the transports stop listing it
        // because they check Plugged.
        plugged_ = false;
        answer.link = SimAnswer::Link::IoError;
        break;
    case SimFault::Bounce:
        // The device stays plugged but falls back to raw-block mode, so a block request without a
        // new start gets raw blocks.
        dayRecords_ = false;
        answer.link = SimAnswer::Link::IoError;
        break;
    case SimFault::Zeros: answer.reply.fill(0); break;
    // Only the five data bytes are overwritten; the index at 5 and the code at 7 keep their
    // values.
    case SimFault::NotDecimal: std::fill_n(answer.reply.begin(), 5, BYTE{0xAB}); break;
    }
    return answer;
}
