/*
 * Downloads readings and weekly summaries from a monitor over UsbSerialLink. Run hands the
 * procedure to the link's RunJob and turns a std::exception into kFileError. Kind 0 downloads
 * readings by the model's download type, and kind 1 downloads eight weeks of morning and evening
 * summaries only for type 3. The readings procedures send profile and count commands whose answers
 * are copied into the state's device info, then write a header. Types other than 2 then fetch each
 * reading from the highest index down through a VepReadingLedger, while type 2 fetches each
 * reading in four parts. Weekly summaries are stored raw in a file and decoded back into
 * state_.weekData.
 */
#include "UsbSerialDownload.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "Bcc.h"
#include "UsbSerialLink.h"
#include "UsbSerialSettings.h"
#include "VepBytes.h"
#include "VepFileBytes.h"
#include "VepModel.h"
#include "VepReadingLedger.h"
#include "VepResult.h"
#include "VepState.h"
#include "VepWorkFile.h"

namespace {

// The header opens the week file and holds the week count in its first two bytes.
constexpr std::size_t kWeekHeaderLength = 16;
constexpr std::size_t kProfileLength = 14;
constexpr std::size_t kCountLength = 8;
// Answer lengths passed to the link for the profile, the counts and one weekly summary.
constexpr std::size_t kSummaryLength = 12;
// A weekly block is kept as 16 bytes whatever the model's record length: the decoding
// steps through the file in 16-byte blocks.
constexpr std::size_t kWeekBlock = 16;
constexpr int kWeeks = 8;
// Milliseconds passed to the link for each reading of types 3 and 4, both to the command and to
// Retry.
constexpr DWORD kRecordTimeout = 3000;
constexpr int kDownloadModeClock = 2;
constexpr int kDownloadModeClear = 4;

constexpr VepRetryPlan kCountPlan{3, true, 100, 0, "Retry-%d"};
constexpr VepRetryPlan kMorningPlan{3, true, 0, 0, "Retry-%d"};
constexpr VepRetryPlan kEveningPlan{3, true, 100, 0, "Retry-%d"};
constexpr VepRetryPlan kPartPlan{3, false, 5, 0, nullptr};

// Compares only the first two bytes, such as "NO" or "NG" at the start of an answer.
bool StartsWith(const VepResponse& response, const char* two) { return response[0] == two[0] && response[1] == two[1]; }

// A nonzero systolic raw byte gets 25 added, so raw 100 gives 125 and raw 0 stays 0; diastolic and
// pulse pass through.
int SummaryValue(BYTE raw, bool systolic) { return systolic ? (raw != 0 ? raw + 25 : 0) : raw; }

// One summary from a morning and an evening block; slot 3 is the two added together.
str_sumbp_data Summary(const BYTE* morning, const BYTE* evening) {
    str_sumbp_data s{};
    // Year, month and day come from morning bytes 5..7; the year byte is added to 2000.
    FormatDate(s.date, sizeof(s.date), "%04d/%02d/%02d",
               VepDateTime{2000 + morning[5], morning[6], morning[7], 0, 0, 0});
    // Big-endian bytes 3..4 with the top bit masked: 0x81 0x02 gives 0x0102.
    s.number = ((morning[3] << 8) | morning[4]) & 0x7FFF;
    // Slot 0 holds morning, slot 2 evening and slot 3 their sum; slot 1 stays 0.
    std::int32_t* slots[] = {s.systolic, s.diastolic, s.pulse};
    for (int v = 0; v < 3; ++v) {
        slots[v][0] = SummaryValue(morning[8 + v], v == 0);
        slots[v][2] = SummaryValue(evening[8 + v], v == 0);
        slots[v][3] = slots[v][0] + slots[v][2];
    }
    // A half counts as valid when byte 10, its pulse byte, is nonzero, so slot 3 counts 0, 1 or 2.
    s.valid[0] = morning[10] != 0 ? 1 : 0;
    s.valid[2] = evening[10] != 0 ? 1 : 0;
    s.valid[3] = s.valid[0] + s.valid[2];
    return s;
}

}  // namespace

UsbSerialDownload::UsbSerialDownload(UsbSerialLink& link, VepModel& model, VepState& state)
    : link_(link), model_(model), state_(state) {}

int UsbSerialDownload::Run(int kind) {
    return link_.RunJob([this, kind] {
        try {
            return Procedure(kind);
        } catch (const std::exception& e) {
            state_.trace.Line("exception:%s", e.what());
            return vep::kFileError;
        }
    });
}

int UsbSerialDownload::Procedure(int kind) {
    const int type = model_.Params().downloadType;
    if (kind == 0) return Readings();
    // Any kind other than 0, or kind 1 on a model whose download type is not 3, does nothing and
    // reports kOk.
    if (kind != 1 || type != 3) return vep::kOk;
    VepWorkFile file(kWeekFile);
    if (!file.IsOpen()) {
        state_.trace.Line("WriteFile Open Error!!");
        return vep::kFileError;
    }
    const int result = Weekly(file);
    // Decoding runs only after a complete download, and its own result is not returned.
    if (result == vep::kOk) DecodeWeekly();
    return result;
}

int UsbSerialDownload::Readings() {
    const int type = model_.Params().downloadType;
    // Type 2 writes the walking file and every other type the readings file; types 3 and 4 share
    // one procedure, and any other type takes TypeOne.
    VepWorkFile file(type == 2 ? kWalkingFile : kReadingsFile);
    if (!file.IsOpen()) {
        state_.trace.Line("WriteFile Open Error!!");
        return vep::kFileError;
    }
    if (type == 2) return TypeTwo(file);
    if (type == 3 || type == 4) return TypeThree(file);
    return TypeOne(file);
}

int UsbSerialDownload::TypeOne(VepWorkFile& file) {
    // A monitor that answers "NO" to the profile is accepted here.
    int result = Profile(true);
    if (result != vep::kOk) return result;
    VepResponse counts{};
    if ((result = ReadCounts(counts)) != vep::kOk) return result;
    // Only the count at bytes 3..4 is used, limited by the state.
    const int n = state_.ReadingsToFetch(Be16(counts, 3));
    state_.SetSize(n);
    state_.SetCount(0);
    if ((result = WriteHeader(file, n, 0, 0)) != vep::kOk) return result;
    const auto resvLength = static_cast<std::size_t>(model_.Params().resvLength);
    // Abortable before each reading; the frame is "MES", 0 and the big-endian index, with no check
    // byte.
    result = FetchReadings(file, n, true, [&](int k, VepResponse& record) {
        return link_.Command(VepFrame::Of("MES").Add(0).AddBe16(k), true, record, resvLength, true);
    });
    if (result != vep::kOk) return result;
    state_.SetCount(n);
    state_.abort = false;
    return vep::kOk;
}

int UsbSerialDownload::TypeTwo(VepWorkFile& file) {
    // Serial number, profile and counts run in turn, each only after the one before succeeds; a
    // profile "NO" is an error here.
    int result = SerialNumber();
    if (result == vep::kOk) result = Profile(false);
    VepResponse counts{};
    if (result == vep::kOk) result = ReadCounts(counts);
    if (result != vep::kOk) return result;
    // Progress counts four parts per reading, then switches to whole readings at the end.
    const int n = std::min(Be16(counts, 3), Be16(counts, 5));
    state_.SetSize(4 * n);
    state_.SetCount(0);
    if ((result = WriteHeader(file, n, n, 0)) != vep::kOk) return result;
    const VepModelParams& p = model_.Params();
    // A quarter of the record length per part: recLength 64 gives 16 bytes per part, so 64 per
    // reading.
    const auto partLength = static_cast<std::size_t>(p.recLength / 4);
    for (int i = 0; i < n; ++i) {
        for (int part = 1; part <= 4; ++part) {
            if (state_.TakeAbort()) return vep::kAborted;
            const auto length = static_cast<std::size_t>(part == 4 ? p.resvLength2 : p.resvLength);
            VepResponse response{};
            // Parts go through the link's Retry alone, with no ledger; an abort is checked before
            // each part.
            result = link_.Retry(kPartPlan, [&] {
                return link_.Command(VepFrame::Of("GTD").Add(0).AddBe16(i).Add(part), true, response, length, true);
            });
            if (result != vep::kOk) return result;
            if ((result = WriteRecord(file, response, partLength)) != vep::kOk) return result;
            state_.SetCount(state_.Count() + 1);
        }
    }
    state_.SetSize(n);
    state_.SetCount(n);
    return vep::kOk;
}

int UsbSerialDownload::TypeThree(VepWorkFile& file) {
    int result = Profile(true);
    if (result != vep::kOk) return result;
    int user = model_.UserSelector();
    // A single-user monitor keeps its readings under user 2.
    if (user == 0 && profile_[6] == '0' && profile_[7] == '2') {
        user = 2;
        model_.SetUserSelector(user);
    }
    // The clock check runs only for models whose sumData is 1.
    if (model_.Params().sumData == 1 && (result = ClockCheck(user)) != vep::kOk) return result;
    int serial = 0;
    int n = 0;
    if ((result = DataCount(user, serial, n)) != vep::kOk) return result;
    // The serial value is the newest reading's, and reading 0 the newest: it stays right.
    n = state_.ReadingsToFetch(n);
    state_.SetSize(n);
    state_.SetCount(0);
    if ((result = WriteHeader(file, n, 0, serial)) != vep::kOk) return result;
    const auto resvLength = static_cast<std::size_t>(model_.Params().resvLength);
    // Not abortable in the loop; each ask wraps the "GME" command in Retry with the record
    // time-out.
    result = FetchReadings(file, n, false, [&](int k, VepResponse& record) {
        return link_.Retry(kCountPlan, [&] {
            return link_.Command(VepFrame::Of("GME").Add(0).Add(user).AddBe16(k), true, record, resvLength, true,
                                 kRecordTimeout);
        }, kRecordTimeout);
    });
    if (result != vep::kOk) return result;
    UsbSerialSettings settings(link_, model_, state_);
    const int mode = state_.downloadMode;
    result = vep::kOk;
    // The bits act on their own here: mode 2 sets the clock, mode 4 clears and mode 6 does both,
    // and the clear's result is the one returned.
    if (mode & kDownloadModeClock) result = settings.ClockSetting();
    if (mode & kDownloadModeClear) result = settings.MemoryClear();
    state_.SetCount(n);
    state_.abort = false;
    return result;
}

int UsbSerialDownload::Weekly(VepWorkFile& file) {
    state_.SetSize(kWeeks);
    state_.SetCount(0);
    std::array<BYTE, kWeekHeaderLength> header{};
    // The count is stored as 8, little-endian; the rest of the header stays zero.
    PutLe16(header.data(), kWeeks);
    if (!file.Write(header.data(), header.size())) return vep::kFileError;
    const int user = model_.UserSelector();
    // Week 7 is asked first and lands in the first pair of blocks; progress after week w is 8 - w.
    for (int week = kWeeks - 1; week >= 0; --week) {
        for (const char* command : {"GMA", "GEA"}) {
            const bool morning = command[1] == 'M';
            VepResponse block{};
            const int result = link_.Retry(morning ? kMorningPlan : kEveningPlan, [&] {
                return link_.Command(VepFrame::Of(command).Add(0).Add(user).Add(week).Add(0).Add(0), true, block,
                                     kSummaryLength, true);
            });
            if (result != vep::kOk) return result;
            // Each 12-byte answer is stored as 16 bytes of the response buffer, so a full file is
            // 16 + 8 × 2 × 16 = 272 bytes.
            if (!file.Write(block.data(), kWeekBlock)) return vep::kFileError;
        }
        state_.SetCount(kWeeks - week);
    }
    state_.SetCount(kWeeks);
    state_.abort = false;
    return vep::kOk;
}

int UsbSerialDownload::DecodeWeekly() {
    std::vector<BYTE> file;
    ReadVepFile(kWeekFile, file, kWeekHeaderLength + kWeeks * 2 * kWeekBlock + kVepFileSlack, state_.trace);
    state_.weekData.clear();
    // With fewer than two bytes there is no count; weekData stays empty and kFailed is returned.
    if (file.size() < 2) {
        state_.trace.Line("week file error");
        return vep::kFailed;
    }
    const int count = Le16(file.data());
    state_.SetSize(count);
    // Whole pairs after the header: a 272-byte file gives (272 - 16) / 32 = 8, and a shorter file
    // gives fewer.
    const std::size_t pairs =
        file.size() > kWeekHeaderLength ? (file.size() - kWeekHeaderLength) / (2 * kWeekBlock) : 0;
    // The least of the header count, the pairs present and the state's capacity.
    const std::size_t n = std::min({static_cast<std::size_t>(count), pairs, VepState::kSummaryCapacity});
    for (std::size_t i = 0; i < n; ++i) {
        const BYTE* morning = file.data() + kWeekHeaderLength + i * 2 * kWeekBlock;
        if (morning[6] == 0) continue;  // month 0: no data that week
        state_.weekData.push_back(Summary(morning, morning + kWeekBlock));
    }
    return vep::kOk;
}

int UsbSerialDownload::Profile(bool noProfileOk) {
    // profile_ keeps the answer for the header written later; when a "NO" is accepted, those bytes
    // still go into device info.
    const int result = link_.Command(VepFrame::Of("PRF00"), false, profile_, kProfileLength, true);
    const bool noProfile = result == vep::kNotOk && StartsWith(profile_, "NO");
    if (result != vep::kOk && !(noProfile && noProfileOk)) {
        state_.trace.Line(noProfileOk ? "cmd profile err" : "cmd PRF err");
        return result;
    }
    state_.SetDeviceInfo(VepState::kProfileInfoOffset, profile_.data(), kProfileLength);
    return vep::kOk;
}

int UsbSerialDownload::ReadCounts(VepResponse& counts) {
    const int result = link_.Command(VepFrame::Of("CNT00"), false, counts, kCountLength, true);
    if (result != vep::kOk) {
        state_.trace.Line("cmd datacount err");
        return result;
    }
    state_.SetDeviceInfo(VepState::kCountInfoOffset, counts.data(), kCountLength);
    return vep::kOk;
}

// "OK", a byte, a length L and L bytes ending in their check byte; a length the
// response buffer cannot hold is refused as a check failure.
int UsbSerialDownload::SerialNumber() {
    VepResponse response{};
    int result = link_.VariableCommand(VepFrame::Of("SRL00"), response, 3, 1, vep::kBccError);
    // Byte 3 gives the checked length: 10 covers 15 bytes. It is computed before the result is
    // checked but used only on success.
    const std::size_t length = static_cast<std::size_t>(response[3]) + 5;
    if (result == vep::kOk && !ResponseBccOk(response.data(), length)) result = vep::kBccError;
    if (result != vep::kOk) {
        state_.trace.Line("cmd SRL err");
        return result;
    }
    // Capped at the device info's serial length.
    state_.SetDeviceInfo(VepState::kSerialInfoOffset, response.data(), std::min(length, VepState::kSerialInfoLength));
    return vep::kOk;
}

int UsbSerialDownload::ClockCheck(int user) {
    // Three attempts, each after an abort check and with no pause between them; an "NG" answer
    // returns kClockNotSet at once.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (state_.TakeAbort()) return vep::kAborted;
        VepResponse response{};
        const int result = link_.Command(VepFrame::Of("GMA").Add(0).Add(user).Add(0).Add(0).Add(0), true, response,
                                         kSummaryLength, true);
        if (result == vep::kOk) return vep::kOk;
        if (result == vep::kNotOk && StartsWith(response, "NG")) return vep::kClockNotSet;
    }
    // Three failures of any other kind end as kTimedOut.
    return vep::kTimedOut;
}

int UsbSerialDownload::DataCount(int user, int& serial, int& count) {
    state_.trace.Line("new cnt cmd");
    VepResponse response{};
    const int result = link_.Retry(kCountPlan, [&] {
        return link_.Command(VepFrame::Of("GDC").Add(0).Add(user).Add(0).Add(0), true, response, kCountLength, true);
    });
    if (result != vep::kOk) {
        state_.trace.Line("cmd datacount err");
        return result;
    }
    // The serial is at bytes 3..4 and the count at 5..6, both big-endian.
    serial = Be16(response, 3);
    count = Be16(response, 5);
    return vep::kOk;
}

int UsbSerialDownload::WriteHeader(VepWorkFile& file, int count, int second, int serial) {
    // The header takes profile_ as Profile last read it.
    const auto header = VepWorkFile::ReadingsHeader(count, second, serial, profile_.data());
    return file.Write(header.data(), header.size()) ? vep::kOk : vep::kFileError;
}

int UsbSerialDownload::FetchReadings(VepWorkFile& file, int n, bool abortable,
                                     const std::function<int(int index, VepResponse& record)>& fetch) {
    // Answers are matched at resvLength, with no test of whether an answer can be a reading.
    const auto recLength = static_cast<std::size_t>(model_.Params().recLength);
    // The answer carries no number: one of another reading shows by what it is.
    VepReadingLedger ledger(model_.Params(), static_cast<std::size_t>(std::max(0, model_.Params().resvLength)),
                            vep::kReadFailed,
                            {.ask = fetch,
                             .prove = [this](std::vector<BYTE>& dropped) { return link_.Prove(dropped); },
                             .wellFormed = UsbSerialLink::WellFormed,
                             .strays = [this] { return link_.Strays(); },
                             .canBeReading = {}},
                            state_.trace);
    // Highest index first, with progress n - k; every fetched record is written, with no
    // plausibility filter.
    for (int k = n - 1; k >= 0; --k) {
        if (abortable && state_.TakeAbort()) return vep::kAborted;
        VepResponse record{};
        int result = ledger.Fetch(k, record);
        if (result != vep::kOk) {
            state_.trace.Line("GetData :%d", k);
            return result;
        }
        if ((result = WriteRecord(file, record, recLength)) != vep::kOk) return result;
        state_.SetCount(n - k);
    }
    // The ledger's final result is the procedure's.
    return ledger.Settle();
}

int UsbSerialDownload::WriteRecord(VepWorkFile& file, const VepResponse& response, std::size_t length) {
    // Clamped to the buffer size, so an oversized length writes at most the whole response.
    return file.Write(response.data(), std::min(length, response.size())) ? vep::kOk : vep::kFileError;
}
