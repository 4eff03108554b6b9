// The serial link against the simulated monitor on a pseudo-terminal: which ports it
// tries, the line and the wake-up the monitor sees, and how the open ends on refusals,
// another device and an abort.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "SerialFixture.h"
#include "VepResult.h"
#include "Window.h"

namespace {

// Adds only a reader of the port checks in the trace to the fixture's monitor line, link and
// model.
class SerialLinkTest : public SerialFixture {
protected:
    // Collects in order the trace lines that begin with "PortCheck-"; rfind from position 0
    // matches only at the start of a line, so a line that names a check further in is not taken.
    std::vector<std::string> PortChecks() const {
        std::vector<std::string> checks;
        std::istringstream lines(Trace());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("PortCheck-", 0) == 0) checks.push_back(line);
        }
        return checks;
    }
};

// With comPort set, only that port is checked; with comPort 0, each table entry from COM1 to COM8
// is checked and the trace names the port the link kept.
TEST_F(SerialLinkTest, TheSetPortAloneIsTriedElseEveryPortInOrder) {
    LoadSerialModel();
    state_.comPort = 3;
    EXPECT_EQ(serial_.Open(), vep::kOk);
    // A single check, for COM3, shows that a set port is not followed by a search of the others.
    EXPECT_EQ(PortChecks(), (std::vector<std::string>{"PortCheck-3:OK"}));
    serial_.Close();

    // COM1 a missing path, COM2 a file that is no terminal, COM3 nothing, COM5 the monitor.
    std::ofstream(dir_ / "plain") << "x";
    // Eight entries, COM1 to COM8: only COM5 holds the monitor's slave path, so the search must
    // pass a missing path, a plain file and two empty entries first.
    Hooks().serialPorts = {
        (dir_ / "missing").string(), (dir_ / "plain").string(), "", "", line_.SlavePath(), "", "", ""};
    // With the old trace file gone, Trace() shows only this open's checks, not the first open's
    // "PortCheck-3".
    std::filesystem::remove(dir_ / "debug.txt");
    state_.comPort = 0;
    EXPECT_EQ(serial_.Open(), vep::kOk);
    std::vector<std::string> expected;
    // COM6 to COM8 are expected too, as NG, so the list asserts that the search goes on after the
    // port that answered.
    for (int port = 1; port <= 8; ++port)
        expected.push_back("PortCheck-" + std::to_string(port) + (port == 5 ? ":OK" : ":NG"));
    EXPECT_EQ(PortChecks(), expected);
    EXPECT_NE(Trace().find("ComPort:COM5"), std::string::npos);
    serial_.Close();
    // Waits until the monitor has read the END of that close, so the mark below lies after it.
    TakenFrames();  // the end command of that close too
    MarkFrames();

    // Port 9 lies past the eight entries of the table.
    state_.comPort = 9;
    EXPECT_EQ(serial_.Open(), vep::kNoPort);
    state_.comPort = 5;
    // Index 4 is COM5; once it is empty, no entry in the table leads to a terminal.
    Hooks().serialPorts[4].clear();
    EXPECT_EQ(serial_.Open(), vep::kNoPort) << "a table with no openable path";

    // A port that another holder keeps is not usable.
    SerialPort holder;
    // While holder keeps the slave open, the link's check of COM5 fails, even with the path
    // restored.
    ASSERT_TRUE(holder.OpenPath(line_.SlavePath()));
    Hooks().serialPorts[4] = line_.SlavePath();
    EXPECT_EQ(serial_.Open(), vep::kNoPort);
    EXPECT_EQ(PortChecks().back(), "PortCheck-5:NG");
    // The mark taken after the second open shows that neither failed open wrote a frame.
    EXPECT_TRUE(FramesSinceMark().empty()) << "no monitor woken on a port that is not usable";
}

TEST_F(SerialLinkTest, TheMonitorWakesOnFourteenZerosOnARawLineAndIsIdentified) {
    SetMonitor([](SimMonitorState& s) { s.serialText = "SN-4711"; });
    OpenSerialMonitor();
    const std::vector<std::string> names = TakenNames(3);
    // FromWakeUp drops wake-ups that went unanswered on a loaded line, so the order holds however
    // many were sent.
    ASSERT_EQ(FromWakeUp(names), (std::vector<std::string>{"HANDSHAKE", "VER00", "SRL00"}));
    EXPECT_EQ(monitor_->Frames().front().bytes, std::vector<BYTE>(14, 0));
    const auto line = line_.LineSettings();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->baud, 9600u);
    EXPECT_EQ(line->dataBits, 8);
    EXPECT_EQ(line->parity, 'N');
    EXPECT_EQ(line->stopBits, 1);
    EXPECT_TRUE(line->raw);
    EXPECT_FALSE(line->flowControl);
    EXPECT_TRUE(serial_.Awake());
    EXPECT_EQ(serial_.DeviceName(), "SIMSER");
    EXPECT_EQ(serial_.Revision(), "1.02");
    // The serial text lands in deviceInfo at offsets 27 to 33, the seven characters of "SN-4711".
    EXPECT_EQ(std::string(state_.deviceInfo.begin() + 27, state_.deviceInfo.begin() + 34), "SN-4711");
    const auto wakeUps = static_cast<std::size_t>(std::count(names.begin(), names.end(), "HANDSHAKE"));
    // The expected pauses count one fewer than the wake-ups: one HANDSHAKE gives none, two give a
    // single 200 ms pause.
    EXPECT_EQ(Pauses(), std::vector<DWORD>(wakeUps - 1, 200)) << "a pause only before a wake-up sent again";

    // The end command goes out before the port closes.
    serial_.End();
    // LastFrame waits for the END frame to arrive, so the port is asked about only after the end
    // command was taken.
    EXPECT_EQ(LastFrame("END"), (std::vector<BYTE>{0x45, 0x4E, 0x44, 0xFF, 0xFF}));
    EXPECT_TRUE(line_.HostClosed());
}

TEST_F(SerialLinkTest, AMonitorThatDoesNotWakeLeavesThePortClosed) {
    LoadSerialModel();
    monitor_->SetFault("HANDSHAKE", SimMonitorFault::No);
    EXPECT_EQ(serial_.Open(), vep::kException);
    // Three wake-ups in all, with a 200 ms pause between each pair, before the open gives up.
    EXPECT_EQ(TakenNames(3), std::vector<std::string>(3, "HANDSHAKE"));
    EXPECT_EQ(Pauses(), (std::vector<DWORD>{200, 200}));
    EXPECT_TRUE(line_.HostClosed());
    EXPECT_FALSE(serial_.Awake());
}

TEST_F(SerialLinkTest, AFailedVersionOrAnotherDeviceEndsTheSessionBeforeTheClose) {
    LoadSerialModel();
    monitor_->SetFault("VER00", SimMonitorFault::No);
    EXPECT_EQ(serial_.Open(), vep::kException);
    // Three VER00 requests after the answered wake-up, then END before the port closes.
    EXPECT_EQ(FromWakeUp(TakenNames(5)), (std::vector<std::string>{"HANDSHAKE", "VER00", "VER00", "VER00", "END"}));
    EXPECT_NE(Trace().find("ver err!!"), std::string::npos);
    EXPECT_TRUE(line_.HostClosed());

    // A version answer with a wrong check byte gives kBccError rather than the kException of a
    // refusal.
    monitor_->SetFault("VER00", SimMonitorFault::WrongBcc);
    EXPECT_EQ(serial_.Open(), vep::kBccError);

    monitor_->SetFault("VER00", SimMonitorFault::No, 0);
    MarkFrames();
    ModelParams params = SimSerialModel();
    // A model id other than the monitor's name makes the open end with kNotUsable after a single
    // VER00 and the END.
    params["model_id"] = "OTHER";
    LoadSerialModel(params);
    EXPECT_EQ(serial_.Open(), vep::kNotUsable);
    std::vector<std::string> since;
    for (const SimFrame& frame : FramesSinceMark(3)) since.push_back(frame.name);
    EXPECT_EQ(FromWakeUp(since), (std::vector<std::string>{"HANDSHAKE", "VER00", "END"}));
    EXPECT_EQ(LastFrame("END"), (std::vector<BYTE>{0x45, 0x4E, 0x44, 0xFF, 0xFF}));
    EXPECT_TRUE(line_.HostClosed());
}

TEST_F(SerialLinkTest, AnAbortDuringTheWakeUpEndsTheSearchAtThatPort) {
    auto other = std::make_shared<SimMonitor>();
    SimMonitorPty otherLine(other);
    // Index 3 is COM4, the port the search would try after the monitor's COM3.
    Hooks().serialPorts[3] = otherLine.SlavePath();  // COM4, a monitor that would answer
    LoadSerialModel();
    monitor_->SetFault("HANDSHAKE", SimMonitorFault::Silent);
    // The monitor stays silent to the wake-up, and its hook sets abort while the host waits for an
    // answer.
    monitor_->OnCommand("HANDSHAKE", [this] { state_.abort = true; });
    EXPECT_EQ(serial_.Open(), vep::kAborted);
    EXPECT_EQ(TakenNames(2), (std::vector<std::string>{"HANDSHAKE", "END"}));
    EXPECT_TRUE(line_.HostClosed());
    // AwaitTaken first, so an empty frame list means nothing was written to COM4, not that bytes
    // were still in flight.
    EXPECT_TRUE(otherLine.AwaitTaken());
    EXPECT_TRUE(other->Frames().empty());
    EXPECT_TRUE(state_.abort) << "left set, so the model search stops too";
}

TEST_F(SerialLinkTest, TheMonitorTellsFramesApartByTheirBytesWhenTheyArriveTogether) {
    SerialPort port;
    ASSERT_TRUE(port.Open(kMonitorPort));
    ASSERT_TRUE(port.Setup(1, 1));
    // A wake-up, "CNT00", the request for reading 1, the newest reading's date (which the
    // request for reading 0 begins with) and the end command, in one write.
    std::vector<BYTE> line(14, 0);
    // The string constructors with an explicit length keep the zero bytes inside "MES"; from a
    // bare literal they would end at the first zero.
    for (const std::string& command : {std::string("CNT00"), std::string("MES\0\0\1\1", 7), std::string("MES\0\0\0", 6),
                                       std::string("END\xFF\xFF", 5)})
        line.insert(line.end(), command.begin(), command.end());
    ASSERT_EQ(port.Write(line.data(), line.size()), static_cast<int>(line.size()));
    std::vector<std::string> frames;
    // Name and size together show both where the monitor split the write and how long each frame
    // is: 14, 5, 7, 6 and 5 bytes.
    for (const SimFrame& frame : TakenFrames(5)) frames.push_back(frame.name + " " + std::to_string(frame.bytes.size()));
    EXPECT_EQ(frames, (std::vector<std::string>{"HANDSHAKE 14", "CNT00 5", "MES 7", "MES 6", "END 5"}));
}

// Counts the WM_APP + 1 messages that CountingProc has served; the test resets it before use.
std::atomic<int> g_served{0};

// Serves WM_APP + 1 by counting it and returning 0; every other message goes to DefWindowProcW.
LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_APP + 1) {
        ++g_served;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(SerialLinkTest, WaitsServeTheCallingThreadsWindowsAndAnEchoingLineWorks) {
    g_served = 0;
    const HWND window = MakeTestWindow(L"SerialLinkTestWindow", CountingProc);
    ASSERT_NE(window, nullptr);
    // Posted before the open, so a count of 1 afterwards shows that the link's waits dispatched
    // the calling thread's messages.
    PostMessageW(window, WM_APP + 1, 0, 0);

    SetMonitor([](SimMonitorState& s) { s.echoBack = true; });
    // Echo is set on the monitor and on the link, and the wake-up must still arrive as the first
    // frame.
    serial_.SetEchoBack(true);
    OpenSerialMonitor();
    EXPECT_EQ(g_served, 1);
    EXPECT_EQ(monitor_->Frames().front().bytes, std::vector<BYTE>(14, 0));
    VepResponse counts{};
    EXPECT_EQ(serial_.Text(VepFrame::Of("CNT00"), counts, 8), vep::kOk);
    DestroyWindow(window);

    // A thread that never made a queue: after DispatchPendingMessages, posting to it must still
    // fail.
    std::thread([] {
        DispatchPendingMessages();
        EXPECT_FALSE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0)) << "no queue is made for it";
    }).join();
}

}  // namespace
