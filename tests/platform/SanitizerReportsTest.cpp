// A sanitizer's report made while a case has standard error elsewhere, as a capture puts it,
// still reaches the test's output (tests/support/SanitizerReports.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

// Run only by the case below, alone in a process of its own, which its report ends.
TEST(SanitizerReportsTest, DISABLED_AReportUnderACapture) {
    const int sink = open("/dev/null", O_WRONLY);
    ASSERT_GE(sink, 0);
    ASSERT_GE(dup2(sink, STDERR_FILENO), 0);
    std::vector<int> one(1);
    volatile std::size_t past = 1;
    EXPECT_EQ(one.data()[past], 0);
}

TEST(SanitizerReportsTest, AReportMadeWhileStandardErrorIsCapturedReachesTheOutput) {
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "built without AddressSanitizer";
#else
    const TempDir dir;
    ChildProcess child(std::filesystem::read_symlink("/proc/self/exe"),
                       {"--gtest_filter=SanitizerReportsTest.DISABLED_AReportUnderACapture",
                        "--gtest_also_run_disabled_tests"},
                       dir / "out");
    ASSERT_TRUE(child.Started());
    EXPECT_NE(child.Wait(std::chrono::seconds(60)), std::optional<int>(0));
    EXPECT_NE(ReadFileBytes(dir / "out").find("ERROR: AddressSanitizer"), std::string::npos);
#endif
}

}  // namespace
