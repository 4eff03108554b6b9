// The built program against the demo server, each on a port and in a folder of its own:
// started, followed to its main page, and ended there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "DemoServerProcess.h"
#include "Hooks.h"
#include "LogReader.h"
#include "ProgramCopy.h"
#include "TempDir.h"
#include "Text.h"
#include "WaitFor.h"

class EndToEndFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ends are on 127.0.0.1, but the program sends nothing while it thinks itself offline.
        if (!InternetGetConnectedState(nullptr, 0)) GTEST_SKIP() << "no network interface is up";
        const std::uint16_t port = server_.Port();
        ASSERT_NE(port, 0) << server_.Output();
        UseDemoAccount(program_, port);
    }

    // Follows the run until the main page has shown its panels, then sends it signal; its
    // exit status.
    std::optional<int> EndAtTheMainPage(ChildProcess& run, int signal) {
        // The last panel the main window's start refreshes: every loading step has passed.
        if (!WaitFor([&] { return Output().find("HomePageArticleToday()") != std::string::npos; },
                     ProgramCopy::kTimeout)) {
            ADD_FAILURE() << "the main page was not shown\n" << Trace();
            return std::nullopt;
        }
        run.Signal(signal);
        return run.Wait(ProgramCopy::kTimeout);
    }

    // Runs the program until the main page has shown its panels, then ends it with SIGINT, as
    // Ctrl-C does; its exit status.
    std::optional<int> RunToTheMainPageThenInterrupt() {
        const auto run = program_.Start({"/autoRun"});
        return EndAtTheMainPage(*run, SIGINT);
    }

    // What the program wrote on standard output and standard error: its pages' calls.
    std::string Output() const { return ReadFileBytes(program_.Dir() / "program.out"); }
    std::string Trace() const { return server_.Output() + Output() + text::ToUtf8(program_.Log()); }

    ProgramCopy program_{QUORV_DIST_DIR};
    DemoServerProcess server_{QUORV_DEMO_SERVER, program_.Dir()};
};
