// Start-up and the mode menu: what the user sees on the serial console, and
// the device accesses start-up makes, in their order.
#include "app_image.h"

namespace boardsim::app_test {
namespace {

class StartUp : public AppImage {
protected:
    void before_boot() override {
        ASSERT_TRUE(h.run_to_symbol("main")) << h.last_run().describe();
        h.enable_access_log();
    }
};

TEST_F(StartUp, PrintsTheStartUpLinesAndTheMenu) {
    uint32_t status = 0;
    bool found = false;
    for (const BusAccess& a : h.access_log())
        if (!a.write && a.addr == kAc97Stat) {
            status = a.value;
            found = true;
            break;
        }
    ASSERT_TRUE(found) << "main never read the controller's status";
    // clang-format off
    const std::string expected = "Timer interrupt registered.\r\n"
                                 "AC-97 Test\r\n"
                                 "Status         : " + hex8(status) + "\r\n"
                                 "DAC-Rate       : 48000\r\n"
                                 "ADC-Rate       : 48000\r\n"
                                 "g_gx_buff  : " + hex8(word("g_gx_buff")) + "\r\n" +
                                 kMenu;
    // clang-format on
    EXPECT_EQ(boot_output, expected);
}

// Start-up's accesses to the timer, the codec windows, the LED word and the
// display's framebuffer side, in order. Left out: console traffic, the
// clock polls of the 500 ms wait, the status polls of the codec accesses,
// and the timer's own acknowledgements once it runs.
TEST_F(StartUp, TalksToTheDevicesInOrder) {
    struct Access {
        bool write;
        uint32_t addr;
        uint32_t value;
        bool operator==(const Access& o) const { return write == o.write && addr == o.addr && value == o.value; }
    };
    std::vector<Access> seen;
    bool timer_running = false;
    uint32_t led_before = 0;
    for (const BusAccess& a : h.access_log()) {
        bool timer = a.addr >= kTimerCtrl && a.addr <= kTimerPeriod;
        bool codec = a.addr >= kAc97Read && a.addr < kAc97Out;
        bool leds = a.addr == kLedWord;
        bool graphics = a.addr == kGxBase0 || a.addr == kGxBase1 || (a.addr == kDisplayCtrl && a.write);
        if (timer && timer_running && a.addr == kTimerFlag) continue;
        if (!(timer || codec || leds || graphics)) continue;
        if (leds && !a.write) led_before = a.value;
        seen.push_back({a.write, a.addr, a.value});
        if (timer && a.write && a.addr == kTimerCtrl && a.value == 3) timer_running = true;
    }
    const uint32_t fb = word("g_gx_buff");
    const std::vector<Access> expected = {
        // clang-format off
        {true, kTimerCtrl, 0}, {true, kTimerCount, 0}, {true, kTimerPeriod, 10'000'000},
        {true, kTimerFlag, 1}, {true, kTimerCtrl, 3},
        // the nine codec writes
        {true, 0xA0040608u, 0x0000}, {true, 0xA0040610u, 0x0000}, {true, 0xA0040640u, 0x8808},
        {true, 0xA0040660u, 0x0808}, {true, 0xA0040668u, 0x0404}, {true, 0xA0040670u, 0x0000},
        {true, 0xA00406A8u, 0x0001}, {true, 0xA00406B0u, 0xBB80}, {true, 0xA00406C8u, 0xBB80},
        // the rate report: a request, then the answer, twice
        {true, 0xA00404B0u, 0}, {false, kAc97Read, 48000}, {true, 0xA00404C8u, 0}, {false, kAc97Read, 48000},
        // bit 15 of the LED word, the other bits kept
        {false, kLedWord, led_before}, {true, kLedWord, led_before | 0x8000u},
        {true, kGxBase0, fb}, {true, kGxBase1, fb}, {true, kDisplayCtrl, 2},
        // clang-format on
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(seen[i] == expected[i]) << "access " << i << ": " << (seen[i].write ? "write " : "read ")
                                            << hex8(seen[i].addr) << " = " << hex8(seen[i].value);
    EXPECT_EQ(h.board().leds().value() & 0x8000u, 0x8000u);
    EXPECT_EQ(h.board().display().control(), 2u);
}

// Every codec access waits for the controller: a write or a read request
// only after a status read with bit 0 clear, the answer only after one with
// bit 1 set.
TEST_F(StartUp, CodecAccessesWaitForTheController) {
    uint32_t last_status = 0xFFFFFFFFu;
    unsigned checked = 0;
    for (const BusAccess& a : h.access_log()) {
        if (a.addr == kAc97Stat && !a.write) {
            last_status = a.value;
        } else if (a.write && a.addr >= kAc97Read && a.addr < kAc97Out) {
            EXPECT_EQ(last_status & 1u, 0u) << "access to " << hex8(a.addr) << " while busy";
            last_status = 0xFFFFFFFFu;  // the next access needs a fresh look
            ++checked;
        } else if (!a.write && a.addr == kAc97Read) {
            EXPECT_EQ(last_status & 2u, 2u) << "answer read before it was ready";
            ++checked;
        }
    }
    EXPECT_EQ(checked, 13u);
}

using Menu = AppImage;

// What arrives for what is typed: the echoed line, then the menu and prompt
// once for every character scanf delivers that is no choice.
TEST_F(Menu, ReprintsItselfForEveryCharacterThatIsNoChoice) {
    struct Case {
        const char* typed;
        std::string answer;
    };
    const Case cases[] = {
        {"5\r", "5\r\n" + kMenu + kMenu + kMenu},  // '5', then CR and LF of the line end
        {"\n", "\r\n" + kMenu + kMenu},  // a line-feed key gives the same pair
        {"ab\r", "ab\r\n" + kMenu + kMenu + kMenu + kMenu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        h.send(c.typed);
        EXPECT_EQ(h.expect(c.answer), c.answer);
        h.run_cycles(5'000'000);  // and then it waits for the next line
        EXPECT_EQ(h.take_output(), "");
    }
}

TEST_F(Menu, XThenOneStartsRecordAndPlayAfterOneMoreMenu) {
    h.send("x1\r");
    EXPECT_EQ(h.expect(kKeyMenu), "x1\r\n" + kMenu + kKeyMenu);
    h.run_cycles(5'000'000);
    EXPECT_EQ(h.take_output(), "");
}

// Ctrl-D at the start of a line is end of input: the menu clears the
// stream's end-of-input state, shows itself once more and waits for the next
// line instead of printing itself for ever.
TEST_F(Menu, EndOfInputShowsTheMenuOnceAndWaitsForTheNextLine) {
    h.send("\x04");
    EXPECT_EQ(h.expect(kMenu), kMenu);
    h.run_cycles(20'000'000);
    EXPECT_EQ(h.take_output(), "");
    h.send("\x04");  // again: still one menu each time
    EXPECT_EQ(h.expect(kMenu), kMenu);
    h.send("1\r");
    EXPECT_EQ(h.expect(kKeyMenu), "1\r\n" + kKeyMenu);
}

}  // namespace
}  // namespace boardsim::app_test
