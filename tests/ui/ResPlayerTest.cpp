/*
 * Google Tests for the resource player: how it turns three JSON lists (settings, classes, items)
 * into its XML document, how its single shared window opens, reopens and closes, and how the
 * configuration builds its two media folders. ResPlayerTest points the configuration at a page and
 * at two temporary media folders, and it hooks the page's Stop method to see when the movie stops.
 * Each window test reaches the open player only through the global pointer, read under its lock.
 * TearDown restores the saved configuration and checks that no player is left open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "CSqliteDB.h"
#include "Config.h"
#include "GraphTestSupport.h"
#include "ProgramFolderFixture.h"
#include "ResPlayer.h"
#include "TempDir.h"
#include "UiTestSupport.h"

namespace test = uie::test;

namespace {

// Converts through UTF-8 so that non-ASCII folder names survive in the wide strings the
// configuration holds.
std::wstring W(const std::filesystem::path& p) { return text::FromUtf8(p.string()); }

// Copies the global pointer under the player lock; the pointer may be cleared on the player's own
// thread once its window closes.
CResPlayer* OpenPlayer() {
    std::lock_guard lock(ResPlayerLock());
    return g_pResPlayer;
}

class ResPlayerTest : public UiTest {
protected:
    // The base setup runs first; only then is the configuration saved, so TearDown can restore it
    // exactly.
    void SetUp() override {
        UiTest::SetUp();
        saved_ = g_Config.m_config;
        struConfig& c = g_Config.m_config;
        c.mediaResourcePage = ScrambledPage("player-window.htm");
        std::filesystem::create_directories(dir_ / "downloaded");
        std::filesystem::create_directories(dir_ / "installed");
        // The trailing "/" matters: expected paths below are the folder text followed directly by
        // a file name, for example "<downloaded>/b.png".
        c.mediaFolder1 = W(dir_ / "downloaded") + L"/";
        c.mediaFolder2 = W(dir_ / "installed") + L"/";
        // The handler runs on the page's thread, so it writes only to the atomic fields. It
        // records whether the window was still visible when Stop came in, which lets the close
        // test check the order of stopping and hiding.
        test::PageHost::RegisterMethodForPage(L"/player-window.htm", L"homepage_flash_trend", "Stop",
                                              [this](const test::PageCall& call) {
                                                  visibleAtStop_ = IsWindowVisible(call.hwnd) != FALSE;
                                                  ++stops_;
                                                  return uie::value();
                                              });
    }
    // ForgetEnded comes after the base teardown, so a player whose thread has already ended is
    // dropped before the check that none is open; the configuration is restored last.
    void TearDown() override {
        UiTest::TearDown();
        CResPlayer::ForgetEnded();
        EXPECT_EQ(OpenPlayer(), nullptr);
        g_Config.m_config = saved_;
    }

    // One byte is enough, since the player only looks for whether a local file exists.
    void Touch(const std::string& file) { std::ofstream(dir_ / file) << "x"; }
    static bool Open(const wchar_t* settings, const wchar_t* classes, const wchar_t* items) {
        return CResPlayer::Open(Json(settings), Json(classes), Json(items));
    }
    // Failures are recorded rather than thrown, so callers must still check for null. The wait
    // ends once the window reports kStateReady, which means the page has loaded and the window
    // size is known.
    static CResPlayer* OpenReady(const wchar_t* settings = L"[{}]") {
        EXPECT_TRUE(Open(settings, L"[{}]", L"[{}]"));
        CResPlayer* const player = OpenPlayer();
        EXPECT_NE(player, nullptr);
        if (player == nullptr) return nullptr;
        EXPECT_TRUE(WaitFor([player] { return player->GetState() == CSciterWindow::kStateReady; }));
        return player;
    }
    // The click is sent from inside the page's own thread, the way a real click on the close
    // button would arrive.
    static void ClickClose(HWND hwnd) {
        const HELEMENT close = test::Find(hwnd, "#window-close");
        ASSERT_NE(close, nullptr);
        test::RunInPage(hwnd, [close] { test::SendEvent(close, HANDLE_BEHAVIOR_EVENT, BUTTON_CLICK); });
    }
    // x and y are offsets from the window's top-left corner, turned into screen coordinates.
    // Screen y goes in the high 16 bits of lParam and screen x in the low 16 bits. For example,
    // with the window at (200, 100), HitTest(hwnd, 100, 10) sends 110 << 16 | 300.
    static LRESULT HitTest(HWND hwnd, int x, int y) {
        RECT window{};
        GetWindowRect(hwnd, &window);
        const auto packed =
            static_cast<std::uint32_t>(((window.top + y) & 0xFFFF) << 16 | ((window.left + x) & 0xFFFF));
        return SendMessageW(hwnd, WM_NCHITTEST, 0, static_cast<LPARAM>(packed));
    }

    struConfig saved_;
    TempDir dir_;
    // Atomic because the Stop handler writes these on the page thread while the test thread reads
    // them.
    std::atomic<int> stops_{0};
    std::atomic<bool> visibleAtStop_{false};
};

// ---- the document --------------------------------------------------------------------------

TEST_F(ResPlayerTest, WithoutAStartTheFirstClassAndItemPlayAndEveryFieldHasItsDefault) {
    // A player built directly, with no window, is enough for building the document.
    CResPlayer player("../graph/resPlayer/resPlayer.swf", "../graph/resPlayer/Data.xml");
    std::string xml;
    // A return of 0 means the document was written into xml.
    ASSERT_EQ(player.BuildPlayerXml(Json(L"[{}]"), Json(L"[{}]"), Json(L"[{}]"), xml), 0);
    EXPECT_EQ(
        xml,
        Gbk(L"<quorvix css=\"blue\" playMode=\"1\" playResourceClassNo=\"1\" playResourceItemNo=\"1\">\n"
            L"    <resourceClass resourceClassNo=\"1\" resourceClassName=\"1\" lastPlayResourceItemNo=\"1\">\n"
            L"        <resourceItem resourceItemNo=\"1\" resourceItemName=\"\" resourceItemType=\"1\" fileUrl=\"\" "
            L"imgUrl=\"\" picNum=\"0\" picFile=\"\" picDispGap=\"-1\" userRating=\"0\" "
            L"resourceItemWeight=\"-1\" resourceItemHeight=\"-1\" playLong=\"-1\" startPlayValid=\"-1\" "
            L"endPlayValid=\"-1\" />\n"
            L"    </resourceClass>\n"
            L"</quorvix>\n"));
}

// Item type 9 has no matching class, so "lost" is left out. Class 4 has no items, so its tag
// closes itself. Play types map as 1→1, 3→2, 2→3 and 4→4. URLs that start with http or HTTPS, in
// either case, are kept as given. A local name found in the downloaded folder gets that folder. A
// name found in neither folder, such as "gone.mp4", gets the installed folder.
TEST_F(ResPlayerTest, TheChosenClassAndItemAreCountedInTheDocumentAndLocalFilesResolve) {
    Touch("downloaded/b.png");
    Touch("installed/pic1.jpg");
    CResPlayer player("../graph/resPlayer/resPlayer.swf", "../graph/resPlayer/Data.xml");
    std::string xml;
    ASSERT_EQ(
        player.BuildPlayerXml(
            Json(LR"([{"css": "green", "playMode": "2", "mediaResourceType": 5, "mediaResourceNo": 12}])"),
            Json(LR"([{"mediaResourceType": 3, "mediaResourceTypeName": "视频", "lastMediaResourceNo": 7},
                            {"mediaResourceType": 4},
                            {"mediaResourceType": 5, "mediaResourceTypeName": "音乐", "lastMediaResourceNo": 12}])"),
            Json(LR"([{"mediaResourceType": 5, "mediaResourceNo": 11, "mediaResourceName": "晨练", "playType": "1"},
                            {"mediaResourceType": 3, "mediaResourceNo": 1, "mediaResourceName": "v", "playType": "3",
                             "fileUrl": "http://x/v.flv", "mediaResourceHeight": 240},
                            {"mediaResourceType": 9, "mediaResourceNo": 99, "mediaResourceName": "lost"},
                            {"mediaResourceType": 5, "mediaResourceNo": 12, "mediaResourceName": "b", "playType": "2",
                             "fileUrl": "HTTPS://y/b.mp3", "iconUrl": "b.png", "audioImgUrl": "pic###.jpg",
                             "audioImgNum": 5, "audioImgDispGap": 3, "userRating": 4, "playLong": 120,
                             "startPlayValid": 1, "endPlayValid": 2},
                            {"mediaResourceType": 5, "mediaResourceNo": 13, "playType": "4", "fileUrl": "gone.mp4"}])"),
            xml),
        0);
    // Read back from the configuration so that the expected text matches whatever the folders
    // resolved to in SetUp.
    const std::wstring downloaded = g_Config.m_config.mediaFolder1;
    const std::wstring installed = g_Config.m_config.mediaFolder2;
    // The window is not made yet: a video without a width gets 0.
    EXPECT_EQ(
        xml, Gbk(L"<quorvix css=\"green\" playMode=\"2\" playResourceClassNo=\"3\" playResourceItemNo=\"2\">\n"
                 L"    <resourceClass resourceClassNo=\"3\" resourceClassName=\"视频\" lastPlayResourceItemNo=\"7\">\n"
                 L"        <resourceItem resourceItemNo=\"1\" resourceItemName=\"v\" resourceItemType=\"2\" "
                 L"fileUrl=\"http://x/v.flv\" imgUrl=\"\" picNum=\"0\" picFile=\"\" picDispGap=\"-1\" userRating=\"0\" "
                 L"resourceItemWeight=\"0\" resourceItemHeight=\"240\" playLong=\"-1\" startPlayValid=\"-1\" "
                 L"endPlayValid=\"-1\" />\n"
                 L"    </resourceClass>\n"
                 L"    <resourceClass resourceClassNo=\"4\" resourceClassName=\"1\" lastPlayResourceItemNo=\"1\" />\n"
                 L"    <resourceClass resourceClassNo=\"5\" resourceClassName=\"音乐\" lastPlayResourceItemNo=\"12\">\n"
                 L"        <resourceItem resourceItemNo=\"11\" resourceItemName=\"晨练\" resourceItemType=\"1\" "
                 L"fileUrl=\"\" imgUrl=\"\" picNum=\"0\" picFile=\"\" picDispGap=\"-1\" userRating=\"0\" "
                 L"resourceItemWeight=\"-1\" resourceItemHeight=\"-1\" playLong=\"-1\" startPlayValid=\"-1\" "
                 L"endPlayValid=\"-1\" />\n"
                 L"        <resourceItem resourceItemNo=\"12\" resourceItemName=\"b\" resourceItemType=\"3\" "
                 L"fileUrl=\"HTTPS://y/b.mp3\" imgUrl=\"" +
                 downloaded +
                 L"b.png\" picNum=\"5\" "
                 L"picFile=\"" +
                 installed +
                 L"pic###.jpg\" picDispGap=\"3\" userRating=\"4\" "
                 L"resourceItemWeight=\"-1\" resourceItemHeight=\"-1\" playLong=\"120\" startPlayValid=\"1\" "
                 L"endPlayValid=\"2\" />\n"
                 L"        <resourceItem resourceItemNo=\"13\" resourceItemName=\"\" resourceItemType=\"4\" "
                 L"fileUrl=\"" +
                 installed +
                 L"gone.mp4\" imgUrl=\"\" picNum=\"0\" picFile=\"\" picDispGap=\"-1\" "
                 L"userRating=\"0\" resourceItemWeight=\"-1\" resourceItemHeight=\"-1\" playLong=\"-1\" "
                 L"startPlayValid=\"-1\" endPlayValid=\"-1\" />\n"
                 L"    </resourceClass>\n"
                 L"</quorvix>\n"));

    // The first picture of a series found in the first folder takes that folder.
    Touch("downloaded/pic1.jpg");
    // pic1.jpg now exists in both folders, and the downloaded one is preferred.
    ASSERT_EQ(player.BuildPlayerXml(Json(L"[{}]"), Json(L"[{}]"), Json(LR"([{"audioImgUrl": "pic###.jpg"}])"), xml), 0);
    EXPECT_NE(xml.find(Gbk(L"picFile=\"" + downloaded + L"pic###.jpg\"")), std::string::npos);
}

// Each call must fail with -1 before it writes anything, so the text "kept" is still there after
// all four.
TEST_F(ResPlayerTest, AnyEmptyListLeavesTheTextUntouched) {
    CResPlayer player("../graph/resPlayer/resPlayer.swf", "../graph/resPlayer/Data.xml");
    std::string xml = "kept";
    EXPECT_EQ(player.BuildPlayerXml(Json(L"[]"), Json(L"[{}]"), Json(L"[{}]"), xml), -1);
    EXPECT_EQ(player.BuildPlayerXml(Json(L"[{}]"), Json(L"[]"), Json(L"[{}]"), xml), -1);
    EXPECT_EQ(player.BuildPlayerXml(Json(L"[{}]"), Json(L"[{}]"), Json(L"[]"), xml), -1);
    // An object where a list is expected is rejected just like an empty list.
    EXPECT_EQ(player.BuildPlayerXml(Json(L"[{}]"), Json(L"[{}]"), Json(L"{\"a\": {}}"), xml), -1);  // not a list
    EXPECT_EQ(xml, "kept");
}

// ---- the window ----------------------------------------------------------------------------

TEST_F(ResPlayerTest, AVideoWithoutASizeTakesTheWindowsAndTheCaptionDragsTheRoundedWindow) {
    // Unlike the earlier player, this one has a window, so a video without a size takes the
    // window's size.
    CResPlayer* const player = OpenReady();
    ASSERT_NE(player, nullptr);
    const HWND hwnd = player->GetHwnd();
    RECT window{};
    ASSERT_TRUE(GetWindowRect(hwnd, &window));
    EXPECT_EQ(window.right - window.left, 480);  // the page's size
    std::string xml;
    ASSERT_EQ(player->BuildPlayerXml(Json(L"[{}]"), Json(L"[{}]"), Json(LR"([{"playType": "3"}])"), xml), 0);
    EXPECT_NE(xml.find("resourceItemType=\"2\""), std::string::npos);
    // 480 × 360 comes from the page's client area once it has loaded.
    EXPECT_NE(xml.find("resourceItemWeight=\"480\" resourceItemHeight=\"360\""), std::string::npos);

    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"健康改善引导播放器");
    // Returns true only while a player is open; the next test checks the false case.
    EXPECT_TRUE(CResPlayer::SetOpenPlayerTitle(L"晨练"));
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"晨练");
    HRGN__ region{};
    ASSERT_TRUE(GetWindowRegion(hwnd, &region));
    // The rounded corners come from an elliptic region whose ellipse width is kCornerDiameter.
    EXPECT_EQ(region.ellipseWidth, CResPlayer::kCornerDiameter);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & CResPlayer::kStyle, static_cast<LONG_PTR>(CResPlayer::kStyle));

    // The top strip answers HTCAPTION (2), so dragging there moves the window. Lower down it
    // answers HTCLIENT (1), so the page handles the mouse.
    EXPECT_EQ(HitTest(hwnd, 100, 10), 2);
    EXPECT_EQ(HitTest(hwnd, 100, 100), 1);
}

// Driven as the share object's methods drive it.
TEST_F(ResPlayerTest, OpenReopenCloseAndOpenAgain) {
    // With no player open, the document is empty and the title cannot be set.
    EXPECT_EQ(CResPlayer::GetOpenPlayerXml(), L"");
    EXPECT_FALSE(CResPlayer::SetOpenPlayerTitle(L"x"));

    CResPlayer* const player = OpenReady(LR"([{"css": "blue"}])");
    ASSERT_NE(player, nullptr);
    const HWND hwnd = player->GetHwnd();
    // The thread handle is kept so the test can wait for that thread to end after the window
    // closes.
    const HANDLE thread = player->m_cs.hThread;
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_NE(CResPlayer::GetOpenPlayerXml().find(L"<quorvix css=\"blue\""), std::wstring::npos);

    // Open again: the same window, shown again, with the new document.
    ShowWindow(hwnd, SW_HIDE);
    // The window was hidden first, so this check shows that Open itself shows the window again.
    ASSERT_TRUE(Open(LR"([{"css": "绿色"}])", L"[{}]", L"[{}]"));
    EXPECT_EQ(OpenPlayer(), player);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    const std::wstring replaced = CResPlayer::GetOpenPlayerXml();
    EXPECT_NE(replaced.find(L"<quorvix css=\"绿色\""), std::wstring::npos);
    // An empty list keeps that document, and the window is still shown.
    ShowWindow(hwnd, SW_HIDE);
    // Open still returns true, and the window is shown again, even though the document is not
    // rebuilt.
    ASSERT_TRUE(Open(L"[{}]", L"[]", L"[{}]"));
    EXPECT_EQ(CResPlayer::GetOpenPlayerXml(), replaced);
    EXPECT_TRUE(IsWindowVisible(hwnd));

    ClickClose(hwnd);
    // Exactly one Stop call, so closing stops the movie once.
    EXPECT_EQ(stops_, 1);
    EXPECT_TRUE(visibleAtStop_);  // the movie stops before the window hides
    EXPECT_EQ(OpenPlayer(), nullptr);
    EXPECT_EQ(CResPlayer::GetOpenPlayerXml(), L"");
    // The window is destroyed on its own thread, so IsWindow is only checked after that thread has
    // ended.
    ASSERT_TRUE(g_UiThreads.WaitThread(thread, 3000));
    EXPECT_FALSE(IsWindow(hwnd));

    // After a close, Open builds a new window on a new thread instead of reusing the old one.
    CResPlayer* const next = OpenReady();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next->GetHwnd(), hwnd);
    EXPECT_NE(next->m_cs.hThread, thread);
    EXPECT_TRUE(IsWindowVisible(next->GetHwnd()));
}

TEST_F(ResPlayerTest, APlayerWhosePageFailedIsNoLongerTheOpenOne) {
    // The page file does not exist, so the window's thread ends by itself.
    g_Config.m_config.mediaResourcePage = W(dir_ / "missing.htm");
    ASSERT_TRUE(Open(L"[{}]", L"[{}]", L"[{}]"));
    CResPlayer* const player = OpenPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(g_UiThreads.WaitThread(player->m_cs.hThread, 3000));
    // The player stays registered as open until ForgetEnded removes a player whose thread has
    // ended.
    CResPlayer::ForgetEnded();
    EXPECT_EQ(OpenPlayer(), nullptr);
    EXPECT_EQ(CResPlayer::GetOpenPlayerXml(), L"");
}

// ---- the media folders of the configuration -------------------------------------------------

class ResPlayerMediaFolderTest : public ProgramFolderFixture {
protected:
    // Writes straight into the configuration database in the program folder, so the next
    // InitConfig reads the new value.
    void SetLocalUrlHead(const wchar_t* value) {
        CSqliteDB db;
        db.open(W(dir_ / "Quorv10.db"));
        db.execDML(std::wstring(L"update tConfig2 set value='") + value + L"' where ID='LocalUrlHead'");
    }
    CConfig config_;
};

// With no LocalUrlHead, both folders are the program folder. The placeholders expand to the
// program folder here. Repeated trailing slashes collapse to one. Only mediaFolder1 follows
// LocalUrlHead, while mediaFolder2 stays the program folder.
TEST_F(ResPlayerMediaFolderTest, EachFolderEndsWithExactlyOneSeparator) {
    const std::wstring program = W(dir_.Path());
    ASSERT_EQ(config_.InitConfig(), 0);
    EXPECT_EQ(config_.m_config.mediaFolder1, program + L"/");  // no LocalUrlHead: the program folder
    EXPECT_EQ(config_.m_config.mediaFolder2, program + L"/");

    SetLocalUrlHead(L"%INSTALLDIR%/media");
    ASSERT_EQ(config_.InitConfig(), 0);
    EXPECT_EQ(config_.m_config.mediaFolder1, program + L"/media/");
    SetLocalUrlHead(L"%WORKDIR%/media//");
    ASSERT_EQ(config_.InitConfig(), 0);
    EXPECT_EQ(config_.m_config.mediaFolder1, program + L"/media/");
    EXPECT_EQ(config_.m_config.mediaFolder2, program + L"/");
}

}  // namespace
