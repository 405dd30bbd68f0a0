// The C runtime image (firmware/tests/runtime) in the emulator: every
// number it prints must equal what the host computes itself. The image runs
// once; each check reads its part of the console output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "board_for_images.h"
#include "harness/harness.h"

namespace boardsim {
namespace {

// What the host types when the image asks: the first byte for scanf("%c"),
// the rest of the line for fgets.
constexpr char kTypedLine[] = "Qhello world\r";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// One run of the image: its console output split into lines, and how it ended.
struct ImageRun {
    RunResult result;
    uint32_t exit_status = 0;
    uint64_t tx_overruns = 0;
    std::string output;
    std::vector<std::string> lines;  // split at CR LF

    // The text after "label: " on the line starting with it.
    std::string report(const std::string& label) const {
        const std::string prefix = label + ": ";
        for (const auto& l : lines) {
            if (l.compare(0, prefix.size(), prefix) == 0) return l.substr(prefix.size());
        }
        ADD_FAILURE() << "no \"" << label << "\" line in the output:\n" << output;
        return {};
    }
};

ImageRun run_runtime_image() {
    ImageRun run;
    Harness h(board_for_images());
    h.load_elf(RUNTIME_TEST_IMAGE);
    h.send(kTypedLine);
    // About 30 KiB of console output at 115200 baud, a 115 MB memset and
    // 4800 soft-float cosines: well inside four billion cycles.
    run.result = h.run_to_halt(4'000'000'000ull);
    run.exit_status = h.reg(4);  // _exit leaves the status in $a0
    run.tx_overruns = h.board().uart(0).tx_overruns();
    run.output = h.output(0);
    std::string line;
    for (size_t i = 0; i < run.output.size(); ++i) {
        if (run.output.compare(i, 2, "\r\n") == 0) {
            run.lines.push_back(line);
            line.clear();
            ++i;
        } else {
            line += run.output[i];
        }
    }
    if (!line.empty()) run.lines.push_back(line);
    return run;
}

void check_ending(const ImageRun& run) {
    SCOPED_TRACE("how the run ends");
    ASSERT_TRUE(run.result) << run.result.describe() << "\noutput:\n" << run.output;
    EXPECT_EQ(run.exit_status, 0u);
    EXPECT_EQ(run.tx_overruns, 0u) << "a byte was stored while the transmitter was busy";
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), "runtime test");
    EXPECT_EQ(run.lines.back(), "done");
}

void check_integer_formatting(const ImageRun& run) {
    SCOPED_TRACE("printf");
    EXPECT_EQ(run.report("hex"), format("%8.8X %8.8X %8.8X", 0xDEADBEEFu, 0x1234u, 0u));
    EXPECT_EQ(run.report("dec"), format("%d %d %d %d", -123456, 0, INT32_MAX, INT32_MIN));
}

void check_typed_line(const ImageRun& run) {
    SCOPED_TRACE("scanf and fgets");
    const std::string typed(kTypedLine, sizeof kTypedLine - 2);  // without the CR
    EXPECT_EQ(run.report("type"), typed) << "the console echoes what it reads";
    EXPECT_EQ(run.report("scanf"), format("%d", typed[0]));
    const std::string rest = typed.substr(1);
    EXPECT_EQ(run.report("fgets"), format("%s|%d", rest.c_str(), static_cast<int>(rest.size())));
}

void check_large_block(const ImageRun& run) {
    SCOPED_TRACE("malloc and memset");
    constexpr unsigned kSize = 115200000, kStride = 4096;
    const unsigned samples = (kSize + kStride - 1) / kStride + 1;
    EXPECT_EQ(run.report("malloc"), format("%u %u %u %d", kSize, samples, 0u, 0x5A));
}

void check_conversions(const ImageRun& run) {
    SCOPED_TRACE("atoi and div");
    EXPECT_EQ(run.report("atoi"), format("%d %d %d %d", std::atoi("12345"), std::atoi("  -42xyz"), std::atoi("0"),
                                         std::atoi("2147483647")));
    const std::div_t a = std::div(-17, 5);
    const std::div_t b = std::div(100, 7);
    EXPECT_EQ(run.report("div"), format("%d %d %d %d", a.quot, a.rem, b.quot, b.rem));
}

void check_cosine_table(const ImageRun& run) {
    SCOPED_TRACE("trunc, cos and fmod");
    constexpr int kSteps = 4800;
    ASSERT_EQ(run.report("cos"), format("%d", kSteps));
    // The values follow the "cos:" line, whitespace-separated, up to "done".
    std::vector<long> values;
    bool in_table = false;
    for (const auto& l : run.lines) {
        if (l == "done") break;
        if (in_table) {
            std::istringstream words(l);
            long v;
            while (words >> v) values.push_back(v);
            EXPECT_TRUE(words.eof()) << "not a number in the table line: " << l;
        }
        in_table = in_table || l.rfind("cos: ", 0) == 0;
    }
    ASSERT_EQ(values.size(), static_cast<size_t>(kSteps));
    int wrong = 0;
    for (int k = 0; k < kSteps; ++k) {
        const double phase = std::fmod(k * M_PI / 40.0, 2.0 * M_PI);
        const long expected = static_cast<long>(std::trunc(32000.0 * std::cos(phase)));
        if (values[k] != expected && ++wrong <= 10) {
            ADD_FAILURE() << "k = " << k << ": image " << values[k] << ", host " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// One run serves every check: the image takes a few seconds of host time.
TEST(RuntimeImage, EveryPrintedResultMatchesTheHost) {
    const ImageRun run = run_runtime_image();
    check_ending(run);
    check_integer_formatting(run);
    check_typed_line(run);
    check_large_block(run);
    check_conversions(run);
    check_cosine_table(run);
}

}  // namespace
}  // namespace boardsim
