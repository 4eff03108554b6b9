// Sequence numbers, the context pool, and the online state with its notices.
#include <gtest/gtest.h>

#include <deque>

#include <fstream>
#include <future>
#include <thread>

#include "CommFixture.h"
#include "LogReader.h"
#include "MainFrame.h"
#include "TempDir.h"
#include "Text.h"
#include "TrayIcon.h"
#include "bloodPressureWin.h"
#include "pedometerWin.h"
#include "userInfo.h"
#include "WaitFor.h"
#include "Window.h"

namespace {

// The sequence number follows the injected tick. Within one tick value each call adds one to the
// last number handed out; once the tick is ahead, the tick itself is returned. Trace: built at
// tick 1000, the calls give 1001 and 1002, then 2000 after the tick moves to 2000.
TEST(SequenceTest, RisesByOneWithinATickAndWraps) {
    HookScope hooks;
    DWORD tick = 1000;
    // The lambda reads tick by reference, so each later assignment to tick changes what the
    // objects below see.
    Hooks().tickCount = [&] { return tick; };
    CCommunication comm;
    EXPECT_EQ(comm.GetSeqNo(), 1001u);
    EXPECT_EQ(comm.GetSeqNo(), 1002u);
    tick = 2000;
    EXPECT_EQ(comm.GetSeqNo(), 2000u);

    // An object built at the top 32-bit tick starts from that value. Its first number at tick 5 is
    // that value plus one, which wraps to 0. The next call returns the tick, 5, because 5 is ahead
    // of 0. The call after that rises to 6.
    tick = 0xFFFFFFFF;
    CCommunication wrapped;
    tick = 5;
    EXPECT_EQ(wrapped.GetSeqNo(), 0u);
    EXPECT_EQ(wrapped.GetSeqNo(), 5u);
    EXPECT_EQ(wrapped.GetSeqNo(), 6u);
}

// The free list is capped: of 102 returned contexts only 101 are kept. A second free of a context
// no longer in use leaves the count unchanged.
TEST(ContextPoolTest, KeepsAtMost101FreeAndWarnsPast500) {
    CCommunication comm;
    std::vector<struCommContext*> taken;
    // 102 is one more than the cap, so freeing all of them later shows the limit.
    for (int i = 0; i < 102; ++i) taken.push_back(comm.AllocateContext());
    taken[0]->nCommandID = 7;
    comm.FreeContext(taken[0]);
    comm.FreeContext(taken[0]);  // not in use any more: nothing happens
    EXPECT_EQ(comm.GetFreeContextCount(), 1);
    for (std::size_t i = 1; i < taken.size(); ++i) comm.FreeContext(taken[i]);
    EXPECT_EQ(comm.GetFreeContextCount(), 101);
    struCommContext* reused = comm.AllocateContext();
    // The reused context had its command ID set to 7 before it was freed, so a 0 here shows it is
    // cleared on the way out, not on the way in.
    EXPECT_EQ(reused->nCommandID, 0);  // handed out zeroed
    EXPECT_EQ(reused->nInUse, 1);

    // Counting before the loop keeps lines logged by earlier tests out of the comparison; crossing
    // 500 must add exactly one warning.
    const int before = CountLogLines(L"m_nMaxContexts > 500");
    // taken is reset to the one context still held, so the final loop frees each outstanding
    // context exactly once.
    taken.assign(1, reused);
    while (comm.GetMaxContexts() < 501) taken.push_back(comm.AllocateContext());
    EXPECT_EQ(CountLogLines(L"m_nMaxContexts > 500"), before + 1);
    // Every context taken is handed back before comm goes out of scope.
    for (struCommContext* context : taken) comm.FreeContext(context);
}

// Each exchange on failing_ fails, and the test watches how the online state, the tray icon and
// the frame's net-state notices follow the run of failures and successes.
class OnlineStateTest : public CommTest {
protected:
    OnlineStateTest() {
        // The main window made on this thread, so its notices can be read here.
        std::ofstream(pages_ / "main.htm") << "<html><body></body></html>";
        // With ownThread false the frame's window belongs to the test thread, which is why Notices
        // can peek its queue.
        frame_.m_cs.ownThread = false;
        frame_.m_cs.page = text::FromUtf8((pages_ / "main.htm").string());
        frame_.Start();
        hwnd_ = frame_.GetHwnd();
        g_pMainFrame = &frame_;
        g_pTrayIcon = &tray_;
        g_pUserInfo = &user_;
        // A worker of its own whose client finds nobody listening.
        failing_.Start(9);
        // The port named here has nothing listening on it, so every exchange routed through this
        // worker fails to connect.
        failing_.GetClient()->SetServer("127.0.0.1", std::to_string(LoopbackPacketServer::ClosedPort()));
    }
    // The workers are stopped before the global pointers are cleared, so no exchange still running
    // finds them null partway through.
    ~OnlineStateTest() override {
        failing_.Stop();
        EndWorkers();
        g_pMainFrame = nullptr;
        g_pTrayIcon = nullptr;
        g_pUserInfo = nullptr;
    }

    // The keep-alive context is routed to the failing worker and sent synchronously. Its result,
    // below 1 on failure, is returned after the context is freed.
    int Fail() {
        struCommContext* context = Context(COMMAND_PLUSECHECK, "x");
        context->pSocketThread = &failing_;
        const int result = comm_->SendAndRecv(context);
        comm_->FreeContext(context);
        return result;
    }
    // Only net-state commands are counted. Messages are removed as they are read, and notices_
    // adds up across calls, so each call returns the running total.
    int Notices() {
        MSG msg;
        while (PeekMessageW(&msg, hwnd_, WM_COMMAND, WM_COMMAND, PM_REMOVE))
            if (LOWORD(msg.wParam) == ID_CMD_BOTTOM_NETSTATE) ++notices_;
        return notices_;
    }

    TempDir pages_;
    HWND hwnd_ = nullptr;
    int notices_ = 0;
    CMainFrame frame_;
    CTrayIcon tray_;
    CUserInfo user_;
    // CommTest is constructed before this member, so comm_ already exists when the worker is built
    // from it.
    CSocketThread failing_{*comm_};
};

TEST_F(OnlineStateTest, FirstFailureIsSilentThenEveryThirdAndFirstSuccessNotify) {
    // Keep the worker in an exchange while three profile uploads wait behind it.
    std::promise<void> release;
    // The future is shared so the handler lambda can hold a copy. wait_for caps the hold at three
    // seconds if the promise is never set.
    std::shared_future<void> released = release.get_future().share();
    server_.OnCommand(COMMAND_PEDORANK_QUEST, [released](const PacketRequest&) {
        released.wait_for(std::chrono::seconds(3));
        PacketReply reply;
        // With no reply sent, the held exchange ends as a failure once the handler returns.
        reply.noReply = true;
        return reply;
    });
    ASSERT_EQ(Worker()->Push(Context(COMMAND_PEDORANK_QUEST, "hold", COMM_MODE_ASYNC)), 0);
    // Waiting for the server to see the request ensures the worker is inside that exchange, so the
    // three uploads pushed next stay in its queue.
    ASSERT_TRUE(server_.WaitForRequests(1));
    user_.SetUpdateState(true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Worker()->Push(Context(COMMAND_USERINFO_UPLOAD, "u", COMM_MODE_ASYNC)), 0);
    // Four contexts are in use: the held one plus three queued uploads.
    ASSERT_EQ(ContextsInUse(), 4);

    // The first failure takes the state offline without a notice. It also drops every queued
    // upload and frees its context. The profile upload is marked failed with -1 and the
    // communication-failure text.
    EXPECT_LT(Fail(), 1);
    EXPECT_FALSE(comm_->IsOnline());
    EXPECT_EQ(Notices(), 0);
    EXPECT_EQ(Worker()->GetQueueSize(), 0);
    EXPECT_EQ(ContextsInUse(), 1);  // only the held one
    EXPECT_FALSE(user_.GetUpdateState());
    EXPECT_EQ(user_.GetUpdateRetCode(), -1);
    EXPECT_EQ(user_.GetUpdateRetMsg(), L"修改用户信息失败。(通信故障)");

    // The held exchange now fails too: the second failure.
    release.set_value();
    // An online count of 1 shows that the held exchange's failure has been counted.
    ASSERT_TRUE(WaitFor([&] { return comm_->GetOnlineCount() == 1; }));
    EXPECT_EQ(server_.RequestCount(), 1u);  // the dropped uploads never went out

    // After the n-th failure the count is n-1, so notices come at counts 3 and 6. Trace: the third
    // failure (count 2) is silent, the fourth (count 3) notifies, the seventh (count 6) notifies
    // again.
    Fail();
    EXPECT_EQ(Notices(), 0);
    Fail();
    EXPECT_EQ(Notices(), 1);
    EXPECT_EQ(tray_.GetShownIndex(), CTrayIcon::kOfflineIcon);
    Fail();
    Fail();
    EXPECT_EQ(Notices(), 1);
    Fail();
    EXPECT_EQ(Notices(), 2);

    // The first success after failures sets the state online, posts one notice and restores the
    // normal tray icon. A further success adds no notice.
    EXPECT_GT(Exchange(COMMAND_PLUSECHECK, "x"), 0);
    EXPECT_TRUE(comm_->IsOnline());
    EXPECT_EQ(Notices(), 3);
    EXPECT_EQ(tray_.GetShownIndex(), CTrayIcon::kNormalIcon);
    EXPECT_GT(Exchange(COMMAND_PLUSECHECK, "x"), 0);
    EXPECT_EQ(Notices(), 3);
}

}  // namespace

TEST_F(CommTest, FailedDeviceUploadsTellTheirWindowOnlyWhileItExists) {
    // SendFailedProc is called directly with a made-up result and owner tag; the context is freed
    // right after.
    const auto fail = [this](int commandId, int result, std::uint64_t ownerTag = 0) {
        struCommContext* context = Context(commandId, "x");
        context->nOwnerTag = ownerTag;
        comm_->SendFailedProc(result, context);
        comm_->FreeContext(context);
    };
    fail(COMMAND_PEDOMETER_ORIGDATA_UPLOAD, -1);  // no window yet: nothing to mark

    CPedometerWin pedometer;
    CBloodPressureWin bloodPressure;
    pedometer.m_uploadState.Set({true, 0, L""});
    bloodPressure.m_uploadState.Set({true, 0, L""});
    g_pPedometer = &pedometer;
    g_pBloodPressure = &bloodPressure;

    // Only results of 0 or below count as failures: with 12 the pedometer's upload stays busy.
    fail(COMMAND_PEDOMETER_ORIGDATA_UPLOAD, 12);  // a success is no failure
    EXPECT_TRUE(pedometer.m_uploadState.Get().busy);
    fail(COMMAND_PEDOMETER_ORIGDATA_UPLOAD, 0);
    const struUploadState p = pedometer.m_uploadState.Get();
    EXPECT_FALSE(p.busy);
    EXPECT_EQ(p.retCode, -1);
    EXPECT_EQ(p.message, L"请在网络通畅的情况下，使用设备管理功能。");
    EXPECT_TRUE(bloodPressure.m_uploadState.Get().busy);  // each window only for its own command

    // The monitor's upload hears of the packet the request carried.
    bloodPressure.WithUploads([](std::deque<struBpUpload>& uploads) {
        struBpUpload& upload = uploads.emplace_back();
        upload.id = 1;
        upload.started = true;
        upload.packets.resize(1);
        upload.states.assign(1, BpPacketState::Waiting);
    });
    // The failure carries the tag RequestTag(1, 1). With upload 1 set up above, the monitor
    // window's upload state is cleared with -1.
    fail(COMMAND_BLOODPRESSURE_DATA_UPLOAD, -9, CBloodPressureWin::RequestTag(1, 1));
    EXPECT_FALSE(bloodPressure.m_uploadState.Get().busy);
    EXPECT_EQ(bloodPressure.m_uploadState.Get().retCode, -1);

    // The windows are locals, so the globals are cleared before they go out of scope.
    g_pPedometer = nullptr;
    g_pBloodPressure = nullptr;
}
