// The built program against the demo server, with blood-pressure monitors of the USB-drive
// kind that each case plugs, refills and plugs again: a download adds only the readings the
// user's database does not hold yet, each monitor's readings carry its USB serial, and the
// late replies of an upload change that upload alone.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../core/DemoServerProcess.h"
#include "ChildProcess.h"
#include "Hooks.h"
#include "LogReader.h"
#include "ProgramCopy.h"
#include "SimDeviceTree.h"
#include "SimMonitorDrive.h"
#include "SimMonitorModel.h"
#include "SimMonitorStorage.h"
#include "Text.h"
#include "WaitFor.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr int kFieldsPerReading = 17;

// The rows a query gives on the database, each column as text; none when it cannot be read.
// The program's writes may hold it for a moment.
std::optional<Rows> Query(const fs::path& database, const std::string& sql) {
    std::optional<Rows> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, static_cast<int>(kGenerousWait.count()));
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            rows.emplace();
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
                std::vector<std::string>& row = rows->emplace_back();
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    const unsigned char* text = sqlite3_column_text(statement, i);
                    row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
                }
            }
            if (step != SQLITE_DONE) rows.reset();
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// A reading taken minutes after the start of the day given.
SimReading Dated(int year, int month, int day, int minutes, int systolic, int diastolic, int pulse) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_min = minutes;
    t.tm_isdst = -1;
    std::mktime(&t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, systolic, diastolic, pulse};
}

// The n-th reading (from 1) of a monitor without a clock: the 1st, 2nd, 10th and 27th are
// 120/80/70, the others differ from them and from each other.
SimReading Undated(int n) {
    SimReading r;
    r.month = 0;  // the library dates it at the download
    const bool same = n == 1 || n == 2 || n == 10 || n == 27;
    r.systolic = same ? 120 : 130 + n;
    r.diastolic = same ? 80 : 70 + n % 20;
    r.pulse = same ? 70 : 60 + n;
    return r;
}

// 120 dated readings on each monitor, their values and times apart: about five packets each.
void MeasureDated(SimMonitorDrive& a, SimMonitorDrive& b) {
    for (int i = 0; i < 120; ++i) {
        a.Measure(Dated(2024, 3, 1, 7 * i, 100 + i % 40, 60 + i % 20, 55 + i % 25));
        b.Measure(Dated(2024, 5, 2, 11 * i + 3, 150 + i % 30, 95 + i % 10, 85 + i % 15));
    }
}

// The shipped data file's upload command as the uploads' cases have it: each request's
// device, packet and kept readings in the server's log, every answer delayMs late, and
// with refusedPacket the packet of that number refused.
std::string UploadCommand(int delayMs, int refusedPacket = 0) {
    const auto reply = [](const std::string& key) {
        return "<reply" + key + ">0|上传成功|0|{req:2}|{req:4}|0|{req:6}|0|0</reply>";
    };
    std::string command = "<command id=\"0x1171\" name=\"blood-pressure upload [{req:4}] packet {req:6}: {req:9}\"" +
                          (" delay=\"" + std::to_string(delayMs) + "\"");
    if (refusedPacket == 0) return command + ">" + reply("") + "</command>";
    command += " pick=\"match\" field=\"6\">";
    // Far more packets than an upload of the cases has.
    for (int packet = 1; packet <= 40; ++packet)
        if (packet != refusedPacket) command += reply(" key=\"" + std::to_string(packet) + "\"");
    return command + "</command>";
}

// One upload request as the server logged it (UploadCommand's line).
struct LoggedPacket {
    std::string device;
    int packet = 0;
    std::vector<std::string> times;  // of the kept readings it carried
    bool refused = false;
};

std::vector<LoggedPacket> LoggedPackets(const std::string& serverOutput) {
    const std::string head = "demo server: blood-pressure upload [";
    const std::string packetMark = "] packet ";
    const std::string refusedMark = " refused";
    std::vector<LoggedPacket> packets;
    std::istringstream in(serverOutput);
    for (std::string line; std::getline(in, line);) {
        const std::size_t packet = line.find(packetMark, head.size());
        const std::size_t readings = line.find(": ", packet);
        if (line.rfind(head, 0) != 0 || readings == std::string::npos) continue;
        LoggedPacket& p = packets.emplace_back();
        p.device = line.substr(head.size(), packet - head.size());
        p.packet = std::atoi(line.c_str() + packet + packetMark.size());
        p.refused = line.ends_with(refusedMark);
        if (p.refused) line.resize(line.size() - refusedMark.size());
        std::istringstream fields(line.substr(readings + 2));
        int n = 0;
        for (std::string field; std::getline(fields, field, '|'); ++n)
            if (n % kFieldsPerReading == 0) p.times.push_back(field);
    }
    return packets;
}

class BloodPressureRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ends are on 127.0.0.1, but the program sends nothing while it thinks itself offline.
        if (!InternetGetConnectedState(nullptr, 0)) GTEST_SKIP() << "no network interface is up";
        fs::create_directories(program_.Folder() / "System");
        std::ofstream(program_.Folder() / "System" / "bpmdl.vpx")
            << ModelFile(ModelXml("SIMUMS", SimStorageModel(), "USB-STORAGE"));
    }

    // The server with the shipped data, its upload command replaced by uploadCommand if one
    // is given; the program logged in to it, run until its device watch runs.
    void Start(const std::string& uploadCommand = "") {
        fs::path data;
        if (!uploadCommand.empty()) {
            std::string text = ReadFileBytes(QUORV_DEMO_DATA);
            const std::string end = "</command>";
            const std::size_t from = text.find("<command id=\"0x1171\"");
            const std::size_t to = text.find(end, from);
            ASSERT_NE(to, std::string::npos) << "no upload command in " << QUORV_DEMO_DATA;
            data = program_.Dir() / "demo.xml";
            std::ofstream(data) << text.replace(from, to + end.size() - from, uploadCommand);
        }
        server_ = std::make_unique<DemoServerProcess>(QUORV_DEMO_SERVER, program_.Dir(), data);
        const std::uint16_t port = server_->Port();
        ASSERT_NE(port, 0) << server_->Output();
        UseDemoAccount(program_, port);
        // The runs outlast the first article synchronisation, which must not reach the shipped port.
        program_.SetLoginSetting(L"HttpServiceAddr", text::FromUtf8(server_->HttpUrl()));
        run_ = program_.Start({"/autoRun"}, "program.out", tree_.Environment());
        // The device watch starts once the main page has reported its element panel.
        ASSERT_TRUE(WaitFor([&] { return Output().find("RefashElementList(") != std::string::npos; },
                            budget_.Left(ProgramCopy::kTimeout)))
            << Trace();
    }

    // Unplugs the drive and waits until the program has seen it go.
    void Unplug(SimMonitorDrive& drive) {
        const int seen = Removals();
        drive.Unplug();
        ASSERT_TRUE(WaitFor([&] { return Removals() > seen; }, budget_.Left(ProgramCopy::kTimeout)))
            << "the removal was not seen\n" << Trace();
    }

    // first plugged; once the server has its first upload request, first unplugged and, two
    // seconds later, second plugged: its upload comes while the first one's replies are still
    // held back.
    void PlugSecondWhileTheFirstWaits(SimMonitorDrive& first, SimMonitorDrive& second) {
        first.Plug();
        ASSERT_TRUE(WaitFor([&] { return !LoggedPackets(server_->Output()).empty(); },
                            budget_.Left(ProgramCopy::kTimeout)))
            << "no upload request came\n" << Trace();
        const auto unplugged = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(Unplug(first));
        // The scenario's pause, not a bound on anything.
        WaitFor([&] { return std::chrono::steady_clock::now() - unplugged >= std::chrono::seconds(2); },
                std::chrono::seconds(3));
        second.Plug();
    }

    // Waits until the page was told of count uploads whose every packet was stored.
    void WaitForUploads(int count) {
        ASSERT_TRUE(WaitFor([&] { return Refreshes() >= count; }, budget_.Left(ProgramCopy::kTimeout)))
            << "upload " << count << " did not end\n" << Trace();
    }

    // The stored readings that meet the condition; while the program runs, given a moment
    // to reach expected.
    int Readings(const std::string& where, int expected = -1) const {
        const std::string sql = "select count(*) from tDeviceDataList_1002 where " + where;
        int count = -1;
        const auto read = [&] {
            const std::optional<Rows> rows = Query(UserDatabase(), sql);
            count = rows && rows->size() == 1 ? std::stoi(rows->front().at(0)) : -1;
            return count == expected;
        };
        if (expected < 0) read();
        else WaitFor(read, std::min(kGenerousWait, budget_.Left(ProgramCopy::kTimeout)));
        return count;
    }

    // Ends the program as Ctrl-C does: it exits in order.
    void Interrupt() {
        run_->Signal(SIGINT);
        EXPECT_EQ(run_->Wait(budget_.Left()), 0) << Trace();
    }

    std::map<std::string, std::string> TimesByRow() const {
        std::map<std::string, std::string> times;
        const std::optional<Rows> rows = Query(UserDatabase(), "select rowid, recTime from tDeviceDataList_1002");
        EXPECT_TRUE(rows.has_value()) << "the readings cannot be read";
        for (const auto& row : rows.value_or(Rows())) times[row.at(0)] = row.at(1);
        return times;
    }
    int Refreshes() const { return CountOf(Output(), std::string("[default.htm] RefreshBpData(1)")); }
    // The page is shown the monitor's elements with their source removed (2) as the program
    // sees it go; the list at the start shows them so too.
    int Removals() const {
        return CountOf(Output(), std::string(R"("sourceNo":1002,"sourceName":"血压计","sourceStatus":2)"));
    }
    fs::path UserDatabase() const { return program_.Folder() / "quorv_demo01" / "Quorv10_demo01.db"; }
    std::string Output() const { return ReadFileBytes(program_.Dir() / "program.out"); }
    std::string Trace() const {
        return (server_ ? server_->Output() : std::string()) + Output() + text::ToUtf8(program_.Log());
    }

    // Destroyed in reverse: the program and the server end before the tree goes.
    SimDeviceTree tree_;
    // Two monitors, plugged one at a time.
    SimMonitorDrive first_{tree_, "1-3", "SIMBP0001", 200};
    SimMonitorDrive second_{tree_, "1-4", "SIMBP0002", 200};
    ProgramCopy program_{QUORV_DIST_DIR};
    std::unique_ptr<DemoServerProcess> server_;
    std::unique_ptr<ChildProcess> run_;
    const WaitBudget budget_{ProgramCopy::kCaseBound};
};

// A monitor without a clock: its readings are known by their place in its memory, which
// grows, drops its oldest when full, and starts again when cleared.
TEST_F(BloodPressureRunTest, AClockLessMonitorPluggedAgainAddsOnlyItsNewReadings) {
    SimMonitorDrive drive(tree_, "1-5", "SIMBP0003", 25);
    ASSERT_NO_FATAL_FAILURE(Start());
    std::map<std::string, std::string> kept;  // every row stays with its time
    int measured = 0;
    const auto measure = [&](int n) {
        for (int i = 0; i < n; ++i) drive.Measure(Undated(++measured));
    };
    const auto plugAndCheck = [&](int upload, int rows, int same) {
        drive.Plug();
        ASSERT_NO_FATAL_FAILURE(WaitForUploads(upload));
        EXPECT_EQ(Readings("1", rows), rows) << "after upload " << upload;
        EXPECT_EQ(Readings("systolic=120 and diastolic=80 and pulse=70", same), same) << "after upload " << upload;
        const std::map<std::string, std::string> now = TimesByRow();
        for (const auto& [rowid, time] : kept) {
            const auto it = now.find(rowid);
            EXPECT_TRUE(it != now.end() && it->second == time)
                << "row " << rowid << " of " << time << " after upload " << upload << ": "
                << (it == now.end() ? "gone" : it->second);
        }
        kept = now;
        ASSERT_NO_FATAL_FAILURE(Unplug(drive));
    };
    measure(20);
    ASSERT_NO_FATAL_FAILURE(plugAndCheck(1, 20, 3));
    measure(5);
    ASSERT_NO_FATAL_FAILURE(plugAndCheck(2, 25, 3));
    measure(1);  // full: the first reading is dropped, the others move up
    ASSERT_NO_FATAL_FAILURE(plugAndCheck(3, 26, 3));
    drive.Clear();
    measure(3);
    ASSERT_NO_FATAL_FAILURE(plugAndCheck(4, 29, 4));
    Interrupt();
}

// The replies to the first monitor's packets come 3 s late, after the second monitor's
// download; with a packet number given, each upload's packet of that number is refused.
// Each upload takes only its own replies: what an accepted packet carried is stored under
// its monitor's serial, what a refused one carried is not, and the page hears of each upload
// whose every packet was stored.
class BloodPressureUploadRunTest : public BloodPressureRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(BloodPressureUploadRunTest, ASecondUploadWhileTheFirstWaitsForItsRepliesTakesOnlyItsOwn) {
    const int refusedPacket = GetParam();
    MeasureDated(first_, second_);
    ASSERT_NO_FATAL_FAILURE(Start(UploadCommand(3000, refusedPacket)));
    ASSERT_NO_FATAL_FAILURE(PlugSecondWhileTheFirstWaits(first_, second_));
    const int refreshes = refusedPacket == 0 ? 2 : 0;
    // Once both uploads were sent whole and every accepted reading is stored, the last reply is in.
    EXPECT_TRUE(WaitFor(
        [&] {
            std::size_t sent = 0;
            int accepted = 0;
            for (const LoggedPacket& p : LoggedPackets(server_->Output())) {
                sent += p.times.size();
                accepted += p.refused ? 0 : static_cast<int>(p.times.size());
            }
            return sent == 240 && Readings("1") == accepted && Refreshes() >= refreshes;
        },
        budget_.Left(ProgramCopy::kTimeout)))
        << Trace();
    Interrupt();
    std::vector<std::string> wrong;
    int refused = 0;
    for (const LoggedPacket& p : LoggedPackets(server_->Output())) {
        refused += p.refused ? 1 : 0;
        for (const std::string& time : p.times) {
            const std::string where = "recTime='" + time + "'" + (p.refused ? "" : " and deviceID='" + p.device + "'");
            if (Readings(where) != (p.refused ? 0 : 1))
                wrong.push_back("[" + p.device + "] packet " + std::to_string(p.packet) + ": " + time);
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>());
    EXPECT_EQ(refused, refusedPacket == 0 ? 0 : 2) << server_->Output();
    EXPECT_EQ(Refreshes(), refreshes);
}

INSTANTIATE_TEST_SUITE_P(AllAcceptedOrPacket2Refused, BloodPressureUploadRunTest, ::testing::Values(0, 2));

// The same reading (minute and values) on two monitors is two readings, each under its
// monitor's serial.
TEST_F(BloodPressureRunTest, TheSameReadingOnTwoMonitorsIsStoredForEach) {
    const SimReading same = Dated(2024, 6, 1, 7 * 60 + 30, 128, 84, 72);
    first_.Measure(same);
    first_.Measure(Dated(2024, 6, 1, 19 * 60, 131, 85, 74));
    second_.Measure(Dated(2024, 5, 31, 20 * 60, 140, 90, 80));
    second_.Measure(same);
    ASSERT_NO_FATAL_FAILURE(Start());
    first_.Plug();
    ASSERT_NO_FATAL_FAILURE(WaitForUploads(1));
    ASSERT_NO_FATAL_FAILURE(Unplug(first_));
    second_.Plug();
    ASSERT_NO_FATAL_FAILURE(WaitForUploads(2));
    const std::string sameReading = "recTime='2024-06-01 07:30:00' and systolic=128 and diastolic=84 and pulse=72";
    EXPECT_EQ(Readings(sameReading, 2), 2);
    std::set<std::string> devices;
    const std::string sql = "select deviceID from tDeviceDataList_1002 where " + sameReading;
    for (const auto& row : Query(UserDatabase(), sql).value_or(Rows())) devices.insert(row.at(0));
    EXPECT_EQ(devices, (std::set<std::string>{first_.Serial(), second_.Serial()}));
    Interrupt();
}

}  // namespace
