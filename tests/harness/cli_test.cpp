// The boardsim command run as a user runs it, with piped input.
#include "cli_run.h"

namespace {

using namespace cli;

TEST(Cli, PipedInputReachesUartZeroAndAHaltEndsTheRun) {
    const std::string uart1 = temp_path("uart1");
    CliRun r = run_cli(image("echo_image") + " --hazards error --uart1 " + uart1, "hello\nq");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(slurp(uart1), "hello\n");
    EXPECT_NE(r.err.find("firmware halted at 0x40000054 <done> (jump to itself, interrupts disabled)"),
              std::string::npos)
        << r.err;
}

// The interpreter alone gives the run the translator gives, to the byte on
// both UARTs and to the cycle of the limit.
TEST(Cli, NoJitRunsTheSameAsTheTranslator) {
    for (const char* limit : {"", " --max-cycles 300000"}) {
        const std::string uart1 = temp_path("uart1"), uart1_nojit = temp_path("uart1_nojit");
        CliRun jit = run_cli(image("echo_image") + " --hazards error --uart1 " + uart1 + limit, "abc\ndef\nq");
        CliRun nojit =
            run_cli(image("echo_image") + " --no-jit --hazards error --uart1 " + uart1_nojit + limit, "abc\ndef\nq");
        EXPECT_EQ(jit.status, 0) << jit.err;
        EXPECT_EQ(nojit.status, jit.status);
        EXPECT_EQ(nojit.out, jit.out);
        EXPECT_EQ(nojit.err, jit.err);
        EXPECT_EQ(slurp(uart1_nojit), slurp(uart1));
    }
}

TEST(Cli, LimitsEndTheRunAtTheirCycle) {
    // clang-format off
    struct Case { const char* args; const char* message; };
    // clang-format on
    const Case cases[] = {
        {" --max-cycles 5000", "stopped at the limit, cycle 5000 "},
        {" --seconds 0.001", "stopped at the limit, cycle 50000 "},
        {" --seconds 0.001 --max-cycles 7000", "stopped at the limit, cycle 7000 "},
    };
    for (const Case& c : cases) {
        CliRun r = run_cli(image("echo_image") + c.args, "just text");
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST(Cli, HazardModesDecideWhetherTheRunFails) {
    CliRun r = run_cli(image("hazard_image") + " --hazards error");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("hazard at 0x40000004 <too_early>: "), std::string::npos) << r.err;

    r = run_cli(image("hazard_image") + " --hazards warn");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: hazard at 0x40000004"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("firmware halted"), std::string::npos) << r.err;

    r = run_cli(image("hazard_image") + " --hazards off");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("hazard"), std::string::npos) << r.err;
}

// A jump into RAM the image never loaded: one warning that names the
// address and the jump, and the run goes on to its limit.
TEST(Cli, CodeOutsideTheImageIsReportedOnce) {
    const std::string warning =
        "boardsim: warning: the CPU runs code at 0x41000000, outside the image's loaded segments, reached by the "
        "jr $t0 at 0x40000004\n";
    for (const char* engine : {"", " --no-jit"}) {
        CliRun r = run_cli(image("runaway_image") + engine + " --max-cycles 3000000");
        EXPECT_EQ(r.status, 0) << engine << r.err;
        const size_t at = r.err.find(warning);
        EXPECT_NE(at, std::string::npos) << engine << r.err;
        // clang-format off
        EXPECT_EQ(r.err.find("outside the image", at + warning.size()), std::string::npos) << engine << ": more than once\n" << r.err;
        // clang-format on
    }
    // Code that stays in its image says nothing of it.
    CliRun r = run_cli(image("echo_image"), "q");
    EXPECT_EQ(r.err.find("outside the image"), std::string::npos) << r.err;
}

}  // namespace
