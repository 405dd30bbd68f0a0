// boardsim's console as a user meets it: piped input that runs out, and a
// terminal (a pseudo-terminal here) with nobody typing. Every run is bounded
// by a kill after a generous time so that a fault shows as a failure, never
// as a hung suite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_run.h"

namespace {

constexpr int kBoundSeconds = 20;

using cli::CliRun;
using cli::image;
using cli::slurp;
using cli::temp_path;

CliRun run_piped(const std::string& args, const std::string& input) { return cli::run_cli(args, input); }

// Runs boardsim with standard input and output on a pseudo-terminal that
// nobody types on, standard error to a file.
CliRun run_on_terminal(const std::vector<std::string>& args) {
    const std::string err = temp_path("err");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(BOARDSIM_PATH), const_cast<char*>("run")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(BOARDSIM_PATH, argv.data());
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return {-1, "", ""};
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "boardsim still running after " << kBoundSeconds << " s";
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO: the terminal's last user has gone
        out.append(buf, static_cast<size_t>(n));
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    close(master);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out, slurp(err)};
}

// Piped input that has ended while the firmware only waits for more ends the
// run after everything it answered, with one line naming the wait; status 0.
TEST(CliConsole, EndOfPipedInputEndsTheRunWhereTheFirmwareWaits) {
    std::string long_input;
    for (int i = 0; i < 700; ++i) long_input += static_cast<char>('a' + i % 16);  // no 'q'
    const std::string banner =
        "\r\nboardsim demo: type a line, it comes back reversed and upper-cased.\r\n"
        "The LED word counts the lines.\r\n> ";
    struct Case {
        std::string image, input, out, where;
        bool whole = true;
    };
    const Case cases[] = {
        {DEMO_IMAGE, "hello\n", banner + "hello\r\nOLLEH   [line 1]\r\n> ", "<uart0_get()+0x"},
        {DEMO_IMAGE, "", banner, "<uart0_get()+0x"},
        // More than the console takes from the pipe at once, and than the
        // FIFO holds: every byte comes back before the end, which is just
        // after the status load of the poll loop.
        {image("echo_image"), long_input, long_input, "0x40000008, cycle "},
        // The AC'97 application's menu, its timer interrupting all along.
        {TEST_AC97_IMAGE, "", "\r\nPass through            (3)\r\nEingabe: ", "<readchar+0x", false},
        // Piped from the first cycle: start-up's flush of the receiver takes
        // none of it, so the choice and the key that follows arrive (mode 1,
        // Space stops, no stream runs while it waits for the next key).
        {TEST_AC97_IMAGE, "1\r ", "Eingabe: 1\r\nAufnahme   (R)\r\nWiedergabe (P)\r\nStop       (Space)\r\nStop\r\n",
         "<readchar+0x", false},
    };
    const std::string line = "boardsim: input ended; the firmware waits for more at ";
    for (const Case& c : cases) {
        CliRun r = run_piped(c.image + " --hazards error", c.input);
        EXPECT_EQ(r.status, 0) << c.image << ": " << r.err;
        if (c.whole) {
            EXPECT_EQ(r.out, c.out) << c.image;
        } else {
            EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.out.size())), c.out) << r.out;
        }
        size_t at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << r.err;
        std::string rest = r.err.substr(at + line.size(), r.err.find('\n', at) - at - line.size());
        EXPECT_NE(rest.find(c.where), std::string::npos) << rest;
        EXPECT_NE(rest.find(" (--stay-after-input keeps it running)"), std::string::npos) << rest;
        EXPECT_EQ(r.err.find("stopped at the limit"), std::string::npos) << r.err;
    }
    // The option keeps the run going to its limit.
    CliRun r = run_piped(image("echo_image") + " --stay-after-input --seconds 1", "abc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "abc");
    EXPECT_NE(r.err.find("stopped at the limit, cycle 50000000 "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("input ended"), std::string::npos) << r.err;
}

// On a terminal nobody types on, a firmware that waits for a key with its
// timer ticking runs to the board-time limit, and the clock it reads shows
// each second of it. (A terminal's input never ends the run.)
TEST(CliConsole, AnIdleFirmwareOnATerminalRunsToItsBoardTimeLimit) {
    CliRun r = run_on_terminal({"--seconds", "2.5", image("clock_wait_image")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\r\n2\r\n");
    EXPECT_NE(r.err.find("boardsim: stopped at the limit, cycle 125000000 (2.500000 s of board time)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("input ended"), std::string::npos) << r.err;
}

}  // namespace

// --screen-echo on the AC'97 application's sine tone: the status lines it
// streams to the text screen without end show on stderr as one line and its
// counted repeats, a few lines a second of board time, not thousands.
TEST(CliConsole, ScreenEchoShowsTheTextScreensStatusStream) {
    CliRun r = run_piped(std::string(TEST_AC97_IMAGE) + " --screen-echo --seconds 2.5", "2\r");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Eingabe: 2\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("screen| "), std::string::npos);  // the serial console is left alone
    std::istringstream err(r.err);
    std::string line;
    unsigned lines = 0, counts = 0;
    uint64_t repeats = 0;
    bool playing = false;
    while (std::getline(err, line)) {
        if (line.rfind("screen| ", 0) != 0) continue;
        ++lines;
        const std::string text = line.substr(8);
        if (text.rfind("(the line above ", 0) == 0) {
            ++counts;
            repeats += std::stoull(text.substr(16));
        } else {
            EXPECT_EQ(text.rfind("Status         : 0000", 0), 0u) << text;
            EXPECT_EQ(text.size(), 25u) << text;
            playing = playing || text == "Status         : 00008012";
        }
    }
    EXPECT_TRUE(playing) << r.err;
    EXPECT_GE(counts, 2u);
    EXPECT_GT(repeats, 1000u);
    EXPECT_LE(lines, 10u) << r.err;
    // the counts are written before the run's own last lines
    EXPECT_LT(r.err.rfind("screen| "), r.err.find("boardsim: stopped at the limit")) << r.err;
}
