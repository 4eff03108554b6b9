// The serial procedures against the simulated monitor on a pseudo-terminal: the readings
// file and what follows the download, the settings read into the block and "info.dat",
// the settings writes, and the codes of answers that do not fit.
#include <cstring>
#include <filesystem>

#include "SerialFixture.h"
#include "SerialProcedures.h"
#include "VepDate.h"
#include "VepResult.h"

namespace {

using Block = VepSettingsBlock;
using Bytes = std::vector<BYTE>;

// Index 0 is the newest reading and index 2 the oldest; reading 1's pulse of 255 keeps it out of
// the download.
std::vector<SimReading> ThreeReadings() {
    return {{2013, 3, 4, 21, 30, 5, 131, 85, 66},
            {2013, 3, 4, 7, 15, 0, 125, 82, 255},  // the pulse of a failed measurement
            {2013, 3, 3, 22, 0, 59, 118, 79, 72}};
}

// Byte 0 holds the length (the text's own unless one is given), bytes 1 to 15 up to fifteen
// characters, the rest 0xFF; "TARO" gives 4, the four letters, then eleven 0xFF.
std::array<BYTE, 16> TextBlock(const std::string& text, int length = -1) {
    std::array<BYTE, 16> block;
    block.fill(0xFF);
    block[0] = static_cast<BYTE>(length >= 0 ? length : static_cast<int>(text.size()));
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 15), block.begin() + 1);
    return block;
}

Bytes WithChecks(std::array<BYTE, 16> block) {
    Bytes bytes(block.begin(), block.end());
    BYTE check = 0;
    for (BYTE b : block) check ^= b;
    bytes.push_back(check);
    return bytes;
}

class SerialProceduresTest : public SerialFixture {
protected:
    // The window 08:00 to 21:30 every 30 minutes (index 4), night measurement on, the
    // clock at 08:09 on 5 March; and the monitor's memory as it would keep the settings.
    SerialProceduresTest() {
        SetMonitor([](SimMonitorState& s) {
            s.readings = ThreeReadings();
            s.status = {0x80, 0x00, 0xEF, 0x01, 0x89, 0x67, 0x0A, 0x05, 7, 1, 0x5A, 8, 0x08, 0x09, 0x05, 0x03};
            s.blocks[0] = TextBlock("TARO");
            // TextBlock copies only fifteen characters, while byte 0 says 200.
            s.blocks[1] = TextBlock("A-VERY-LONG-FAMILY-NAME", 200);  // a length past the field
            s.blocks[2] = TextBlock("PID01");
            s.blocks[3].fill(0x11);
            s.blocks[4] = TextBlock("DOC1");
            PutStamp(s.blocks[4], 16217280u + 9 * 60 + 30);  // 2010-11-01 09:30
            s.blocks[5] = TextBlock("SN0001");
            s.blocks[6].fill(0xFF);
            // Comma operators: four stores in one statement.
            s.blocks[6][0] = 0x08, s.blocks[6][1] = 0x30, s.blocks[6][4] = 0x12, s.blocks[6][5] = 0x00;
            s.blocks[7].fill(0xFF);
            s.blocks[7][2] = 0x22, s.blocks[7][3] = 0x00;
            s.blocks[8].fill(0x00);
        });
    }
    // Writes the stamp little-endian into bytes 9 to 12: 0x01020304 gives 0x04, 0x03, 0x02, 0x01.
    static void PutStamp(std::array<BYTE, 16>& block, std::uint32_t stamp) {
        for (int i = 0; i < 4; ++i) block[9 + static_cast<std::size_t>(i)] = static_cast<BYTE>(stamp >> (8 * i));
    }
    // Sets the download mode and marks the frames before the job, so ExpectCommands and
    // FramesSinceMark see only the job's frames.
    int Job(int (SerialProcedures::*job)(), int mode) {
        state_.downloadMode = mode;
        MarkFrames();
        return (procedures_.*job)();
    }
    // The expected down.dat: a 256-byte header with the count little-endian in bytes 0 and 1, then
    // the first 16 bytes of each record in the given order; a count of 2 gives file[0] 2 and
    // file[1] 0, 288 bytes in all.
    Bytes ReadingsFile(int count, const std::vector<std::size_t>& readings) const {
        Bytes file(256, 0);
        file[0] = static_cast<BYTE>(count);
        file[1] = static_cast<BYTE>(count >> 8);
        for (std::size_t k : readings) {
            const Bytes record = monitor_->SerialReadingRecord(k);
            file.insert(file.end(), record.begin(), record.begin() + 16);
        }
        return file;
    }

    SerialProcedures procedures_{serial_, model_, state_};
};

TEST_F(SerialProceduresTest, ImplausibleReadingsAreLeftOutAndTheCountIsRewritten) {
    // The first wake-up goes unanswered, as on a loaded line: the open takes a frame more.
    monitor_->SetFault("HANDSHAKE", SimMonitorFault::Silent, 1);
    OpenSerialMonitor();
    ASSERT_EQ(Job(&SerialProcedures::ReadingsJob, 0), vep::kOk);
    // The mark lies after the open, so the extra HANDSHAKE does not appear among the job's
    // commands.
    ExpectCommands({"CNT00", "MES", "MES", "MES", "END"});
    // The last request carries 0 in both index bytes: reading 0, the newest, is asked last.
    EXPECT_EQ(LastFrame("MES"), (Bytes{'M', 'E', 'S', 0, 0, 0, 0}));
    const std::vector<SimFrame> frames = FramesSinceMark(5);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[1].bytes, (Bytes{'M', 'E', 'S', 0, 0, 2, 2})) << "the oldest reading asked first";
    // Reading 1 is left out, so the count is 2 and the records follow as 2 then 0.
    EXPECT_EQ(FileBytes("down.dat"), ReadingsFile(2, {2, 0}));
    EXPECT_EQ(state_.Size(), 2);
    EXPECT_EQ(state_.Progress(), 100);
    EXPECT_TRUE(line_.HostClosed());

    ASSERT_EQ(state_.readings.DecodeFile("down.dat", model_.Params(), state_.trace), 0);
    ASSERT_EQ(state_.readings.Count(), 2);
    str_bp_retdata newest{};
    // Index 1 of the decoded file is reading 0, the newest, since the file runs oldest first.
    ASSERT_TRUE(state_.readings.Select(1));
    ASSERT_TRUE(state_.readings.CopySelected(newest));
    EXPECT_EQ(std::vector<int>({newest.systolic, newest.diastolic, newest.pulse}), std::vector<int>({131, 85, 66}));
    EXPECT_STREQ(newest.time, "21:30:05");

    SetMonitor([](SimMonitorState& s) {
        // Reading 0 holds 320 and reading 1 holds 321; the expected file keeps reading 0 alone, so
        // 320 still counts as plausible.
        s.readings = {{2013, 3, 5, 8, 0, 0, 320, 80, 70}, {2013, 3, 5, 7, 0, 0, 321, 80, 70}};
    });
    OpenSerialMonitor();
    ASSERT_EQ(Job(&SerialProcedures::ReadingsJob, 0), vep::kOk);
    EXPECT_EQ(FileBytes("down.dat"), ReadingsFile(1, {0})) << "a systolic value above 320 is left out";
}

TEST_F(SerialProceduresTest, AReadingRefusedThreeTimesIsSkippedEvenWhenItIsTheLast) {
    OpenSerialMonitor();
    int asked = 0;
    monitor_->OnCommand("MES", [&] {
        // The third MES asks for reading 0; the five MES frames expected below show that this
        // request and two repeats were refused before the reading was skipped.
        if (++asked == 3) monitor_->SetFault("MES", SimMonitorFault::No, 3);  // reading 0, the last asked
    });
    ASSERT_EQ(Job(&SerialProcedures::ReadingsJob, 0), vep::kOk);
    EXPECT_EQ(TakenCount("MES", 3 + 2), 3 + 2);
    // Reading 2 alone remains: reading 1 is implausible and reading 0 was refused three times.
    EXPECT_EQ(FileBytes("down.dat"), ReadingsFile(1, {2}));
    // One 100 ms pause before each repeat, two in all.
    EXPECT_EQ(PausesSinceMark(), (std::vector<DWORD>{100, 100}));
    EXPECT_NE(Trace().find("0:ext read error"), std::string::npos);
}

// A monitor without a clock whose memory holds runs of equal readings: a reading equal to
// one taken before costs one proof that the line is in step, so the full memory takes at
// most twice the frames of one whose readings all differ (the count, a reading each, the end).
TEST_F(SerialProceduresTest, AClocklessMemoryOfEqualRunsTakesAtMostTwiceTheFramesOfDistinctReadings) {
    constexpr std::size_t kMemory = 700;
    std::vector<SimReading> readings;
    // Run r holds 5 + r % 16 equal readings with systolic 100 + r, runs of 5 to 20, until 700
    // readings are filled.
    for (int run = 0; readings.size() < kMemory; ++run) {
        for (int i = 0; i < 5 + run % 16 && readings.size() < kMemory; ++i)
            readings.push_back({2000, 0, 0, 0, 0, 0, 100 + run, 70, 60});
    }
    SetMonitor([&](SimMonitorState& s) { s.readings = readings; });
    line_.SetReplyDelay(std::chrono::milliseconds(10));  // a long memory, quickly
    OpenSerialMonitor();
    ASSERT_EQ(Job(&SerialProcedures::ReadingsJob, 0), vep::kOk);
    // Two frames for each of the count, the 700 readings and the end: at most 1404.
    EXPECT_LE(FramesSinceMark(kMemory + 2).size(), 2 * (kMemory + 2));
    std::vector<std::size_t> oldestFirst(kMemory);
    // 699 down to 0, the file's oldest-first order.
    for (std::size_t k = 0; k < kMemory; ++k) oldestFirst[k] = kMemory - 1 - k;
    EXPECT_EQ(FileBytes("down.dat"), ReadingsFile(kMemory, oldestFirst));
}

TEST_F(SerialProceduresTest, TheDownloadModeSetsTheClockAndClearsTheMemoryAfterTheReadings) {
    OpenSerialMonitor();
    // Mode 2 sends the same commands as mode 0.
    ASSERT_EQ(Job(&SerialProcedures::ReadingsJob, 2), vep::kOk);
    ExpectCommands({"CNT00", "MES", "MES", "MES", "END"});

    OpenSerialMonitor();
    ASSERT_EQ(Job(&SerialProcedures::ReadingsJob, 4), vep::kOk);
    // Mode 4 adds CLEAR before the end and empties the monitor's memory.
    ExpectCommands({"CNT00", "MES", "MES", "MES", "CLEAR", "END"});
    // The 3000 ms wait after the clear goes through the longSleep hook, recorded rather than
    // waited.
    EXPECT_EQ(LongSleeps(), (std::vector<DWORD>{3000}));
    EXPECT_TRUE(monitor_->State().readings.empty());

    // The readings are put back, since mode 4 emptied them.
    SetMonitor([](SimMonitorState& s) { s.readings = ThreeReadings(); });
    OpenSerialMonitor();
    ASSERT_EQ(Job(&SerialProcedures::ReadingsJob, 6), vep::kOk);
    // Mode 6 reads and rewrites the doctor block, then reads the status and programs it before the
    // clear.
    ExpectCommands({"CNT00", "MES", "MES", "MES", "RD 4", "WR 4", "STAT0", "PROG",
                                                    "CLEAR", "END"});
    // The entry is stamped with the present minute and the clock reads 08:09 on 5 March.
    std::array<BYTE, 16> doctor = TextBlock("DOC1");
    PutStamp(doctor, MinuteStamp({2013, 3, 5, 8, 9, 0}));
    // The WR frame: name, a zero, the block number, the check byte, then the sixteen block bytes.
    Bytes wr{'W', 'R', 0, 4, 0};
    wr.insert(wr.end(), doctor.begin(), doctor.end());
    for (BYTE b : doctor) wr[4] ^= b;
    // The check byte is the XOR of the block bytes and the block number 4; the zero byte adds
    // nothing.
    wr[4] ^= 4;
    EXPECT_EQ(LastFrame("WR"), wr);
    const Bytes prog = LastFrame("PROG");
    // 21 bytes: the name, the check byte and the sixteen status bytes, whose last four (offsets 17
    // to 20) hold the clock.
    ASSERT_EQ(prog.size(), 21u);
    EXPECT_EQ(Bytes(prog.begin() + 17, prog.end()), (Bytes{0x08, 0x09, 0x05, 0x03}));
}

TEST_F(SerialProceduresTest, ASerialModelWhosePressuresAreNotTwoBytesWideIsTracedAtLoad) {
    LoadSerialModel(SimModel(1));
    EXPECT_NE(Trace().find("ofs_dia is 1 bytes wide, read as 2"), std::string::npos);
    EXPECT_NE(Trace().find("ofs_pul is 1 bytes wide, read as 2"), std::string::npos);
    // Only the dia and pul offsets are traced; sys gets no line.
    EXPECT_EQ(Trace().find("ofs_sys is"), std::string::npos);
}

TEST_F(SerialProceduresTest, AFullReadFillsTheBlockAndKeepsEveryAnswerInInfoDat) {
    OpenSerialMonitor();
    // Filled with 0xAA first, so the values checked below must come from this read, not from a
    // zeroed block.
    std::memset(state_.settings.Bytes().data(), 0xAA, Block::kSize);
    ASSERT_EQ(Job(&SerialProcedures::InfoReadJob, 0), vep::kOk);
    ExpectCommands({"CNT00", "MES", "STAT0", "RD 0", "RD 1", "RD 2", "RD 3", "RD 4",
                                                    "RD 5", "RD 6", "RD 7", "RD 8"});
    // A six-byte MES: the newest reading's date, the start of a request for reading 0.
    EXPECT_EQ(LastFrame("MES"), (Bytes{'M', 'E', 'S', 0, 0, 0}));
    // One 300 ms pause in the whole job.
    EXPECT_EQ(PausesSinceMark(), (std::vector<DWORD>{300}));
    EXPECT_FALSE(line_.HostClosed()) << "the port stays open after a settings read";

    const Block& block = state_.settings;
    EXPECT_EQ(block.Text(Block::kPatientName1), "TARO");
    // Only fifteen characters are kept although the stored length says 200.
    EXPECT_EQ(block.Text(Block::kPatientName2), "A-VERY-LONG-FAM");
    EXPECT_EQ(block.Text(Block::kPatientId), "PID01");
    EXPECT_EQ(block.Text(Block::kDoctorId), "DOC1");
    EXPECT_EQ(block.Text(Block::kSerialText), "SN0001");
    EXPECT_EQ(block.Text(Block::kEntryDate), "2010/11/01");
    EXPECT_EQ(block.Text(Block::kEntryTime), "09:30:00");
    // The clock month 3 comes before the entry's month 11 of 2010, so the clock's year becomes
    // 2011.
    EXPECT_EQ(block.Text(Block::kClockDate), "2011/03/05") << "a March clock after a November entry";
    EXPECT_EQ(block.Text(Block::kClockTime), "08:09:00");
    EXPECT_EQ(block.Text(Block::kNewestDate), "2013/03/04");
    EXPECT_EQ(block.Text(Block::kNewestTime), "21:30:05");
    // Bytes 105 to 109: window start 8:00, end 21:30 and interval index 4 (the status's 7 less 3).
    EXPECT_EQ((Bytes{block.Byte(105), block.Byte(106), block.Byte(107), block.Byte(108), block.Byte(109)}),
              (Bytes{8, 0, 21, 30, 4}));
    EXPECT_EQ(block.Byte(Block::kAdditionalFlag), 1);
    EXPECT_EQ(block.Byte(Block::kNightFlag), 1);
    EXPECT_EQ(block.Byte(Block::kSerialPortByte), 0x5A);
    EXPECT_EQ(block.Int(Block::kAdditionalCount), 2);
    // Block 6 holds hours and minutes as BCD: 0x08, 0x30 give 8 and 30, and 0x12, 0x00 give 12 and
    // 0; an unused 0xFF stays 0xFF.
    EXPECT_EQ((Bytes{block.Byte(157), block.Byte(158), block.Byte(159), block.Byte(165), block.Byte(166)}),
              (Bytes{8, 12, 0xFF, 30, 0}));
    EXPECT_EQ(block.Int(Block::kNightCount), 1);
    // Block 7's night time 0x22, 0x00 gives 22 and 0.
    EXPECT_EQ((Bytes{block.Byte(174), block.Byte(175), block.Byte(178)}), (Bytes{22, 0xFF, 0}));
    EXPECT_EQ(block.Int(Block::kNightIntervalCount), 0);
    EXPECT_EQ(block.Byte(Block::kNightIntervalFirst), 0xFF);
    // The three readings held by the monitor.
    EXPECT_EQ(block.Int(Block::kValidCount), 3);
    EXPECT_EQ(state_.Progress(), 100);

    const Bytes info = FileBytes("info.dat");
    // 17 status bytes, then for each of the nine blocks fifteen zeros and a 17-byte answer, 305
    // bytes, padded with zeros to 320.
    ASSERT_EQ(info.size(), 320u);
    const auto state = monitor_->State();
    Bytes expected = WithChecks(state.status);
    for (const auto& memory : state.blocks) {
        expected.resize(expected.size() + 15, 0);
        const Bytes answer = WithChecks(memory);
        expected.insert(expected.end(), answer.begin(), answer.end());
    }
    expected.resize(320, 0);
    EXPECT_EQ(info, expected);
}

TEST_F(SerialProceduresTest, TheShortReadTakesTheStatusAndTwoBlocksAndNoEntryMeansThisYear) {
    SetMonitor([](SimMonitorState& s) {
        s.status[3] = 0xFF, s.status[4] = 0xFF;                                    // no window start
        s.status[8] = 200;                                                         // an index past the interval table
        s.blocks[4][9] = s.blocks[4][10] = s.blocks[4][11] = s.blocks[4][12] = 0;  // no entry
    });
    OpenSerialMonitor();
    ASSERT_EQ(Job(&SerialProcedures::InfoReadJob, 1), vep::kOk);
    // Mode 1 takes the status and blocks 2 and 4 only, and writes no info.dat.
    ExpectCommands({"STAT0", "RD 2", "RD 4"});
    const Block& block = state_.settings;
    // A status window start of 0xFF, 0xFF is kept as is.
    EXPECT_EQ((Bytes{block.Byte(105), block.Byte(106), block.Byte(107), block.Byte(108)}), (Bytes{0xFF, 0xFF, 21, 30}));
    EXPECT_EQ(block.Text(Block::kEntryDate), "");
    EXPECT_TRUE(FileBytes("info.dat").empty());
    EXPECT_EQ(state_.Progress(), 100);

    ASSERT_EQ(Job(&SerialProcedures::InfoReadJob, 0), vep::kOk);
    EXPECT_EQ(block.Text(Block::kClockDate), "2013/03/05") << "without an entry the clock is of this year";
    // The status index less 3, with no bound: 200 gives 197.
    EXPECT_EQ(block.Byte(Block::kIntervalIndex), 197);
}

TEST_F(SerialProceduresTest, AFullWriteSendsTheStatusAndSixBlocksThenClears) {
    OpenSerialMonitor();
    Block& block = state_.settings;
    block.Clear();
    const std::string name = "TARO";
    const std::string doctor = "DOCTOR-ID-10";
    block.SetText(Block::kPatientName1, reinterpret_cast<const BYTE*>(name.data()), name.size(), 15);
    block.SetText(Block::kDoctorId, reinterpret_cast<const BYTE*>(doctor.data()), doctor.size(), 15);
    // Window start 08:00 and end 21:30.
    for (std::size_t i = 0; i < 4; ++i) block.SetByte(Block::kBasicStartHour + i, BYTE(std::array{8, 0, 21, 30}[i]));
    block.SetByte(Block::kIntervalIndex, 4);
    block.SetByte(Block::kAdditionalFlag, 1);
    block.SetInt(Block::kAdditionalCount, 2);
    block.SetByte(Block::kAdditionalFirst, 8), block.SetByte(Block::kAdditionalSecond, 30);
    block.SetByte(Block::kAdditionalFirst + 1, 12), block.SetByte(Block::kAdditionalSecond + 1, 0xFF);
    block.SetByte(Block::kNightFlag, 1);
    block.SetInt(Block::kNightCount, 1);
    block.SetByte(Block::kNightFirst, 22), block.SetByte(Block::kNightSecond, 45);
    ASSERT_EQ(Job(&SerialProcedures::InfoWriteJob, 0), vep::kOk);
    // Block 5 is read to write the serial text back unchanged; blocks 3, 5 and 8 are not written.
    ExpectCommands({"STAT0", "RD 5", "PROG", "WR 0", "WR 1", "WR 2", "WR 4", "WR 6",
                                                    "WR 7", "CLEAR", "END"});
    // Centre 08:15 (495), end 21:30 (1290), index 4 + 3, night, the kept byte, on, 08:09 5 March.
    const Bytes status{0x80, 0x00, 0xEF, 0x01, 0x89, 0x67, 0x0A, 0x05, 7, 1, 0x5A, 8, 0x08, 0x09, 0x05, 0x03};
    // PROG frame: the name, a check byte made from the XOR of the sixteen status bytes, then the
    // status.
    Bytes prog{'P', 'R', 'O', 'G', 0};
    for (BYTE b : status) prog[4] ^= b;
    prog.insert(prog.end(), status.begin(), status.end());
    EXPECT_EQ(LastFrame("PROG"), prog);

    const auto written = monitor_->State();
    EXPECT_EQ(written.blocks[0], TextBlock("TARO"));
    EXPECT_EQ(written.blocks[1], TextBlock(""));
    EXPECT_EQ(written.blocks[5], TextBlock("SN0001")) << "the serial text read back unchanged";
    // The doctor id is cut to eight characters in the block, stamped with the present minute.
    std::array<BYTE, 16> doctorBlock = TextBlock("DOCTOR-I");
    PutStamp(doctorBlock, MinuteStamp({2013, 3, 5, 8, 9, 0}));
    EXPECT_EQ(written.blocks[4], doctorBlock);
    EXPECT_EQ(Bytes(written.blocks[6].begin(), written.blocks[6].begin() + 5), (Bytes{0x08, 0x30, 0xFF, 0xFF, 0xFF}));
    // The night time 22:45 goes into bytes 2 and 3 as BCD.
    EXPECT_EQ(Bytes(written.blocks[7].begin(), written.blocks[7].begin() + 5), (Bytes{0x08, 0x00, 0x22, 0x45, 0xFF}));
    EXPECT_EQ(Bytes(written.blocks[7].begin() + 14, written.blocks[7].end()), (Bytes{0x08, 0x00}));
    // After the write the entry date in the block is the present day.
    EXPECT_EQ(block.Text(Block::kEntryDate), "2013/03/05");
    EXPECT_TRUE(written.readings.empty()) << "the full write ends with the memory clear";
    EXPECT_TRUE(line_.HostClosed());
}

TEST_F(SerialProceduresTest, TheNightFlagAndSerialTextWritesChangeOneBlockEach) {
    OpenSerialMonitor();
    state_.settings.SetByte(Block::kNightFlag, 1);
    ASSERT_EQ(Job(&SerialProcedures::InfoWriteJob, 1), vep::kOk);
    // Mode 1 reads block 3 and writes it back with byte 9 set from the night flag; the other bytes
    // keep 0x11.
    ExpectCommands({"RD 3", "WR 3", "END"});
    std::array<BYTE, 16> night;
    night.fill(0x11);
    night[9] = 1;
    EXPECT_EQ(monitor_->State().blocks[3], night);

    OpenSerialMonitor();
    const std::string serial = "SERIAL-0123456789";
    state_.settings.SetText(Block::kSerialText, reinterpret_cast<const BYTE*>(serial.data()), serial.size(), 15);
    ASSERT_EQ(Job(&SerialProcedures::InfoWriteJob, 2), vep::kOk);
    ExpectCommands({"WR 5", "END"});
    // Mode 2 writes block 5 alone, the text cut to fifteen characters.
    EXPECT_EQ(monitor_->State().blocks[5], TextBlock("SERIAL-01234567"));
}

TEST_F(SerialProceduresTest, AnswersThatDoNotFitGiveTheirCodesAndAnAbortStopsAWrite) {
    OpenSerialMonitor();
    monitor_->SetFault("STAT0", SimMonitorFault::WrongBcc, 3);
    // Three status answers with a wrong check byte end the job with kBccError.
    EXPECT_EQ(Job(&SerialProcedures::InfoReadJob, 1), vep::kBccError);
    EXPECT_EQ(TakenCount("STAT0", 3), 3);
    EXPECT_NE(Trace().find("get Status err!!"), std::string::npos);

    monitor_->SetReply("CNT00", {'O', 'K', 0x30, 0x00});  // bytes missing
    EXPECT_EQ(Job(&SerialProcedures::InfoReadJob, 0), vep::kException);
    // A count answer that is too short gives kException after three tries.
    ExpectCommands(std::vector<std::string>(3, "CNT00"));

    monitor_->SetReply("CNT00", {'O', 'K', 0x30, 0x00, 0x03, 0x00, 0x03, 0x31});  // the check byte is wrong
    EXPECT_EQ(Job(&SerialProcedures::InfoReadJob, 0), vep::kBccError);
    monitor_->SetReply("CNT00", {'O', 'K', 0x30, 0x00, 0x03, 0x00, 0x03, 0x30, 0x55});  // a byte too many
    // The extra byte is not read with the answer and does not cause an error.
    EXPECT_EQ(Job(&SerialProcedures::InfoReadJob, 0), vep::kOk) << "the next command's purge drops it";

    std::filesystem::remove(dir_ / "info.dat");
    // A directory in place of info.dat makes the file write fail.
    std::filesystem::create_directory(dir_ / "info.dat");
    EXPECT_EQ(Job(&SerialProcedures::InfoReadJob, 0), vep::kFileError);

    monitor_->OnCommand("WR", [this] { state_.abort = true; });
    EXPECT_EQ(Job(&SerialProcedures::InfoWriteJob, 0), vep::kAborted);
    // An abort on the first WR ends the job with the END, and the job clears the flag again.
    ExpectCommands({"STAT0", "RD 5", "PROG", "WR 0", "END"});
    EXPECT_FALSE(state_.abort);

    OpenSerialMonitor();
    monitor_->SetFault("RD", SimMonitorFault::WrongBcc, 3);
    EXPECT_EQ(Job(&SerialProcedures::InfoWriteJob, 0), vep::kBccError);
    // Block reads that keep failing their check byte end the write with kBccError and a trace
    // line.
    EXPECT_NE(Trace().find("Serial read err!!"), std::string::npos);
}

}  // namespace
