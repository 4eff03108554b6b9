/*
 * Tests of the blood pressure window: how it looks, how its commands reach the page, and how a
 * monitor's arrival runs a download through the source's module into the read state and the batch
 * of readings. Each test uses the fixture's page, source, simulated monitor and the Load and
 * Outcome texts, which show the window's load status and result. HoldDownload keeps the monitor's
 * download running until monitor_->Release, so a test can send arrivals, removals or a page load
 * while a read is busy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BloodPressureWinFixture.h"
#include "LogReader.h"
#include "Quorvix.h"

namespace {

using Calls = std::vector<std::string>;

// Counts exact matches of one call's text, so a test can check an announcement was made once among
// other page calls.
int Count(const Calls& calls, const std::string& call) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// The window's command handler reached without a page, as a command that arrives first.
class UnloadedWindow : public CBloodPressureWin {
public:
    // Calls the handler on a window that was never created, so it has no page root.
    LRESULT Command(WORD id, LPARAM lParam) { return OnCommand(WM_COMMAND, id, lParam, nullptr); }
};

TEST_F(BloodPressureWinTest, IsARoundedPopUpTitledForBloodPressureWithItsChart) {
    EXPECT_EQ(bp_->m_cs.style, 0x90080000u);
    EXPECT_EQ(bp_->GetPendingSourceNo(), -1);  // no download announced yet

    StartPage();
    wchar_t title[64] = {};
    GetWindowTextW(hwnd_, title, 64);
    EXPECT_STREQ(title, L"血压管理");
    HRGN__ region{};
    ASSERT_TRUE(GetWindowRegion(hwnd_, &region));
    EXPECT_EQ(region.ellipseWidth, 6);
    EXPECT_EQ(PageCalls(), Calls{});  // no download to announce
    // Even two empty arrays must give chart XML; rfind from position 0 checks only the prefix.
    const std::string xml = bp_->GenBloodPressureGraphData(uie::value::make_array({}), uie::value::make_array({}));
    EXPECT_EQ(xml.rfind("<chart", 0), 0u) << xml;
}

TEST_F(BloodPressureWinTest, CommandsCallTheirPageFunctionsAndWithoutARootAreLoggedAndDropped) {
    StartPage();
    // The status is set first because LOADPROGRESS sends the current status as the JSON argument
    // of DataLoadSet, one key per field, in this order.
    bp_->SetLoadStatus({1, L"正在读取设备数据...", -1, -1, 50});
    PostMessageW(hwnd_, WM_COMMAND, ID_CMD_BP_REFRESH, 1);
    PostMessageW(hwnd_, WM_COMMAND, ID_CMD_BP_LOADPROGRESS, 0);
    PostMessageW(hwnd_, WM_COMMAND, ID_CMD_BP_DEVDATALOAD, 1002);
    PostMessageW(hwnd_, WM_COMMAND, 0x808F, 0);  // not the window's: the base, which ignores it
    // The page calls come in the order the commands were posted; the base class's command adds
    // none.
    EXPECT_EQ(PageCalls(), (Calls{"RefreshBpData 1",
                                  "DataLoadSet {\"state\":1,\"msg\":\"正在读取设备数据...\",\"total\":-1,"
                                  "\"processed\":-1,\"precent\":50}",
                                  "DevDataLoad 1002"}));

    // The log may already hold this line, so only the growth is checked: one line per dropped
    // command.
    const int before = CountLogLines(L"default_root is null.");
    UnloadedWindow unloaded;
    // A dropped command still returns 0.
    EXPECT_EQ(unloaded.Command(ID_CMD_BP_REFRESH, 1), 0);
    EXPECT_EQ(unloaded.Command(ID_CMD_BP_LOADPROGRESS, 0), 0);
    EXPECT_EQ(unloaded.Command(ID_CMD_BP_DEVDATALOAD, 1002), 0);
    EXPECT_EQ(CountLogLines(L"default_root is null."), before + 3);
    EXPECT_EQ(PageCalls().size(), 3u);  // nothing reached any page
}

TEST_F(BloodPressureWinTest, AnArrivalDownloadsTheMonitorThroughItsModuleAndConvertsTheReadings) {
    StartPage();
    ASSERT_EQ(Source()->moduleInterface.load(), nullptr);
    EXPECT_EQ(bp_->DevChangeProc(Source(), 1), 0);
    ASSERT_TRUE(ReadEnded());
    EXPECT_NE(Source()->moduleInterface.load(), nullptr);  // bound on the first read
    // The load text is state, message, total, processed and percent; state 3 with 100 is the
    // finished download.
    EXPECT_EQ(Load(), L"3 下载设备数据完成。 -1 -1 100");
    EXPECT_EQ(bp_->GetPendingSourceNo(), kSource);
    EXPECT_EQ(Count(PageCalls(), "DevDataLoad 1002"), 1);

    const struBpDeviceReadState read = bp_->GetReadState();
    EXPECT_EQ(read.userNo, userNo_);
    EXPECT_EQ(read.sourceNo, kSource);
    EXPECT_EQ(read.recordCount, 2);
    EXPECT_EQ(read.readTime, L"2024-06-15 09:00:00");
    const struBpDeviceBussData batch = bp_->GetDeviceBussData();
    ASSERT_EQ(batch.count, 2);
    EXPECT_EQ(batch.pDeviceDataList[0].systolic, 125);  // the oldest first
    EXPECT_EQ(batch.pDeviceDataList[1].recTime, L"2013-03-04 21:30:05");
    // Exactly one GDC command reached the monitor for the whole download.
    EXPECT_EQ(monitor_->CountOf("GDC"), 1);
}

TEST_F(BloodPressureWinTest, TwoQuickArrivalsStartOneReadAndARemovalWaitsForItThenClearsTheReadState) {
    StartPage();
    HoldDownload();
    EXPECT_EQ(bp_->DevChangeProc(Source(), 1), 0);
    EXPECT_EQ(bp_->DevChangeProc(Source(), 1), 0);
    // The second arrival meets the busy read and starts none.
    ASSERT_TRUE(DownloadHeld());
    EXPECT_TRUE(bp_->IsReadBusy());
    EXPECT_EQ(Load().substr(0, 2), L"1 ");  // the module reports its progress meanwhile

    std::atomic<bool> removed{false};
    // The removal runs on its own thread because DevChangeProc with 0 blocks while the download is
    // held.
    std::thread removal([this, &removed] {
        bp_->DevChangeProc(Source(), 0);
        removed = true;
    });
    // This 50 ms wait is expected to time out, which shows the removal is still blocked.
    EXPECT_FALSE(WaitFor([&removed] { return removed.load(); }, std::chrono::milliseconds(50)));
    monitor_->Release();
    removal.join();
    EXPECT_FALSE(bp_->IsReadBusy());  // returned only once the read was over
    // A single GDC shows the second arrival started no read of its own.
    EXPECT_EQ(monitor_->CountOf("GDC"), 1);
    const struBpDeviceReadState read = bp_->GetReadState();
    EXPECT_EQ(read.userNo, 0);
    EXPECT_EQ(read.sourceNo, 0);
    EXPECT_EQ(read.recordCount, 0);
    EXPECT_TRUE(read.origData.empty());
    EXPECT_TRUE(read.readTime.empty());
    EXPECT_EQ(Count(PageCalls(), "DevDataLoad 1002"), 1);
}

TEST_F(BloodPressureWinTest, ARemovalStopsWaitingWhenTheProgramEnds) {
    HoldDownload();
    EXPECT_EQ(bp_->DevChangeProc(Source(), 1), 0);
    ASSERT_TRUE(DownloadHeld());
    // With g_nRunState at 4 the removal returns at once although the download is still held; the
    // value goes back to 1 straight after the call.
    g_nRunState = 4;
    EXPECT_EQ(bp_->DevChangeProc(Source(), 0), 0);
    g_nRunState = 1;
    EXPECT_TRUE(bp_->IsReadBusy());
}

TEST_F(BloodPressureWinTest, APageOpenedDuringADownloadHearsOfItOnceWhenLoaded) {
    HoldDownload();
    EXPECT_EQ(bp_->DevChangeProc(Source(), 1), 0);  // no window yet: nothing to post to
    ASSERT_TRUE(DownloadHeld());
    StartPage();  // the loaded page hears of the running download from the window itself
    EXPECT_EQ(PageCalls(), Calls{"DevDataLoad 1002"});
    // PostDevDataLoad still returns true, but the page, already told, gets no second call.
    EXPECT_TRUE(bp_->PostDevDataLoad(kSource));  // the download's own announcement, late
    EXPECT_EQ(PageCalls(), Calls{"DevDataLoad 1002"});
    monitor_->Release();
    ASSERT_TRUE(ReadEnded());
    EXPECT_EQ(PageCalls(), Calls{"DevDataLoad 1002"});

    // The next download is announced again.
    EXPECT_EQ(bp_->DevChangeProc(Source(), 1), 0);
    ASSERT_TRUE(ReadEnded());
    EXPECT_EQ(Count(PageCalls(), "DevDataLoad 1002"), 2);
}

TEST_F(BloodPressureWinTest, ASourceWithNeitherModuleNorModuleFileFailsInsteadOfRunningForEver) {
    Source()->interfaceName.clear();
    EXPECT_EQ(bp_->DevDataLoadProc(Source()), -1);
    EXPECT_EQ(Load(), L"2 初始化设备失败! -1 -1 -1");
    EXPECT_EQ(Outcome(), L"-1 设备数据处理失败。");

    Source()->interfaceName = L"absent.dll";
    // A module file that cannot be loaded gives the same load text, but ReadModuleOrigData puts
    // its own message in the outcome.
    EXPECT_EQ(bp_->ReadModuleOrigData(Source()), -1);
    EXPECT_EQ(Load(), L"2 初始化设备失败! -1 -1 -1");
    EXPECT_EQ(Outcome(), L"-1 初始化设备失败! ");

    EXPECT_EQ(bp_->DevDataLoadProc(nullptr), -4);
    EXPECT_EQ(Load(), L"2 系统错误 -1 -1 -1");
    EXPECT_EQ(Outcome(), L"-4 设备数据处理失败。");
}

TEST_F(BloodPressureWinTest, AFailingMonitorsCodeIsNegativeAndTheLastReadingsStay) {
    // A successful first load leaves a batch of two readings for the failure to keep.
    ASSERT_GT(bp_->DevDataLoadProc(Source()), 0);
    monitor_->SetFault("GDC", SimMonitorFault::Ng);
    EXPECT_EQ(bp_->DevDataLoadProc(Source()), -5);  // the library's 5, never a byte count
    EXPECT_EQ(Load(), L"2 读设备数据失败! -1 -1 -1");
    EXPECT_EQ(Outcome(), L"-5 设备数据处理失败。");
    // The failed download replaced nothing: the two readings are still there.
    EXPECT_EQ(bp_->GetDeviceBussData().count, 2);
    EXPECT_EQ(bp_->ReadModuleOrigData(Source()), -5);
    EXPECT_EQ(Outcome(), L"-5 读设备数据失败! ");
}

TEST_F(BloodPressureWinTest, TheStatusCallbackTakesTheModulesTextsIntoTheLoadStatus) {
    // "正在读取设备数据..." in the system code page, as the module sends it.
    const std::string message = text::ToAnsi(L"正在读取设备数据...");
    // Guards the test itself: if the ANSI bytes equalled the UTF-8 ones, a callback decoding UTF-8
    // would still pass.
    ASSERT_NE(message, text::ToUtf8(L"正在读取设备数据..."));
    // The five texts are state, message, total, processed and percent.
    CBloodPressureWin::BpDataProcStatusCallBack("1", message.c_str(), "120", "37", "45");
    EXPECT_EQ(Load(), L"1 正在读取设备数据... 120 37 45");
    // The module's end still shows the download running: its readings are not the batch yet.
    CBloodPressureWin::BpDataProcStatusCallBack("3x", "", "a", nullptr, "100");
    // State 3 is not taken into the status, so it stays 1; the text "a" and the null both become
    // 0, and the empty message stays empty.
    EXPECT_EQ(Load(), L"1  0 0 100");

    // Takes the window out of the global so that the callback finds none; it is put back right
    // after.
    CBloodPressureWin* window = g_pBloodPressure.exchange(nullptr);
    CBloodPressureWin::BpDataProcStatusCallBack("2", "late", "-1", "-1", "0");  // no window: dropped
    g_pBloodPressure = window;
    EXPECT_EQ(Load(), L"1  0 0 100");
}

}  // namespace
