// boardsim's sound and picture options as a user gives them: bad input is
// refused before the run with one line and status 2, leaving no file; a run
// feeds line in and writes line out and screenshots.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_run.h"
#include "signal_measure.h"

namespace {

using boardsim::AudioFrame;
namespace test = boardsim::test;

using cli::CliRun;
using cli::image;
using cli::slurp;

// A directory of the running test's own; the command's output and error go
// beside it, so the directory holds only what boardsim wrote there.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
std::string test_dir() { return test::fresh_dir(::testing::TempDir(), "cli_" + test_name()); }

CliRun run_boardsim(const std::string& args) {
    const std::string dir = test::fresh_dir(::testing::TempDir(), "cli_io_" + test_name());
    const std::string out = dir + "/out", err = dir + "/err";
    std::string cmd = std::string(BOARDSIM_PATH) + " run " + args + " </dev/null >" + out + " 2>" + err;
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

TEST(CliMedia, BadInputIsOneLineAndStatusTwoBeforeTheRunWithNothingWritten) {
    const std::string d = test_dir();
    std::ofstream(d + "/notes.txt") << "words, not sound\n";
    // Each case also asks for every output that is fine, to show none of
    // them is started (UART 1's file included: it is opened with the run).
    // clang-format off
    struct Case { std::string args; std::string message; };
    // clang-format on
    const Case cases[] = {
        {"--line-in " + d + "/missing.wav", "boardsim: --line-in: " + d + "/missing.wav: No such file or directory"},
        {"--line-in " + d + "/notes.txt",
         "boardsim: --line-in: " + d + "/notes.txt: not a sound file that can be read ("},
        {"--line-in " + d, "boardsim: --line-in: " + d + ": is a directory, not a sound file"},
        {"--line-in tone:abc",
         "boardsim: --line-in: 'tone:abc' is not a signal: use tone:HZ[:DBFS], "
         "sweep:F1-F2:SECONDS, noise[:SEED] or silence (HZ up to 24000, DBFS up to 0)"},
        {"--line-in tone:440:+3", "boardsim: --line-in: 'tone:440:+3' is not a signal"},
        {"--line-in sweep:20-20000", "boardsim: --line-in: 'sweep:20-20000' is not a signal"},
        {"--line-in noise:x", "boardsim: --line-in: 'noise:x' is not a signal"},
        {"--line-in-end forever", "boardsim: --line-in-end: 'forever' is not loop or pad"},
        {"--line-out " + d + "/no/such/dir/out.wav",
         "boardsim: --line-out: " + d + "/no/such/dir/out.wav: cannot create: No such file or directory"},
        {"--line-out " + d, "boardsim: --line-out: " + d + ": is a directory"},
        {"--screenshot " + d + "/no/shot.png",
         "boardsim: --screenshot: " + d + "/no/shot.png: cannot create: No such file or directory"},
        {"--screenshot-at 1:" + d + "/no/shot.png",
         "boardsim: --screenshot-at: " + d + "/no/shot.png: cannot create: No such file or directory"},
        // clang-format off
        {"--screenshot-at soon:" + d + "/shot.png", "boardsim: --screenshot-at: 'soon:" + d + "/shot.png' is not SECONDS:FILE.png"},
        {"--screenshot-at=-1:" + d + "/shot.png", "boardsim: --screenshot-at: '-1:" + d + "/shot.png' is not SECONDS:FILE.png"},
        // clang-format on
        {"--screenshot-at 2", "boardsim: --screenshot-at: '2' is not SECONDS:FILE.png"},
        // clang-format off
        {"--screenshot-at 0x1:" + d + "/shot.png", "boardsim: --screenshot-at: '0x1:" + d + "/shot.png' is not SECONDS:FILE.png"},
        {"--screenshot-at 1e99:" + d + "/shot.png", "boardsim: --screenshot-at: '1e99:" + d + "/shot.png' is not SECONDS:FILE.png"},
        // clang-format on
    };
    for (const Case& c : cases) {
        std::string fine = " --uart1 " + d + "/uart1.txt";
        if (c.args.find("--line-out") == std::string::npos) fine += " --line-out " + d + "/good.wav";
        if (c.args.find("--screenshot ") == std::string::npos) fine += " --screenshot " + d + "/good.png";
        CliRun r = run_boardsim(image("echo_image") + " --seconds 0.01 " + c.args + fine);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(test::dir_entries(d), std::vector<std::string>{"notes.txt"}) << c.args;
    }
}

using test::read_wav;
using test::WavContents;

// Width and height of a PNG, 0 x 0 when it cannot be read.
std::pair<unsigned, unsigned> png_size(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {0, 0};
    std::pair<unsigned, unsigned> size{png.width, png.height};
    png_image_free(&png);
    return size;
}

// An image that copies line in to line out: the fed tone comes back in the
// WAV file at the DAC's rate and level (0 dB all the way; the 18-bit
// converters cost nothing measurable), and the summary tells the counts.
TEST(CliMedia, AToneFedOnLineInComesOutInTheLineOutWav) {
    const std::string d = test_dir();
    CliRun r =
        run_boardsim(image("passthrough_image") + " --hazards error --seconds 1 --line-in tone:1000:-6 --line-out " +
                     d + "/out.wav --screenshot " + d + "/end.png --screenshot-at 0.5:" + d + "/half.png");
    ASSERT_EQ(r.status, 0) << r.err;
    WavContents w = read_wav(d + "/out.wav");
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(w.info.samplerate, 48000);
    EXPECT_EQ(w.info.channels, 2);
    EXPECT_NEAR(static_cast<double>(w.frames.size()), 48000, 10);
    auto left = test::left_of(w.frames, 100);
    EXPECT_NEAR(test::frequency(left, 48000), 1000, 0.1);
    EXPECT_NEAR(test::peak_dbfs(left), -6, 0.05);
    for (size_t i = 0; i < w.frames.size(); ++i) {
        ASSERT_EQ(w.frames[i].left, w.frames[i].right) << i;
        ASSERT_EQ(w.frames[i].left & 0x3FFF, 0) << "not 18 bits at " << i;
    }
    // The copy starts with the first input frame, a few link frames in.
    EXPECT_NE(r.err.find("boardsim: audio in 4799"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("overruns), out 4799"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" at 48000 Hz, peak -6.0 dBFS, RMS -9.0 dBFS -> " + d + "/out.wav\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(png_size(d + "/end.png"), std::make_pair(800u, 600u));
    EXPECT_EQ(png_size(d + "/half.png"), std::make_pair(800u, 600u));
    EXPECT_EQ(test::dir_entries(d).size(), 3u);
}

// A screenshot whose time the run never reaches is not taken, and says so.
TEST(CliMedia, AScreenshotAfterTheEndIsReportedNotWritten) {
    const std::string d = test_dir();
    CliRun r = run_boardsim(image("echo_image") + " --seconds 0.01 --screenshot-at 5:" + d + "/late.png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("boardsim: no screenshot " + d + "/late.png: the run ended at 0.010 s, before 5.000 s\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(test::dir_entries(d).empty());
}

}  // namespace
