// Mode 2, the sine tone: the table main builds, and the status stream on the
// text screen.
#include <cmath>
#include <regex>

#include "app_image.h"

namespace boardsim::app_test {
namespace {

constexpr uint32_t kToneWords = 9600;

class Sine : public AppImage {
protected:
    void SetUp() override {
        AppImage::SetUp();
        if (HasFatalFailure()) return;
        h.send("2\r");
        h.expect("2\r\n");
        // the table is complete once the status lines start on the screen
        ASSERT_TRUE(
            run_until([&] { return h.board().display().text().find("Status") != std::string::npos; }, 400'000'000));
        base = word("buffer");
        table.resize(kToneWords);
        for (uint32_t i = 0; i < kToneWords; ++i) table[i] = signed_word(base + 4 * i);
    }
    uint32_t base = 0;
    std::vector<int32_t> table;
};

// The host's own computation: the phase carried by fmod in double
// precision, the product truncated toward zero.
std::vector<int32_t> host_table() {
    std::vector<int32_t> words(kToneWords);
    double x = 0.0;
    for (uint32_t k = 0; k < kToneWords / 2; ++k) {
        int32_t v = static_cast<int32_t>(std::cos(x) * 32000.0);
        words[2 * k] = words[2 * k + 1] = v;
        x = std::fmod(x + 0.07853981633974483, 6.283185307179586);
    }
    return words;
}

TEST_F(Sine, TableHoldsSixtyPeriodsOfTheTruncatedCosine) {
    EXPECT_EQ(word("buf_size"), kToneWords);
    EXPECT_EQ(table[0], 32000);
    EXPECT_EQ(table[1], 32000);
    EXPECT_EQ(table[40], 0);
    EXPECT_EQ(table[41], 0);
    EXPECT_EQ(table[80], -32000);
    EXPECT_EQ(table[81], -32000);
    for (uint32_t k = 0; k < kToneWords / 2; ++k) ASSERT_EQ(table[2 * k], table[2 * k + 1]) << "frame " << k;
    for (uint32_t i = 0; i + 160 < kToneWords; ++i) ASSERT_EQ(table[i], table[i + 160]) << "word " << i;
    // the last frame continues into frame 0 as frame 79 does into frame 80
    EXPECT_EQ(table[2 * 4799], table[2 * 79]);
    EXPECT_EQ(table, host_table());
}

TEST_F(Sine, SamplesAreTruncatedTowardZero) {
    // frame 41: 32000 cos(41 pi / 40) = -31901.35...
    const double exact = 32000.0 * std::cos(41 * 3.141592653589793 / 40);
    ASSERT_LT(exact, -31901.0);
    ASSERT_GT(exact, -31902.0);
    EXPECT_EQ(table[82], -31901);
    EXPECT_EQ(table[2], 31901);  // frame 1 mirrors it
}

TEST_F(Sine, StatusLinesKeepStreamingToTheTextScreen) {
    auto status_rows = [&] {
        unsigned n = 0;
        for (unsigned r = 0; r < Display::kRows; ++r)
            if (h.board().display().row_text(r).rfind("Status         : ", 0) == 0) ++n;
        return n;
    };
    EXPECT_TRUE(run_until([&] { return status_rows() >= Display::kRows - 1; }, 200'000'000));
    const uint64_t stores = h.board().display().stores_while_busy();
    h.enable_access_log();
    h.run_cycles(5'000'000);
    unsigned characters = 0;
    for (const BusAccess& a : h.access_log()) characters += a.write && a.addr == 0xA0030004u;
    EXPECT_GT(characters, 25u * 10);  // the stream goes on, line after line
    EXPECT_EQ(h.board().display().stores_while_busy(), stores);
    // every row a status line; the one being written the beginning of one
    const std::regex whole("Status         : [0-9A-F]{8}");
    const std::regex start("S(t(a(t(u(s( {0,9}(:( ([0-9A-F]{0,8})?)?)?)?)?)?)?)?)?");
    const Display& d = h.board().display();
    for (unsigned r = 0; r < Display::kRows; ++r) {
        const std::string row = d.row_text(r);
        if (r == d.cursor_row()) {
            EXPECT_TRUE(row.empty() || std::regex_match(row, start)) << row;
        } else {
            EXPECT_TRUE(std::regex_match(row, whole)) << "row " << r << ": " << row;
        }
    }
    EXPECT_EQ(h.take_output(), "");  // nothing more on the serial line
}

}  // namespace
}  // namespace boardsim::app_test
