/*
 * Runs the serial monitor's jobs on top of SerialLink: downloading readings, reading or writing
 * the settings blocks, and clearing memory. Each job runs inside Guarded, so a std::exception
 * becomes kFileError, and the readings and write jobs send the end command afterwards whatever
 * they returned. Every exchange goes through link_.Retry, and each step reports progress through
 * the state's size and count, which Step advances by one. Blocks read from the monitor are decoded
 * by SerialMemory into state_.settings, and the write procedures encode from that same block, so a
 * write sends whatever the settings hold when it runs.
 */
#include "SerialProcedures.h"

#include <algorithm>
#include <exception>

#include "SerialLink.h"
#include "SerialMemory.h"
#include "VepBytes.h"
#include "VepModel.h"
#include "VepReadingLedger.h"
#include "VepRecords.h"
#include "VepResult.h"
#include "VepSettingsBlock.h"
#include "VepState.h"
#include "VepWorkFile.h"

namespace {

using Settings = VepSettingsBlock;

// Bytes of the "CNT00" answer; ReadCounts takes the valid count at bytes 3..4 and the total at
// 5..6, both big-endian.
constexpr std::size_t kCountLength = 8;
// Expected length for the newest-reading request; ReadNewest decodes the date and time at bytes
// 3..8.
constexpr std::size_t kNewestLength = 15;
// Milliseconds FullRead pauses after the counts, before it asks for the newest reading.
constexpr DWORD kCountPause = 300;
// Progress sizes: a full read takes the status plus blocks 0..8, a short read takes the status and
// two blocks, a full write takes the status plus six blocks, the night flag takes a read and a
// write, and the serial text takes one write.
constexpr int kFullReadSize = 9;
constexpr int kShortReadSize = 3;
constexpr int kFullWriteSize = 8;
constexpr int kNightWriteSize = 2;
constexpr int kSerialWriteSize = 1;
// Bits of state_.downloadMode after a readings download; for an info read, mode 1 picks ShortRead.
constexpr int kModeClock = 2;
constexpr int kModeClear = 4;
constexpr int kModeShortRead = 1;
constexpr int kBlocks = 9;
// Blocks ShortRead reads after the status, and blocks FullWrite writes, in this order.
constexpr int kShortReadBlocks[] = {2, 4};
constexpr int kWrittenBlocks[] = {0, 1, 2, 4, 6, 7};

// A big-endian 16-bit value of the reading; one outside the buffer reads as implausible.
int Be16Within(const VepResponse& reading, const VepField& field) {
    // Both bytes must lie inside the buffer: with a 32-byte buffer, offset 31 fails because 31 + 1
    // >= 32, and a negative offset fails too.
    if (field.offset < 0 || static_cast<std::size_t>(field.offset) + 1 >= reading.size()) return 0xFFFF;
    return Be16(reading, static_cast<std::size_t>(field.offset));
}

}  // namespace

SerialProcedures::SerialProcedures(SerialLink& link, VepModel& model, VepState& state)
    : link_(link), model_(model), state_(state) {}

// End runs after the job whatever it returned, including a file error or a caught exception.
int SerialProcedures::ReadingsJob() {
    const int result = Guarded([this] {
        VepWorkFile file(kReadingsFile);
        if (!file.IsOpen()) {
            state_.trace.Line("WriteFile Open Error!!");
            return vep::kFileError;
        }
        return Readings(file);
    });
    link_.End();
    return result;
}

// Mode 1 takes ShortRead, which writes nothing to the info file although the file is still opened
// first; every other mode takes FullRead. No end command follows this job.
int SerialProcedures::InfoReadJob() {
    return Guarded([this] {
        VepWorkFile file(kInfoFile);
        if (!file.IsOpen()) {
            state_.trace.Line("WriteFile Open Error!!");
            return vep::kFileError;
        }
        return state_.downloadMode == kModeShortRead ? ShortRead() : FullRead(file);
    });
}

// Mode 0 writes everything, mode 1 only the night flag, and any other value only the serial text;
// the end command follows in every case.
int SerialProcedures::InfoWriteJob() {
    const int mode = state_.downloadMode;
    const int result = Guarded([this, mode] {
        if (mode == 0) return FullWrite();
        return mode == 1 ? NightFlagWrite() : SerialTextWrite();
    });
    link_.End();
    return result;
}

int SerialProcedures::ClearJob() {
    // Clear alone, with no end command afterwards.
    return Guarded([this] { return MemoryClear(); });
}

// The stamp of the doctor's entry goes to block 4, the clock to the status block.
int SerialProcedures::ClockSetting() {
    // One instant serves both writes, so the stamp and the status clock agree. Each step returns
    // at once on failure, so the stamp can be written while the clock is not.
    const VepDateTime now = LocalNow();
    VepResponse block{};
    // The block is read first so that only the stamp bytes change when it is written back.
    int result = ReadRaw(SerialMemory::kDoctorBlock, block);
    if (result != vep::kOk) return result;
    PutLe32(block.data() + SerialMemory::kStampByte, MinuteStamp(now));
    if ((result = WriteBlock(SerialMemory::kDoctorBlock, block.data())) != vep::kOk) return result;
    VepResponse status{};
    if ((result = ReadStatus(status)) != vep::kOk) return result;
    SerialMemory::SetStatusClock(status.data(), now);
    return WriteStatus(status.data());
}

int SerialProcedures::MemoryClear() {
    // Sent once, not through Retry; a failure is only traced and passed on.
    const int result = link_.Clear();
    if (result != vep::kOk) state_.trace.Line("clear err:%d", result);
    return result;
}

int SerialProcedures::Guarded(const std::function<int()>& procedure) {
    // Only std::exception is caught; it is traced with its message and reported as kFileError, the
    // same code a failed file write gives.
    try {
        return procedure();
    } catch (const std::exception& e) {
        state_.trace.Line("exception:%s", e.what());
        return vep::kFileError;
    }
}

// A loop that ran to its end gives 0 even when its last reading drew "NO": the
// readings written before it are still to be decoded.
int SerialProcedures::Readings(VepWorkFile& file) {
    int valid = 0;
    int total = 0;
    int result = ReadCounts(valid, total);
    if (result != vep::kOk) return result;
    // Reading 0 is the newest.
    const int n = state_.ReadingsToFetch(std::min(valid, total));
    state_.SetSize(n);
    state_.SetCount(0);
    // The header first carries n; it is patched below if fewer readings pass.
    const auto header = VepWorkFile::ReadingsHeader(n, 0, 0, nullptr);
    if (!file.Write(header.data(), header.size())) return vep::kFileError;
    // Clamped to 0..the buffer size, so a negative or oversized model value cannot write past the
    // response.
    const auto recLength =
        std::min(static_cast<std::size_t>(std::max(0, model_.Params().recLength)), VepResponse{}.size());
    int written = 0;
    // The answer carries no number: one of another reading shows by what it is.
    const auto resvLength = static_cast<std::size_t>(std::max(0, model_.Params().resvLength));
    // The ledger compares whole answers on the line, "OK" included, so it gets the second form's
    // answer length rather than resvLength.
    const std::size_t answerLength = SerialLink::SecondAnswerLength(resvLength);
    // A proof's answer that came twice, or a short answer, must not be dropped as an
    // implausible reading: it is asked again in step.
    VepReadingLedger ledger(model_.Params(), answerLength, vep::kException,
                            {.ask = [this](int k, VepResponse& answer) { return ReadReading(k, answer); },
                             .prove = [this](std::vector<BYTE>& dropped) { return link_.Prove(dropped); },
                             .wellFormed = SerialLink::WellFormed,
                             .strays = [this] { return link_.Strays(); },
                             .canBeReading =
                                 [&](const VepResponse& answer) { return !link_.NoReading(answer, answerLength); }},
                            state_.trace);
    // Oldest first: with n = 5 the file gets readings 4, 3, 2, 1, 0, and progress after reading k
    // is n - k, so 1 after reading 4 and 5 after reading 0.
    for (int k = n - 1; k >= 0; --k) {
        // An abort is checked before each reading and returns kAborted, leaving the header count
        // as first written.
        if (state_.TakeAbort()) return vep::kAborted;
        VepResponse reading{};
        if ((result = ledger.Fetch(k, reading)) != vep::kOk) return result;
        // Readings that fail the test are counted in progress but not written.
        if (Plausible(reading)) {
            if (!file.Write(reading.data(), recLength)) return vep::kFileError;
            ++written;
            state_.trace.Line("%d:ok", k);
        }
        state_.SetCount(n - k);
    }
    // The ledger's final result is taken only after the loop; a failure here returns before the
    // header is patched.
    if ((result = ledger.Settle()) != vep::kOk) return result;
    state_.SetCount(n);
    // With n = 10 and 7 written, the first two bytes become 07 00 and the progress size becomes 7.
    if (written < n) {
        state_.SetSize(written);
        BYTE count[2];
        PutLe16(count, written);
        if (!file.WriteAt(0, count, sizeof(count))) return vep::kFileError;
    }
    const int mode = state_.downloadMode;
    result = vep::kOk;
    // Mode 6 sets the clock and then clears, mode 4 only clears, and mode 2 alone does neither;
    // the value returned is that of the last step run.
    if ((mode & (kModeClock | kModeClear)) == (kModeClock | kModeClear)) result = ClockSetting();
    if (mode & kModeClear) result = MemoryClear();
    return result;
}

// "MES", 0, the number and its check byte. A reading the monitor refuses three times is
// read as erased memory, which the plausibility test leaves out.
int SerialProcedures::ReadReading(int number, VepResponse& reading) {
    // Number 0x0102 gives the bytes 01 02 03 after "MES" and 0.
    const VepFrame frame = VepFrame::Of("MES").Add(0).AddBe16(number).Add((number >> 8) ^ (number & 0xFF));
    const auto length = static_cast<std::size_t>(std::max(0, model_.Params().resvLength));
    // The reading's longer wait for "OK" serves both the answer and the quiet period Retry waits
    // before a repeated attempt.
    const int result = link_.Retry(
        [&] { return link_.TextSecond(frame, reading, length, SerialLink::kReadingOkReads); }, false,
        SerialLink::kReadingOkReads);
    // Returning kOk after the 0xFF fill lets the ledger and the loop go on; every field then reads
    // 0xFFFF.
    if (result == vep::kAnsweredNo) {
        state_.trace.Line("%d:ext read error", number);
        reading.fill(0xFF);
        return vep::kOk;
    }
    if (result != vep::kOk) state_.trace.Line("get data NG!!");
    return result;
}

bool SerialProcedures::Plausible(const VepResponse& reading) const {
    // The three fields are found at the model's offsets and tested together.
    const VepModelParams& p = model_.Params();
    return VepRecords::BelowCeilings(Be16Within(reading, p.systolic), Be16Within(reading, p.diastolic),
                                     Be16Within(reading, p.pulse));
}

int SerialProcedures::ReadCounts(int& valid, int& total) {
    VepResponse counts{};
    // A text command with the default wait; its bytes after "OK" must XOR to 0, so the counts come
    // only from a checked answer.
    const int result = link_.Retry([&] { return link_.Text(VepFrame::Of("CNT00"), counts, kCountLength); });
    if (result != vep::kOk) {
        state_.trace.Line("get cnt err!!");
        return result;
    }
    valid = Be16(counts, 3);
    total = Be16(counts, 5);
    return vep::kOk;
}

// "info.dat" gets the status answer and the nine block answers, 32 bytes each.
int SerialProcedures::FullRead(VepWorkFile& file) {
    Settings& settings = state_.settings;
    // Cleared first, so after a failure the block holds only what this read decoded.
    settings.Clear();
    state_.SetSize(kFullReadSize);
    state_.SetCount(0);
    int valid = 0;
    int total = 0;
    int result = ReadCounts(valid, total);
    if (result != vep::kOk) return result;
    // The smaller count is stored as valid, so the stored valid count never exceeds the total.
    settings.SetInt(Settings::kValidCount, std::min(valid, total));
    settings.SetInt(Settings::kTotalCount, total);
    VepPause(kCountPause);
    // The newest reading is asked only when one exists; with a count of 0 its date and time stay
    // as cleared.
    if (std::min(valid, total) > 0 && (result = ReadNewest()) != vep::kOk) return result;
    VepResponse status{};
    if ((result = ReadStatus(status)) != vep::kOk) return result;
    // Returns the clock; its month and day are used once the doctor's stamp is known.
    const VepDateTime clock = SerialMemory::DecodeStatus(status.data(), settings);
    if (!file.Write(status.data(), status.size())) return vep::kFileError;
    // Progress is 1 after the status and grows by one per block through Step, then is set to 9 at
    // the end.
    state_.SetCount(1);
    std::uint32_t stamp = 0;
    for (int number = 0; number < kBlocks; ++number) {
        VepResponse block{};
        if ((result = ReadBlock(number, &file, block)) != vep::kOk) return result;
        if (number == SerialMemory::kDoctorBlock) stamp = Le32(block.data() + SerialMemory::kStampByte);
    }
    // The clock gives no year: it is the entry's, or the next one when the clock's month
    // comes before the entry's. Without an entry, this year.
    const VepDateTime entry = stamp != 0 ? FromMinuteStamp(stamp) : LocalNow();
    // With an entry in month 11 of year Y and a clock in month 2, the year is Y + 1; a clock in
    // month 11 or later keeps Y.
    const int year = stamp != 0 && clock.month < entry.month ? entry.year + 1 : entry.year;
    settings.SetDate(Settings::kClockDate, "%04d/%02d/%02d", {year, clock.month, clock.day, 0, 0, 0});
    state_.SetCount(kFullReadSize);
    // A pending abort flag is cleared on success.
    state_.abort = false;
    return vep::kOk;
}

int SerialProcedures::ShortRead() {
    // Three steps: the status, then two blocks. The settings are not cleared first.
    state_.SetSize(kShortReadSize);
    state_.SetCount(0);
    VepResponse status{};
    int result = ReadStatus(status);
    if (result != vep::kOk) return result;
    SerialMemory::DecodeStatus(status.data(), state_.settings);
    Step();
    for (const int number : kShortReadBlocks) {
        VepResponse block{};
        if ((result = ReadBlock(number, nullptr, block)) != vep::kOk) return result;
    }
    return vep::kOk;
}

// "MES", 0, 0, 0: the newest reading's date and time at 3..8.
int SerialProcedures::ReadNewest() {
    VepResponse response{};
    const VepFrame frame = VepFrame::Of("MES").Add(0).Add(0).Add(0);
    // Each attempt waits the reading's longer time for "OK", while Retry keeps its default quiet
    // wait.
    const int result =
        link_.Retry([&] { return link_.TextSecond(frame, response, kNewestLength, SerialLink::kReadingOkReads); });
    if (result != vep::kOk) {
        state_.trace.Line("get data NG!!");
        return result;
    }
    // The device's date and time at bytes 3..8 pass through CarryMinute before they are stored as
    // strings.
    const VepDateTime newest = CarryMinute(FromDeviceBytes(response.data() + 3));
    state_.settings.SetDate(Settings::kNewestDate, "%4d/%02d/%02d", newest);
    state_.settings.SetTime(Settings::kNewestTime, newest);
    return vep::kOk;
}

int SerialProcedures::ReadStatus(VepResponse& status) {
    const int result = link_.Retry([&] { return link_.Status(status); });
    if (result != vep::kOk) state_.trace.Line("get Status err!!");
    return result;
}

// The block's 16 bytes and check byte at the start of response; an abort seen before an
// attempt ends the procedure.
int SerialProcedures::ReadRaw(int number, VepResponse& response) {
    // With the abort test on, an abort seen before an attempt ends with 11, which callers pass
    // straight up.
    const int result = link_.Retry([&] { return link_.ReadBlock(number, response); }, true);
    if (result != vep::kOk) state_.trace.Line("get err!!");
    return result;
}

// Read, kept in "info.dat" (its whole 32-byte answer) when a file is given, decoded
// into the settings block.
int SerialProcedures::ReadBlock(int number, VepWorkFile* file, VepResponse& response) {
    const int result = ReadRaw(number, response);
    if (result != vep::kOk) return result;
    // The whole response buffer is written, check byte and tail included; without a file the block
    // is only decoded.
    if (file != nullptr && !file->Write(response.data(), response.size())) return vep::kFileError;
    SerialMemory::DecodeBlock(number, response.data(), state_.settings);
    Step();
    return vep::kOk;
}

int SerialProcedures::FullWrite() {
    Settings& settings = state_.settings;
    state_.SetSize(kFullWriteSize);
    state_.SetCount(0);
    VepResponse status{};
    int result = ReadStatus(status);
    if (result != vep::kOk) return result;
    // The monitor's byte at kKeptStatusByte is copied into the settings before the new status is
    // encoded from them.
    settings.SetByte(Settings::kSerialPortByte, status[SerialMemory::kKeptStatusByte]);
    VepResponse serial{};
    // The serial text block is read and decoded into the settings before any block is encoded.
    if ((result = ReadBlock(SerialMemory::kSerialTextBlock, nullptr, serial)) != vep::kOk) {
        state_.trace.Line("Serial read err!!");
        return result;
    }
    const VepDateTime now = LocalNow();
    const SerialMemory::Block encoded = SerialMemory::EncodeStatus(settings, now);
    if ((result = WriteStatus(encoded.data())) != vep::kOk) return result;
    state_.SetCount(1);
    // One minute stamp serves all blocks; the entry date and time are decoded back from it, so
    // they match what the monitor gets, to the minute.
    const std::uint32_t stamp = MinuteStamp(now);
    for (const int number : kWrittenBlocks) {
        // An abort between blocks leaves the status and the earlier blocks written, and skips the
        // clear.
        if (state_.TakeAbort()) return vep::kAborted;
        if (number == SerialMemory::kDoctorBlock) {
            const VepDateTime entry = FromMinuteStamp(stamp);
            settings.SetDate(Settings::kEntryDate, "%d/%02d/%02d", entry);
            settings.SetTime(Settings::kEntryTime, entry);
        }
        const SerialMemory::Block block = SerialMemory::EncodeBlock(number, settings, stamp);
        if ((result = WriteBlock(number, block.data())) != vep::kOk) return result;
        Step();
    }
    // Memory is cleared after the last block, and the clear's result is the procedure's.
    result = MemoryClear();
    state_.SetCount(kFullWriteSize);
    return result;
}

int SerialProcedures::NightFlagWrite() {
    state_.SetSize(kNightWriteSize);
    state_.SetCount(0);
    VepResponse block{};
    // Read, modify, write: only the night flag byte changes, and the rest goes back as read.
    int result = ReadRaw(SerialMemory::kNightFlagBlock, block);
    if (result != vep::kOk) return result;
    Step();
    block[SerialMemory::kNightFlagByte] = state_.settings.Byte(Settings::kNightFlag);
    if ((result = WriteBlock(SerialMemory::kNightFlagBlock, block.data())) != vep::kOk) return result;
    Step();
    return vep::kOk;
}

int SerialProcedures::SerialTextWrite() {
    state_.SetSize(kSerialWriteSize);
    state_.SetCount(0);
    // Encoded from the settings with stamp 0.
    const SerialMemory::Block block = SerialMemory::EncodeBlock(SerialMemory::kSerialTextBlock, state_.settings, 0);
    const int result = WriteBlock(SerialMemory::kSerialTextBlock, block.data());
    if (result == vep::kOk) Step();
    return result;
}

int SerialProcedures::WriteBlock(int number, const BYTE* data) {
    // Retried by the link; a failure is traced and returned.
    const int result = link_.Retry([&] { return link_.WriteBlock(number, data); });
    if (result != vep::kOk) state_.trace.Line("wr err!!");
    return result;
}

int SerialProcedures::WriteStatus(const BYTE* status) {
    // Retried by the link; a failure is traced and returned.
    const int result = link_.Retry([&] { return link_.WriteStatus(status); });
    if (result != vep::kOk) state_.trace.Line("prog write err!!");
    return result;
}

// Advances the count by one from its current value.
void SerialProcedures::Step() { state_.SetCount(state_.Count() + 1); }
