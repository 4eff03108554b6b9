// The built program on a slow disk (every fsync and fdatasync of its process takes 1.5 s)
// while the article synchronisation stores an honest list of 75,000 rows: the main page saves
// a setting again and again, and it and the note pop-up's page (a thread of its own) keep
// calling each other's page, timing each call.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "ArticleBacklog.h"
#include "LogReader.h"
#include "LoopbackHttpServer.h"
#include "ProgramCopy.h"
#include "ShippedPages.h"
#include "Text.h"
#include "WaitFor.h"

namespace {

// About 15.6 MB in one reply, within the 16 MiB cap.
constexpr int kRows = 75000;

std::string ShortArticleRow(int articleNo) {
    const std::string number = std::to_string(articleNo);
    return "<row sql=\"insert into tArticle (articleNo, title, articleBody) values (" + number + ", '健康资讯第" +
           number + "期', '&lt;p&gt;每日健康资讯：均衡饮食，适量运动，规律作息，保持良好的心态。&lt;/p&gt;')\"/>";
}

// A call into the other page that took longer than a second is logged with what it took.
constexpr const char* kTimedCalls = R"(
function Echo() {}
function CallInto(rootID) {
  var begun = Date.now();
  share.RemoteCall([{rootID: rootID, funcName: "Echo", funcParaFlag: 0}]);
  var took = Date.now() - begun;
  if (took > 1000) share.WriteLog("a call into " + rootID + " waited " + took + " ms");
  setTimeout(function () { CallInto(rootID); }, 20);
}
)";

// The main page names the setting it finds as it loads, and saves a new value each time it is
// asked, one save at a time, until two saves begun after the list's rows were there have
// returned. The note pop-up's page asks every second: a call from another thread is served even
// while the main window's thread waits, as its own timers are not.
constexpr const char* kMainPage = R"(
var found = share.GetSystemConfig([{ID: "DataSaveWay"}]);
share.WriteLog("main page: DataSaveWay is " + (found.length ? found[0].value : "missing"));
var saves = 0, afterList = 0, saving = false;
function ListStored() {
  var rows = quorvDb.SelectSQL("select count(*) as n from tArticle");
  return rows.length == 1 && rows[0].n == "75000";
}
function Save() {
  if (saving || afterList == 2) return;
  saving = true;
  var listStored = ListStored();
  var n = ++saves;
  share.WriteLog("main page: save " + n + " begun");
  share.WriteLog("main page: save " + n + " returned " + share.SetSystemConfig([{ID: "DataSaveWay", value: String(n)}]));
  if (!listStored && ListStored()) share.WriteLog("main page: save " + n + " spanned the list's commit");
  if (listStored && ++afterList == 2) share.WriteLog("main page: saves over");
  saving = false;
}
setTimeout(function () { CallInto("popWin_note"); }, 20);
)";

constexpr const char* kNotePage = R"(
setTimeout(function () { CallInto("quorvix"); }, 20);
function AskForASave() {
  share.RemoteCall([{rootID: "quorvix", funcName: "Save", funcParaFlag: 0}]);
  setTimeout(AskForASave, 1000);
}
setTimeout(AskForASave, 1000);
)";

class SlowDiskRunTest : public ArticleBacklogRun {
protected:
    void SetUp() override {
        StartServers(kRows, ShortArticleRow);
        if (IsSkipped() || HasFatalFailure()) return;
        AddToShippedPage(program_, "quorvix.htm", std::string(kTimedCalls) + kMainPage);
        AddToShippedPage(program_, "float-h-note/default.htm", std::string(kTimedCalls) + kNotePage);
    }

    // The slow disk is preloaded into the program only; the sanitizers' runtime then no
    // longer comes first among its libraries, which changes nothing here.
    static std::vector<std::string> SlowDisk() {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {std::string("LD_PRELOAD=") + QUORV_SLOW_FSYNC,
                std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0"};
    }
    int TimesLogged(const std::wstring& text) const { return CountOf(program_.Log(), text); }
    // The login alone takes half a minute on this disk; a failing case still ends within the
    // test runner's 120 s.
    const WaitBudget budget_{std::chrono::seconds(115)};
};

// The main page's thread waited on the table lock and on the disk: calls into its page were
// held for seconds, and a setting saved while a list ran was lost.
TEST_F(SlowDiskRunTest, ASettingSavedDuringAListIsStoredAndNoPageCallWaitsPastASecond) {
    auto run = program_.Start({"/autoRun"}, "program.out", SlowDisk());
    ASSERT_TRUE(
        WaitFor([&] { return TimesLogged(L"main page: saves over") == 1; }, budget_.Left(std::chrono::seconds(35))))
        << Trace();
    run->Signal(SIGINT);
    // This disk may hold the end's last copy of the log past the end's bound: the log then
    // stays beside the file, and the next start plays it.
    const std::optional<int> status = run->Wait(budget_.Left(std::chrono::seconds(20)));
    EXPECT_TRUE(status == 0 || status == 3) << Trace();

    const std::wstring log = program_.Log();
    EXPECT_EQ(CountOf(log.substr(0, log.find(L"AppExit...")), std::wstring(L"waited")), 0) << Trace();
    const int saves = CountOf(log, std::wstring(L"begun"));
    EXPECT_EQ(CountOf(log, std::wstring(L"returned 0")), saves) << Trace();
    // Some save was under way while the list held the database: begun before its rows were
    // there, returned after.
    EXPECT_EQ(CountOf(log, std::wstring(L"spanned the list's commit")), 1) << Trace();

    // The next start, on an ordinary disk, finds the last value saved.
    auto next = program_.Start({"/autoRun"}, "next.out");
    const std::wstring stored = L"main page: DataSaveWay is " + std::to_wstring(saves);
    const auto started = [&] { return TimesLogged(L"main page: DataSaveWay is ") == 2; };
    EXPECT_TRUE(WaitFor(started, budget_.Left(std::chrono::seconds(5))));
    EXPECT_EQ(TimesLogged(stored), 1) << Trace();
    next->Signal(SIGINT);
    EXPECT_EQ(next->Wait(budget_.Left()), 0) << Trace();
}

}  // namespace
