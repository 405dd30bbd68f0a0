// `boardsim run --window` as a user runs it: on SDL's dummy drivers, with no
// display at all, and with options that do not parse.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_run.h"

namespace {

using cli::CliRun;

// `env` goes in front of the command (variables to set or unset).
CliRun run_cli(const std::string& env, const std::string& args, const std::string& input = "") {
    return cli::run_boardsim("run " + args + " " + DEMO_IMAGE, input, "env " + env);
}

const char kDummy[] = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy";
const char kNoDisplay[] = "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";

TEST(WindowCli, RunsWithTheWindowAndTheConsoleStaysOnTheTerminal) {
    CliRun r = run_cli(kDummy, "--window --seconds 0.5", "hallo\r");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("OLLAH   [line 1]"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("boardsim: stopped at the limit"), std::string::npos) << r.err;
}

TEST(WindowCli, WithoutADisplayTheWindowRunEndsBeforeItStarts) {
    CliRun r = run_cli(kNoDisplay, "--window --seconds 0.5");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "boardsim: --window: cannot open a window (no display: DISPLAY and WAYLAND_DISPLAY are not set)\n");
    // Without --window nothing needs a display.
    r = run_cli(kNoDisplay, "--ps2 0=keyboard,1=mouse --seconds 0.1");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(WindowCli, BadPs2AndSoundOptionsExitWithTwoAndOneLine) {
    const std::string cases[] = {"--ps2 0=joystick", "--ps2 3=mouse", "--ps2 0=mouse,0=keyboard", "--sound --no-sound"};
    for (const std::string& args : cases) {
        CliRun r = run_cli(kDummy, args + " --seconds 0.1");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_EQ(r.out, "") << args;
    }
}

}  // namespace
