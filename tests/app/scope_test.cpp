// The oscilloscope's redraw on the interval timer: the capture is set
// through memory (at the menu no sample handler runs, so nothing else
// touches it) and the timer's own interrupt draws it.
#include "app_image.h"

namespace boardsim::app_test {
namespace {

// A pixel is one 32-bit word and rows lie end to end, so column x of row r is word r * 800 + x and
// the whole picture is 480,000 words.
constexpr uint32_t kWidth = 800, kHeight = 600, kTrace = 0x0000FFFFu;

class Scope : public AppImage {
protected:
    void SetUp() override {
        AppImage::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the symbol read would go on with a failed boot.
        if (HasFatalFailure()) return;
        fb = word("g_gx_buff");
    }
    std::vector<uint32_t> framebuffer() {
        std::vector<uint8_t> bytes = h.read_bytes(fb, kWidth * kHeight * 4);
        std::vector<uint32_t> words(kWidth * kHeight);
        // The first byte is the most significant: bytes 00 00 FF FF become 0x0000FFFF, the value
        // trace_rows compares with.
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                       uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
        return words;
    }
    // Hands a full capture to the display and waits for the redraw.
    void redraw(const std::vector<int32_t>& samples) {
        // Columns past the given samples get 0, which draws at row 300, so redraw({}) gives a flat
        // line.
        for (uint32_t x = 0; x < kWidth; ++x)
            h.write_word(sym("scope_buf_left") + 4 * x, static_cast<uint32_t>(x < samples.size() ? samples[x] : 0));
        // An index of 800 marks the capture as full; its return to 0 is the sign that the timer
        // interrupt has consumed it.
        h.write_word(sym("scope_idx"), 800);
        ASSERT_TRUE(run_until([&] { return word("scope_idx") == 0; }, 2 * kTimerPeriodCycles));
    }
    // The rows of column x that hold the trace colour.
    static std::vector<uint32_t> trace_rows(const std::vector<uint32_t>& pixels, uint32_t x) {
        std::vector<uint32_t> rows;
        for (uint32_t r = 0; r < kHeight; ++r)
            if (pixels[r * kWidth + x] == kTrace) rows.push_back(r);
        return rows;
    }
    uint32_t fb = 0;
};

TEST_F(Scope, FirstRedrawErasesRowZeroThenDrawsTheTrace) {
    for (uint32_t i = 0; i < 2 * kWidth; ++i) h.write_word(fb + 4 * i, 0x55555555u);  // rows 0 and 1
    redraw({});
    std::vector<uint32_t> px = framebuffer();
    for (uint32_t x = 0; x < kWidth; ++x) {
        ASSERT_EQ(px[x], 0u) << "row 0, column " << x;
        ASSERT_EQ(px[kWidth + x], 0x55555555u) << "row 1 is not the trace's: left alone";
        ASSERT_EQ(trace_rows(px, x), std::vector<uint32_t>{300}) << "column " << x;
        // hist_buf keeps the row's word offset without the column, here 300 * 800 = 240000, for
        // the next erase.
        ASSERT_EQ(h.read_word(sym("hist_buf") + 4 * x), 300 * kWidth);
    }
}

TEST_F(Scope, SampleWordsMapToRowsWithTheirBounds) {
    struct Case {
        int32_t sample;
        uint32_t row;
    };
    // The row is 300 + sample / 436, truncated toward zero and held within 0 to 599: 130363 / 436
    // gives 298, so row 598, while -130799 gives -299, so row 1.
    const Case cases[] = {
        {0, 300},      {435, 300},      {-436, 299},  {436, 301},   {130363, 598}, {130364, 599},
        {130800, 599}, {10000000, 599}, {-130799, 1}, {-130800, 0}, {-131236, 0},  {-10000000, 0},
    };
    redraw({});  // a trace at row 300 everywhere, which the next redraw erases
    std::vector<int32_t> samples;
    for (const Case& c : cases) samples.push_back(c.sample);
    redraw(samples);
    std::vector<uint32_t> px = framebuffer();
    for (uint32_t x = 0; x < kWidth; ++x) {
        uint32_t row = x < samples.size() ? cases[x].row : 300;
        // Exactly one row per column also shows the order: where the trace stays at row 300,
        // erasing after drawing would leave none.
        ASSERT_EQ(trace_rows(px, x), std::vector<uint32_t>{row})
            << "column " << x << " sample " << (x < samples.size() ? samples[x] : 0);
        ASSERT_EQ(h.read_word(sym("hist_buf") + 4 * x), row * kWidth);
    }
}

TEST_F(Scope, TickWithoutTheFlagWritesNothingToTheTimer) {
    ASSERT_FALSE(h.board().timer().flag());
    RunResult r;
    std::vector<BusAccess> log = h.call_traffic("timer_isr", {0}, &r);
    ASSERT_TRUE(r) << r.describe();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].addr, kTimerFlag);
    EXPECT_FALSE(log[0].write);
}

TEST_F(Scope, IncompleteCaptureIsAcknowledgedAndNotDrawn) {
    redraw({});
    h.write_word(sym("scope_idx"), 799);
    const std::vector<uint32_t> before = framebuffer();
    const uint64_t expiries = h.board().timer().expiries();
    // Logging starts after the full redraw, so that redraw's own flag accesses stay out of the
    // list compared below.
    h.enable_access_log();
    ASSERT_TRUE(run_until([&] { return h.board().timer().expiries() > expiries; }, 2 * kTimerPeriodCycles));
    // The expiry is only counted at this point; the extra cycles let the handler read and
    // acknowledge the flag.
    h.run_cycles(100'000);
    EXPECT_FALSE(h.board().timer().flag());
    std::vector<std::pair<bool, uint32_t>> timer_accesses;
    for (const BusAccess& a : h.access_log())
        if (a.addr == kTimerFlag) timer_accesses.push_back({a.write, a.value});
    EXPECT_EQ(timer_accesses, (std::vector<std::pair<bool, uint32_t>>{{false, 1}, {true, 1}}));
    EXPECT_EQ(word("scope_idx"), 799u);
    EXPECT_TRUE(framebuffer() == before);
}

}  // namespace
}  // namespace boardsim::app_test
