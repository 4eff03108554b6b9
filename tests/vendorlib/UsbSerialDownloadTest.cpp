// The download procedures against the simulated monitor: the frames they send, the
// work files they write, and how they end on faults and aborts.
#include <filesystem>
#include <memory>

#include "UsbSerialDownload.h"
#include "VepFixture.h"
#include "VepResult.h"

namespace {

std::vector<SimReading> ThreeReadings() {
    return {{2013, 3, 4, 21, 30, 5, 131, 85, 66},
            {2013, 3, 4, 7, 15, 0, 125, 82, 70},
            {2013, 3, 3, 22, 0, 59, 118, 79, 72}};
}

class UsbSerialDownloadTest : public VepFixture {
protected:
    // The lambda edits a copy of the whole simulated state, and only SetState makes the change
    // count, so several fields change in one step.
    void SetMonitor(const std::function<void(SimMonitorState&)>& change) {
        SimMonitorState state = monitor_->State();
        change(state);
        monitor_->SetState(state);
    }
    int Download(int kind = 0) {
        // Marks where this run's frames begin, so that JobFrames and JobFrameBytes leave out the
        // frames of earlier runs.
        MarkFrames();
        return download_.Run(kind);
    }
    std::vector<std::vector<BYTE>> JobFrameBytes(const std::string& name) const {
        std::vector<std::vector<BYTE>> bytes;
        const auto frames = monitor_->Frames();
        const auto names = JobFrames();
        // The job's frames are the last JobFrames().size() ones: with 20 frames sent and 8 named
        // for this run, indices 12 to 19 are scanned.
        for (std::size_t i = frames.size() - names.size(); i < frames.size(); ++i) {
            if (frames[i].name == name) bytes.push_back(frames[i].bytes);
        }
        return bytes;
    }
    // The header the procedures write: n, a second value, the serial value, the profile response.
    std::vector<BYTE> Header(int n, int second, int serial, const std::vector<BYTE>& profile) const {
        // Byte 16 onward holds the profile response; every other byte stays zero.
        std::vector<BYTE> header(256, 0);
        // Each 16-bit value goes low byte first: a serial of 0x1234 becomes 0x34 at byte 4 and
        // 0x12 at byte 5.
        header[0] = BYTE(n), header[1] = BYTE(n >> 8), header[2] = BYTE(second), header[3] = BYTE(second >> 8);
        header[4] = BYTE(serial), header[5] = BYTE(serial >> 8);
        std::copy(profile.begin(), profile.end(), header.begin() + 16);
        return header;
    }
    std::vector<BYTE> ProfileResponse() const {
        const auto p = monitor_->State().profile;
        std::vector<BYTE> response{'O', 'K', 0x30};
        response.insert(response.end(), p.begin(), p.end());
        BYTE bcc = 0;
        // The BCC covers only the profile bytes, from index 3 on, not 'O', 'K' or 0x30: a profile
        // {1, 3} gives a BCC of 1 ^ 3 = 2.
        for (std::size_t i = 3; i < response.size(); ++i) bcc ^= response[i];
        response.push_back(bcc);
        return response;
    }
    // Header and records of the simulated readings, the oldest first, each cut to size.
    std::vector<BYTE> ExpectedReadings(int serial, std::size_t size = 16) const {
        const auto readings = monitor_->State().readings;
        // The header counts every reading and carries 0 as its second value.
        std::vector<BYTE> file = Header(static_cast<int>(readings.size()), 0, serial, ProfileResponse());
        // Walks k from size - 1 down to 0, so the highest index, the oldest, comes first; with no
        // readings the loop never runs and only the header is returned.
        for (std::size_t k = readings.size(); k-- > 0;) {
            const auto record = monitor_->ReadingRecord(k);
            // Only the first size bytes of each record are kept; the default 16 matches the 256 +
            // 3 * 16 files the tests check.
            file.insert(file.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size));
        }
        return file;
    }

    // Reading k's first answer is a stale copy of reading k+1's, and the proof after it is
    // answered by a stale copy of the proof's answer before reading k's own and its own.
    void StaleCopiesAt(std::size_t k) {
        // The flag sits in a shared_ptr so that every call of the handler sees the same one, and
        // the copies are set up for the first request of reading k only.
        monitor_->OnCommand("GME", [this, k, done = std::make_shared<bool>(false)] {
            const std::vector<BYTE> frame = monitor_->Frames().back().bytes;
            // Bytes 5 and 6 of a GME frame hold the asked reading's number, high byte first: 0x00
            // then 0x01 asks reading 1.
            if (*done || frame.size() < 7 || static_cast<std::size_t>((frame[5] << 8) | frame[6]) != k) return;
            *done = true;
            monitor_->SetReply("GME", monitor_->ReadingRecord(k + 1), 1);
            const std::vector<BYTE> version = monitor_->VersionRecord(), own = monitor_->ReadingRecord(k);
            std::vector<BYTE> proof = version;
            proof.insert(proof.end(), own.begin(), own.end());
            proof.insert(proof.end(), version.begin(), version.end());
            monitor_->SetReply("VER00", proof, 1);
        });
    }

    // Built on the fixture's link, model and state, which the tests read after each Run to see
    // what the procedures left.
    UsbSerialDownload download_{link_, model_, state_};
};

TEST_F(UsbSerialDownloadTest, TypeOneAsksEveryReadingOnceOldestFirstAndKeepsThemInOrder) {
    SetMonitor([](SimMonitorState& s) { s.readings = ThreeReadings(); });
    // A type-1 model asks readings with MES; most other tests here see them asked with GME.
    OpenSimMonitor(SimModel(1));
    ASSERT_EQ(Download(), vep::kOk);
    EXPECT_EQ(JobFrames(),
              (std::vector<std::string>{"HANDSHAKE", "VER00", "PRF00", "CNT00", "MES", "MES", "MES", "END"}));
    EXPECT_EQ(JobFrameBytes("MES"),
              (std::vector<std::vector<BYTE>>{
                  {'M', 'E', 'S', 0, 0, 2, 2}, {'M', 'E', 'S', 0, 0, 1, 1}, {'M', 'E', 'S', 0, 0, 0, 0}}));
    EXPECT_EQ(FileBytes("down.dat"), ExpectedReadings(0));
    EXPECT_EQ(state_.Count(), 3);
    EXPECT_EQ(state_.Progress(), 100);
    // No handle of the transport stays open once the run ends.
    EXPECT_EQ(transport_->OpenHandles(), 0);

    ASSERT_EQ(state_.readings.DecodeFile("down.dat", model_.Params(), state_.trace), 0);
    ASSERT_EQ(state_.readings.Count(), 3);
    str_bp_retdata newest{};
    // Index 2 of the decoded file is the newest reading, as the file holds the oldest first.
    ASSERT_TRUE(state_.readings.Select(2));
    ASSERT_TRUE(state_.readings.CopySelected(newest));
    EXPECT_EQ(std::vector<int>({newest.systolic, newest.diastolic, newest.pulse}), std::vector<int>({131, 85, 66}));
    EXPECT_STREQ(newest.date, "2013/03/04");
    EXPECT_STREQ(newest.time, "21:30:05");
}

TEST_F(UsbSerialDownloadTest, AMonitorWithoutProfileOrReadingsIsStillDownloaded) {
    for (int type : {1, 3}) {
        SetMonitor([](SimMonitorState& s) { s.readings = ThreeReadings(); });
        OpenSimMonitor(SimModel(type));
        // Only the first PRF00 answers No; the procedure goes on and writes 'N', 'O', 0 where the
        // profile response would stand.
        monitor_->SetFault("PRF00", SimMonitorFault::No, 1);
        ASSERT_EQ(Download(), vep::kOk) << type;
        const auto file = FileBytes("down.dat");
        ASSERT_EQ(file.size(), 256u + 3 * 16) << type;
        EXPECT_EQ(std::vector<BYTE>(file.begin() + 16, file.begin() + 19), (std::vector<BYTE>{'N', 'O', 0})) << type;
    }
    // No new open here: the type-3 model opened last in the loop is downloaded again, now with no
    // readings, and the file is the bare header with a count of 0.
    SetMonitor([](SimMonitorState& s) { s.readings.clear(); });
    ASSERT_EQ(Download(), vep::kOk);
    EXPECT_EQ(FileBytes("down.dat"), Header(0, 0, 0, ProfileResponse()));
    EXPECT_EQ(state_.Progress(), 100);
}

TEST_F(UsbSerialDownloadTest, ASingleUserMonitorIsAskedForUserTwoFromThenOn) {
    SetMonitor([](SimMonitorState& s) {
        s.readings = ThreeReadings();
        s.serialValue = 0x1234;
        s.profile = {'P', 'R', 'O', '0', '2', 'A', 'B', 'C', 'D', 'E'};
    });
    OpenSimMonitor();
    ASSERT_EQ(Download(), vep::kOk);
    // The profile's '2' at index 4 makes the model switch to user 2, which GDC and every GME then
    // carry in byte 4.
    EXPECT_EQ(model_.UserSelector(), 2);
    EXPECT_EQ(JobFrameBytes("GDC"), (std::vector<std::vector<BYTE>>{{'G', 'D', 'C', 0, 2, 0, 0, 2}}));
    for (const auto& frame : JobFrameBytes("GME")) EXPECT_EQ(frame[4], 2);
    EXPECT_EQ(FileBytes("down.dat"), ExpectedReadings(0x1234));
    EXPECT_NE(Trace().find("new cnt cmd"), std::string::npos);

    // With '1' in the profile the next run still asks user 2: the switch holds once made.
    SetMonitor([](SimMonitorState& s) { s.profile[4] = '1'; });
    ASSERT_EQ(Download(), vep::kOk);
    EXPECT_EQ(JobFrameBytes("GDC").at(0)[4], 2);
}

TEST_F(UsbSerialDownloadTest, AReadingThatFailsIsAskedAgainAndWrittenOnce) {
    SetMonitor([](SimMonitorState& s) { s.readings = ThreeReadings(); });
    OpenSimMonitor();
    monitor_->SetFault("GME", SimMonitorFault::Ng, 2);
    ASSERT_EQ(Download(), vep::kOk);
    // Two NG answers cost two more GME requests, yet each reading is written once.
    EXPECT_EQ(monitor_->CountOf("GME"), 3 + 2);
    EXPECT_EQ(FileBytes("down.dat"), ExpectedReadings(0));
    // A 100 ms pause before each attempt of the count and of every reading.
    EXPECT_EQ(Pauses(), std::vector<DWORD>(1 + 5, 100));
    EXPECT_NE(Trace().find("Retry-2"), std::string::npos);

    // Three wrong BCCs end the run with kBccError; END is still sent and the work file keeps only
    // the header written before the readings.
    monitor_->SetFault("GME", SimMonitorFault::WrongBcc, 3);
    EXPECT_EQ(Download(), vep::kBccError);
    EXPECT_EQ(LastJobFrame(), "END");
    EXPECT_EQ(FileBytes("down.dat").size(), 256u);
}

// The oldest reading's answer comes after the wait for it ran out, as it is asked again:
// the retry's own answer is waited out, so that the next reading does not take it.
TEST_F(UsbSerialDownloadTest, AReadingAnsweredTooLateLeavesNoAnswerForTheNext) {
    SetMonitor([](SimMonitorState& s) { s.readings = ThreeReadings(); });
    OpenSimMonitor();
    monitor_->SetFault("GME", SimMonitorFault::Late, 1);
    ASSERT_EQ(Download(), vep::kOk);
    // Only one extra GME is sent, for the retry of the late reading.
    EXPECT_EQ(monitor_->CountOf("GME"), 3 + 1);
    EXPECT_EQ(FileBytes("down.dat"), ExpectedReadings(0));
}

// A stale copy of a proof's answer can end that proof before the reading's own answer
// came, and so seat a stale copy of the reading before in its place. On a link that has
// brought nothing unasked, the copy stands on one proof and is found out as the reading's
// own answer comes after it; once the link has, it must come so twice in a row.
TEST_F(UsbSerialDownloadTest, AStaleCopyOfAProofsAnswerSeatsNoEarlierReading) {
    SetMonitor([](SimMonitorState& s) { s.readings = ThreeReadings(); });
    OpenSimMonitor();
    StaleCopiesAt(1);
    // A failed run is accepted; a successful one must hold the right readings in order.
    if (Download() == vep::kOk) {
        EXPECT_EQ(FileBytes("down.dat"), ExpectedReadings(0)) << "right, or none";
    }

    // With no repeat delay the repeated answer arrives at once, ahead of reading 1's request.
    monitor_->SetRepeatDelay(std::chrono::milliseconds(0));
    monitor_->SetFault("GME", SimMonitorFault::Twice, 1);  // reading 2's answer comes again, before reading 1's
    StaleCopiesAt(0);
    ASSERT_EQ(Download(), vep::kOk);
    EXPECT_EQ(FileBytes("down.dat"), ExpectedReadings(0));
}

// Reading 2's answer comes again as reading 1 is asked, and the monitor never heard that
// request: the copy fills its place exactly, and only reading 1 asked again tells.
TEST_F(UsbSerialDownloadTest, AnAnswerComeAgainInPlaceOfARequestNeverHeardIsNotTakenForIt) {
    SetMonitor([](SimMonitorState& s) { s.readings = ThreeReadings(); });
    OpenSimMonitor();
    monitor_->SetRepeatDelay(std::chrono::milliseconds(40));
    monitor_->OnCommand("GME", [this, step = std::make_shared<int>(0)] {
        const std::vector<BYTE> frame = monitor_->Frames().back().bytes;
        // Frames too short to hold a number get -1, so neither step matches them.
        const int number = frame.size() < 7 ? -1 : (frame[5] << 8) | frame[6];
        // Reading 2's request makes its answer come twice; the following request, for reading 1,
        // then goes unheard.
        if (*step == 0 && number == 2) monitor_->SetFault("GME", SimMonitorFault::Twice, 1), *step = 1;
        else if (*step == 1 && number == 1) monitor_->SetFault("GME", SimMonitorFault::Silent, 1), *step = 2;
    });
    const int result = Download();
    if (result == vep::kOk) {
        EXPECT_EQ(FileBytes("down.dat"), ExpectedReadings(0)) << "right, or none";
    }
}

TEST_F(UsbSerialDownloadTest, AnAbortEndsTheDownloadAndIsClearedAsItIsSeen) {
    SetMonitor([](SimMonitorState& s) { s.readings = ThreeReadings(); });
    OpenSimMonitor(SimModel(1));
    // The flag is raised as the first MES is answered, so that reading alone is written: the file
    // is the header and one 16-byte record.
    monitor_->OnCommand("MES", [this] { state_.abort = true; });
    EXPECT_EQ(Download(), vep::kAborted);
    EXPECT_FALSE(state_.abort);
    EXPECT_EQ(monitor_->CountOf("MES"), 1);
    EXPECT_EQ(LastJobFrame(), "END");
    EXPECT_EQ(FileBytes("down.dat").size(), 256u + 16);
}

TEST_F(UsbSerialDownloadTest, TheClockIsCheckedFirstAndSetOrTheMemoryClearedAfter) {
    ModelParams params = SimModel();
    // "sumdata" makes the procedure check the clock with GMA right after PRF00, before any count
    // or reading.
    params["sumdata"] = "1";
    SetMonitor([](SimMonitorState& s) {
        s.readings = ThreeReadings();
        s.clockSet = false;
    });
    OpenSimMonitor(params);
    EXPECT_EQ(Download(), vep::kClockNotSet);
    EXPECT_EQ(JobFrames(), (std::vector<std::string>{"HANDSHAKE", "VER00", "PRF00", "GMA", "END"}));
    monitor_->SetFault("GMA", SimMonitorFault::Silent);
    // A silent GMA is asked 1 + 3 times before the run times out.
    EXPECT_EQ(Download(), vep::kTimedOut);
    EXPECT_EQ(monitor_->CountOf("GMA"), 1 + 3);

    LoadSimModel();
    // In mode 2 an SCL follows the readings; refused, it is asked three times and the run ends
    // kNotOk with every reading already in the file.
    state_.downloadMode = 2;
    monitor_->SetFault("SCL", SimMonitorFault::Ng);
    EXPECT_EQ(Download(), vep::kNotOk);
    EXPECT_EQ(FileBytes("down.dat"), ExpectedReadings(0)) << "every reading was written";
    EXPECT_EQ(monitor_->CountOf("SCL"), 3);

    monitor_->SetFault("SCL", SimMonitorFault::Ng, 0);
    // Mode 6 sends SCL and then MCL00, which empties the simulated monitor's readings.
    state_.downloadMode = 6;
    EXPECT_EQ(Download(), vep::kOk);
    const auto names = JobFrames();
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"SCL", "MCL00", "END"}));
    EXPECT_EQ(JobFrameBytes("SCL").at(0),
              (std::vector<BYTE>{'S', 'C', 'L', 0, 13, 3, 5, 8, 9, 10, 13 ^ 3 ^ 5 ^ 8 ^ 9 ^ 10}));
    EXPECT_TRUE(monitor_->State().readings.empty());
}

TEST_F(UsbSerialDownloadTest, WeeklySummariesComeEightWeeksBackMorningThenEvening) {
    ModelParams params = SimModel();
    // "rec_length" is 12 here, yet each summary record in week.dat takes 16 bytes: 8 weeks give 16
    // records after a 16-byte head.
    params["rec_length"] = "12";
    SetMonitor([](SimMonitorState& s) {
        s.mornings[6] = {0x8123, 2013, 2, 18, 120, 80, 70};
        s.evenings[6] = {6, 2013, 2, 18, 130, 85, 0};
        s.evenings[2] = {2, 2013, 2, 20, 125, 82, 66};  // the morning says the week is empty
    });
    OpenSimMonitor(params);
    ASSERT_EQ(Download(1), vep::kOk);
    std::vector<std::string> expected{"HANDSHAKE", "VER00"};
    // Weeks go from 7, the furthest back, to 0, each as a morning GMA then an evening GEA.
    for (int week = 7; week >= 0; --week) expected.insert(expected.end(), {"GMA", "GEA"});
    expected.push_back("END");
    EXPECT_EQ(JobFrames(), expected);
    const auto frames = JobFrameBytes("GMA");
    EXPECT_EQ(frames.front(), (std::vector<BYTE>{'G', 'M', 'A', 0, 0, 7, 0, 0, 7}));
    EXPECT_EQ(Pauses(), std::vector<DWORD>(8, 100));

    const auto week = FileBytes("week.dat");
    ASSERT_EQ(week.size(), 16u + 16 * 16);
    // The head holds the week count, 8, in byte 0.
    EXPECT_EQ(std::vector<BYTE>(week.begin(), week.begin() + 16),
              (std::vector<BYTE>{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const std::size_t morning6 = 16 + 2 * 16;  // week 6 is the second pair
    // The morning's number 0x8123 enters the BCC as its two bytes 0x81 and 0x23.
    EXPECT_EQ(std::vector<BYTE>(week.begin() + morning6 + 8, week.begin() + morning6 + 16),
              (std::vector<BYTE>{95, 80, 70, 0x81 ^ 0x23 ^ 13 ^ 2 ^ 18 ^ 95 ^ 80 ^ 70, 0, 0, 0, 0}));

    // Week 2's evening gives no summary, as its morning was left empty; only week 6 does.
    ASSERT_EQ(state_.weekData.size(), 1u);
    const str_sumbp_data& s = state_.weekData[0];
    EXPECT_STREQ(s.date, "2013/02/18");
    // The top bit of 0x8123 is dropped from the summary's number, leaving 0x0123.
    EXPECT_EQ(s.number, 0x0123);
    EXPECT_EQ(std::vector<int>(s.systolic, s.systolic + 4), std::vector<int>({120, 0, 130, 250}));
    EXPECT_EQ(std::vector<int>(s.pulse, s.pulse + 4), std::vector<int>({70, 0, 0, 70}));
    EXPECT_EQ(std::vector<int>(s.valid, s.valid + 4), std::vector<int>({1, 0, 0, 1}));

    SetMonitor([](SimMonitorState& s) { s.mornings = {}; });
    ASSERT_EQ(Download(1), vep::kOk);
    // With no mornings no summary is kept, and the one from the run before is gone.
    EXPECT_TRUE(state_.weekData.empty());
}

TEST_F(UsbSerialDownloadTest, TheWalkingDeviceIsReadDayByDayInFourParts) {
    ModelParams params = SimModel(2);
    params["rec_length"] = "64";
    params["resv_length2"] = "9";
    SetMonitor([](SimMonitorState& s) {
        s.readings.resize(2);
        s.totalCount = 5;
        s.walkingDays = 2;
        s.resvLength2 = 9;
    });
    OpenSimMonitor(params);
    ASSERT_EQ(Download(), vep::kOk);
    std::vector<BYTE> expected = Header(2, 2, 0, ProfileResponse());
    // Each of the 2 days is asked in four parts, part 1 to 4.
    for (int day = 0; day < 2; ++day) {
        for (int part = 1; part <= 4; ++part) {
            std::vector<BYTE> response = monitor_->WalkingPart(day, part);
            // resize pads a short answer with zeros and cuts a longer one to 16 bytes.
            response.resize(16, 0);
            expected.insert(expected.end(), response.begin(), response.end());
        }
    }
    EXPECT_EQ(FileBytes("down2.dat"), expected);
    // Frame 7 is the last GTD, day 1 part 4: bytes 4 and 5 hold the day, byte 6 the part, the last
    // their XOR.
    EXPECT_EQ(JobFrameBytes("GTD").at(7), (std::vector<BYTE>{'G', 'T', 'D', 0, 0, 1, 4, 1 ^ 4}));
    EXPECT_EQ(std::string(state_.deviceInfo.begin() + 24, state_.deviceInfo.begin() + 34),
              std::string("OK\x30\x06SN0001", 10));
    EXPECT_EQ(state_.Size(), 2);

    // A 28-character serial text makes SRL fail with kBccError and a trace line.
    SetMonitor([](SimMonitorState& s) { s.serialText = std::string(28, 'S'); });
    EXPECT_EQ(Download(), vep::kBccError);
    EXPECT_NE(Trace().find("cmd SRL err"), std::string::npos);
}

TEST_F(UsbSerialDownloadTest, AWorkFileThatCannotBeWrittenEndsTheDownload) {
    OpenSimMonitor();
    // A directory with the work file's name makes its open fail; the run ends kFileError, still
    // sending END.
    std::filesystem::create_directory("down.dat");
    EXPECT_EQ(Download(), vep::kFileError);
    EXPECT_EQ(LastJobFrame(), "END");
    EXPECT_NE(Trace().find("WriteFile Open Error!!"), std::string::npos);
}

}  // namespace
