// Mode 1, record and play back: the key menu, what each key does to the
// codec, the controller and the two positions.
#include "app_image.h"

namespace boardsim::app_test {
namespace {

constexpr uint32_t kRecordWords = 28'800'000;

class RecordPlay : public AppImage {
protected:
    void SetUp() override {
        AppImage::SetUp();
        if (HasFatalFailure()) return;
        h.enable_access_log();
        ASSERT_EQ(choose("1\r", kKeyMenu), "1\r\n" + kKeyMenu);
        base = word("buffer");
    }
    // Sends one key and waits until main is back in readchar for the next.
    std::string key(char k, const std::string& until) {
        h.clear_access_log();
        h.send(std::string(1, k));
        std::string out = h.expect(until);
        h.run_cycles(200'000);
        return out + h.take_output();
    }
    uint32_t base = 0;
};

TEST_F(RecordPlay, EnteringTheModeSetsUpTheBufferAndUnmutesLineIn) {
    EXPECT_EQ(word("buf_size"), kRecordWords);
    EXPECT_EQ(word("pPtr_w"), base);
    EXPECT_EQ(word("pPtr_r"), base);
    EXPECT_EQ(codec_writes(0x10), std::vector<uint32_t>{0x0808});
    EXPECT_TRUE(control_writes().empty());
}

// Each key: what it prints, the Line In volume it writes, the control word.
TEST_F(RecordPlay, KeysPrintWriteTheCodecAndTheControlWord) {
    struct Case {
        char key;
        std::string printed;
        std::vector<uint32_t> line_in;
        std::vector<uint32_t> control;
    };
    const Case cases[] = {
        {'R', kKeyMenu, {}, {}},  // upper case is no key of the mode
        {'P', kKeyMenu, {}, {}},
        {'x', kKeyMenu, {}, {}},
        {'\r', kKeyMenu, {}, {}},
        {'r', "Aufnahme\r\n", {0x0808}, {0x24}},
        {'p', "Wiedergabe\r\n", {0x8808}, {0x12}},
        {' ', "Stop\r\n", {0x0808}, {0x00}},
        {'p', "Wiedergabe\r\n", {0x8808}, {0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key);
        EXPECT_EQ(key(c.key, c.printed), c.printed);
        EXPECT_EQ(codec_writes(0x10), c.line_in);
        EXPECT_EQ(control_writes(), c.control);
        // the codec is written before the controller is started or stopped
        size_t codec_at = 0, control_at = 0;
        const auto& log = h.access_log();
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].write && log[i].addr == kAc97Write + 4 * 0x10) codec_at = i;
            if (log[i].write && log[i].addr == kAc97Stat) control_at = i;
        }
        if (!c.control.empty()) {
            EXPECT_LT(codec_at, control_at);
        }
    }
}

TEST_F(RecordPlay, SpaceClearsTheFirstWordAndResetsBothPositions) {
    h.write_word(base, 0x12345678u);
    h.write_word(sym("pPtr_w"), base + 400);
    h.write_word(sym("pPtr_r"), base + 800);
    EXPECT_EQ(key(' ', "Stop\r\n"), "Stop\r\n");
    EXPECT_EQ(h.read_word(base), 0u);
    EXPECT_EQ(word("pPtr_w"), base);
    EXPECT_EQ(word("pPtr_r"), base);
}

// The key wait in readchar is skipped (the CPU's count of skipped cycles)
// before the first key of the mode, between the sample interrupts of
// recording and playback, and after a stop; and a board that skips nothing,
// given the same keys at the same cycles, ends with the same positions,
// the same recorded words and the same cycle count.
TEST_F(RecordPlay, TheKeyWaitIsSkippedAndChangesNothing) {
    Harness plain(board_for_images());
    plain.cpu().set_wait_loop_skipping(false);
    plain.load_elf(TEST_AC97_IMAGE);
    plain.expect("Eingabe: ");
    plain.send("1\r");
    plain.expect(kKeyMenu);
    ASSERT_EQ(plain.now(), h.now());
    struct Case {
        const char* key;
        double min_share;  // of the board cycles that follow it
    };
    const Case cases[] = {{"", 0.9}, {"r", 0.6}, {" ", 0.9}, {"p", 0.5}};
    constexpr Cycle kSpan = 10'000'000;  // 0.2 s
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key '") + c.key + "'");
        h.send(c.key);
        plain.send(c.key);
        const uint64_t skipped = h.cpu().wait_loop_cycles_skipped();
        h.run_cycles(kSpan);
        plain.run_cycles(kSpan);
        const uint64_t share_percent = (h.cpu().wait_loop_cycles_skipped() - skipped) * 100 / kSpan;
        EXPECT_GE(share_percent, uint64_t(c.min_share * 100)) << "skipped";
        ASSERT_EQ(h.now(), plain.now());
        EXPECT_EQ(h.output(), plain.output());
        for (const char* name : {"pPtr_w", "pPtr_r"}) EXPECT_EQ(word(name), plain.read_word(sym(name))) << name;
        EXPECT_EQ(h.read_bytes(base, 4096), plain.read_bytes(base, 4096));
    }
    EXPECT_EQ(plain.cpu().wait_loop_cycles_skipped(), 0u);
}

}  // namespace
}  // namespace boardsim::app_test
