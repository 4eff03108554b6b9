// The built program's article synchronisation: logged in to the demo server, whose keep-alive
// announces a backlog of articles, it fetches them from an article service of the test's own
// on 127.0.0.1, which answers each request with the articles of the range it names.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "ArticleBacklog.h"
#include "LogReader.h"
#include "LoopbackHttpServer.h"
#include "ProgramCopy.h"
#include "Text.h"
#include "WaitFor.h"

namespace {

// A new user's backlog of articles of the ordinary shape, Chinese HTML bodies of about 12 KB:
// 16.86 MB in one reply, 0.5 % past the 16 MiB cap, and about half that for half the range.
constexpr int kBacklog = 1380;

std::string ArticleRow(int articleNo) {
    constexpr char kParagraph[] = "&lt;p&gt;每日健康资讯：均衡饮食，适量运动，规律作息。&lt;/p&gt;";
    std::string body;
    for (int i = 0; i < 142; ++i) body += kParagraph;
    const std::string number = std::to_string(articleNo);
    return "<row sql=\"insert into tArticle (articleNo, title, articleBody) values (" + number + ", '健康资讯第" +
           number + "期', '" + body + "&lt;p&gt;来源：健康频道&lt;/p&gt;')\"/>";
}

class ArticleSyncRunTest : public ArticleBacklogRun {
protected:
    void SetUp() override { StartServers(kBacklog, ArticleRow); }

    std::wstring Value(const std::wstring& sql) const { return DemoUserValue(program_, sql); }
    // The range each request named, in order.
    std::vector<std::pair<int, int>> Ranges() const { return SyncRanges(articles_.Requests()); }
    // The first sync comes with the keep-alive 30 s after the main window, the next 30 s later.
    const WaitBudget budget_{ProgramCopy::kCaseBound};
};

// The whole backlog was refused at every allowed time, for ever, and nothing told the user:
// the first sync asks for the lower half at once and stores it, the next the rest.
TEST_F(ArticleSyncRunTest, ABacklogJustPastTheCapIsStoredWholeInRangesWithinThreeSyncs) {
    const auto run = program_.Start({"/autoRun"});
    // The article count is read only once the last range is asked for: the program writes meanwhile.
    const bool stored = WaitFor(
        [&] { return articles_.RequestCount() >= 3 && Value(L"select count(*) from tArticle") == std::to_wstring(kBacklog); },
        budget_.Left(std::chrono::seconds(10)));
    run->Signal(SIGINT);
    EXPECT_EQ(run->Wait(budget_.Left()), 0) << Trace();
    ASSERT_TRUE(stored) << Trace();
    EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{0, kBacklog}, {0, kBacklog / 2}, {kBacklog / 2, kBacklog}}));
    EXPECT_EQ(Value(L"select count(distinct articleNo) || ':' || min(articleNo) || ':' || max(articleNo) from tArticle"),
              L"1380:1:1380");
}

}  // namespace
