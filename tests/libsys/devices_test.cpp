/*
 * Runs the image's device functions against the simulated board: screen, UART, GPIO, coprocessor 0
 * and caches, then the heap and process calls. Many tests compare the recorded bus traffic, so the
 * order and number of accesses matter as well as the final device state. Where a call is not made
 * through traffic_of, the test clears the access log and switches it on and off itself. Tests that
 * need a certain stack pointer, or that end in _exit, use enter with a symbol to stop at and then
 * read registers 2 (result) and 4 (first argument).
 */
#include "board/address_map.h"
#include "libsys_image.h"

namespace boardsim::libsys_test {
namespace {

namespace map = address_map;
constexpr uint32_t kLeds = map::kLeds.base + LedWord::kLeds;
constexpr uint32_t kUartData = map::kUart0.base + Uart::kData, kUartStat = map::kUart0.base + Uart::kStatus;
// clang-format off
constexpr uint32_t kVgaCtrl = map::kDisplay.base + Display::kControl, kVgaData = map::kDisplay.base + Display::kCharacter,
                   kVgaX = map::kDisplay.base + Display::kCursorColumn, kVgaY = map::kDisplay.base + Display::kCursorRow;
// clang-format on

class Devices : public LibsysImage {};

// ---- text screen ---------------------------------------------------------

TEST_F(Devices, ScreenClearIsThreeWaitedStoresInOrder) {
    // Bit 1 is set beforehand so that the clear request can be seen to keep it: 0x10 + 0x02 +
    // READY 0x01 = 0x13.
    h.board().display().write(0x00, 4, 0x2);
    h.board().display().set_ready_delay(40);
    uint64_t busy_before = h.board().display().stores_while_busy();
    auto log = traffic_of("Screen_clr");
    // Every store follows a read of the control register that saw READY.
    std::vector<std::pair<uint32_t, uint32_t>> stores;
    bool ready_seen = false;
    for (const BusAccess& a : log) {
        if (!a.write) {
            EXPECT_EQ(a.addr, kVgaCtrl);
            ready_seen = ready_seen || (a.value & 1u);
            continue;
        }
        EXPECT_TRUE(ready_seen) << "store to " << std::hex << a.addr << " without a ready wait";
        // Each store uses up the READY seen before it, so one wait cannot vouch for two stores.
        ready_seen = false;
        stores.emplace_back(a.addr, a.value);
    }
    // The request is the control word as read (READY and bit 1) with bit 4.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{kVgaCtrl, 0x13}, {kVgaX, 0}, {kVgaY, 0}};
    EXPECT_EQ(stores, expected);
    // Three stores with one successful poll each already make six entries, so only a seventh
    // proves that a poll found the screen busy.
    EXPECT_GT(log.size(), 6u);  // the 40-cycle busy time made it poll
    EXPECT_EQ(h.board().display().stores_while_busy(), busy_before);
}

TEST_F(Devices, CharacterCodesSentToTheScreen) {
    // A code is normally sign-extended from its low byte, as 0xE9 and 0x80 show, but some are sent
    // without the extension, such as 0xE4 and 0xDF. 0x26 is replaced by 0xE6, and 0xFFFFFF26 gives
    // the same because only its low byte counts.
    const uint32_t cases[][2] = {
        {0x26, 0xE6}, {0x41, 0x41}, {0xE4, 0xE4}, {0xE9, 0xFFFFFFE9}, {0x0A, 0x0A}, {0x80, 0xFFFFFF80},
        {0xA7, 0xA7}, {0xB0, 0xB0}, {0xB5, 0xB5}, {0xC4, 0xC4},       {0xD6, 0xD6}, {0xDC, 0xDC},
        {0xDF, 0xDF}, {0xF6, 0xF6}, {0xFC, 0xFC}, {0xFFFFFF26, 0xE6},
    };
    uint32_t vga = sym("vga_if");
    for (const auto& c : cases) {
        auto log = traffic_of("cg_writechar", {vga, c[0]});
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back().write);
        EXPECT_EQ(log.back().addr, kVgaData);
        EXPECT_EQ(log.back().value, c[1]) << std::hex << c[0];
    }
    // The loop above left its characters on the screen, so it is cleared and the cursor homed
    // before the text is compared.
    h.board().display().write(0x00, 4, 0x10);
    h.board().display().write(0x08, 4, 0);
    h.board().display().write(0x0C, 4, 0);
    for (uint32_t c : {0x26u, 0xE4u, 0x80u}) call("cg_writechar", {vga, c});
    // The display shows code 0xE6 as '&', which is why 0x26 is translated on the way out. text()
    // returns the characters in Unicode, so 0x80 comes back as the euro sign.
    EXPECT_EQ(h.board().display().text(), "&\u00E4\u20AC\n");
}

TEST_F(Devices, ScreenOperationsWithANullRecordTouchNothing) {
    // Not even a poll of the control register may appear, so the null check has to come before the
    // ready wait.
    for (const char* fn : {"cg_writechar", "cg_set_csr_x", "cg_set_csr_y", "cg_clr_line", "cg_clr_screen"})
        EXPECT_TRUE(traffic_of(fn, {0, 5}).empty()) << fn;
}

TEST_F(Devices, CursorAndLineOperations) {
    call("Screen_csr_set_x", {7});
    call("Screen_csr_set_y", {3});
    EXPECT_EQ(h.board().display().cursor_column(), 7u);
    EXPECT_EQ(h.board().display().cursor_row(), 3u);
    call("cg_writechar", {sym("vga_if"), 'Q'});
    // Seven blanks before Q place it in column 7, the position left by the two setters.
    EXPECT_EQ(h.board().display().row_text(3), "       Q");
    call("Screen_line_clr");
    EXPECT_EQ(h.board().display().row_text(3), "");
}

TEST_F(Devices, ScreenReadOutsTakeTheInformationFields) {
    EXPECT_EQ(call("Screen_get_resx"), 800u);
    EXPECT_EQ(call("Screen_get_resy"), 600u);
    EXPECT_EQ(call("Screen_get_fps"), 60u);
    auto log = traffic_of("Screen_get_fps");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].addr, 0xA0030014u);  // no ready wait
}

// ---- UART ----------------------------------------------------------------

TEST_F(Devices, UartRecordOperations) {
    uint32_t uart0 = sym("uart_if");
    // A null record gives the same answer as an empty receiver, so a caller cannot tell the two
    // apart by the result.
    EXPECT_EQ(call("UART_readchar", {0}), 0xFFFFFFFFu);
    EXPECT_TRUE(traffic_of("UART_readchar", {0}).empty());
    EXPECT_TRUE(traffic_of("UART_writechar", {0, 'A'}).empty());

    auto idle = traffic_of("UART_readchar", {uart0});
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].addr, kUartStat);
    // traffic_of hands back only the log; the result of that same call is taken from last_run.
    EXPECT_EQ(h.last_run().value, 0xFFFFFFFFu);

    // clang-format off
    h.send("\xF0" "B");
    // clang-format on
    call("wait_loop", {50'000});
    // Leaving the byte unextended keeps a received 0xFF (255) distinct from the 0xFFFFFFFF that
    // means nothing is waiting.
    EXPECT_EQ(call("UART_readchar", {uart0}), 0xF0u);  // 0 to 255, not sign-extended
    EXPECT_EQ(call("UART_readchar", {uart0}), uint32_t{'B'});
    EXPECT_EQ(call("UART_readchar", {uart0}), 0xFFFFFFFFu);

    for (auto [c, word] : {std::pair<uint32_t, uint32_t>{0xE4, 0xFFFFFFE4}, {0x41, 0x41}}) {
        auto log = traffic_of("UART_writechar", {uart0, c});
        // The number of polls depends on how busy the transmitter is, so only the ends of the log
        // are fixed: a status read first and the data store last.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.front().addr, kUartStat);
        EXPECT_TRUE(log.back().write);
        EXPECT_EQ(log.back().addr, kUartData);
        EXPECT_EQ(log.back().value, word);
    }
    // clang-format off
    EXPECT_EQ(h.take_output(), "\xE4" "A");
    // clang-format on
    // UART 1's record reaches the second line.
    call("UART_writechar", {uart0 + 12, 'Z'});
    EXPECT_EQ(h.take_output(1), "Z");
}

// ---- GPIO ----------------------------------------------------------------

struct GpioWriteCase {
    // after is before with the bits of mask << shift cleared and (value & mask) << shift put in
    // their place. In the second case the low nine bits of 0xFFFFFE05 are 0x005 and the other bits
    // of before stay set: 0xFFFFFE00 | 0x005 = 0xFFFFFE05.
    uint32_t before, mask, shift, value, after;
};

TEST_F(Devices, GpioWriteReplacesOneFieldWithOneReadAndOneWrite) {
    const GpioWriteCase cases[] = {
        {0x12345678, 1, 15, 1, 0x1234D678},
        {0xFFFFFFFF, 0x1FF, 0, 0xFFFFFE05, 0xFFFFFE05},
        {0x00000000, 0x1FF, 0, 0xFFFFFFFF, 0x000001FF},
        {0xCAFEF00D, 0, 4, 0xFFFFFFFF, 0xCAFEF00D},  // mask 0 still writes
        {0x00000000, 1, 35, 1, 0x00000008},  // shift modulo 32
    };
    uint32_t gpio = sym("g_gpio");
    call("gpio_init", {gpio, kLeds});
    EXPECT_EQ(h.read_word(gpio), kLeds);
    for (const GpioWriteCase& c : cases) {
        // The starting value is stored before the log is cleared, so this write does not count
        // towards the two expected accesses.
        ASSERT_TRUE(h.bus().write(kLeds, 4, c.before));
        h.clear_access_log();
        h.enable_access_log(true);
        // Registers a0 to a3 carry four arguments; the value is the fifth and travels on the
        // stack.
        EXPECT_EQ(call_with_stack_args("gpio_write", {gpio, c.mask, c.shift, 0, c.value}), 0u);
        h.enable_access_log(false);
        const auto& log = h.access_log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_FALSE(log[0].write);
        EXPECT_TRUE(log[1].write);
        EXPECT_EQ(log[1].value, c.after) << std::hex << c.before << " " << c.mask << " " << c.shift;
        EXPECT_EQ(h.board().leds().value(), c.after);
    }
}

TEST_F(Devices, GpioReadShiftsTheFieldDown) {
    uint32_t gpio = sym("g_gpio"), out = sym("g_scratch");
    call("gpio_init", {gpio, kLeds});
    ASSERT_TRUE(h.bus().write(kLeds, 4, 0x1234D678));
    // The shift is taken modulo 32 here too: 40 acts as 8, and 0x1234D678 >> 8 is 0x1234D6, whose
    // low byte is 0xD6.
    const uint32_t cases[][3] = {{0x1FF, 0, 0x078}, {1, 15, 1}, {1, 0, 0}, {0xF, 28, 0x1}, {0xFF, 40, 0xD6}};
    for (const auto& c : cases) {
        EXPECT_EQ(call_with_stack_args("gpio_read", {gpio, c[0], c[1], 0, out}), 0u);
        EXPECT_EQ(h.read_word(out), c[2]) << c[0] << " " << c[1];
    }
    // The handle is saved to show that gpio_clean changes neither the device nor the record.
    std::vector<uint8_t> handle = h.read_bytes(gpio, 4);
    EXPECT_TRUE(traffic_of("gpio_clean", {gpio}).empty());
    EXPECT_EQ(h.read_bytes(gpio, 4), handle);
}

// ---- processor control ----------------------------------------------------

TEST_F(Devices, Cp0AccessorsAndCacheFunctions) {
    call("CP0_TR_write", {0x13572468});
    EXPECT_EQ(h.cpu().cp0(31), 0x13572468u);
    EXPECT_EQ(call("CP0_TR_read"), 0x13572468u);
    EXPECT_EQ(call("CP0_PRID_read"), Cpu::kPrid);
    EXPECT_EQ(call("CP0_SR_read"), h.cpu().cp0(12));

    uint32_t p = sym("g_scratch"), q = p + 16;
    h.write_word(p, 0xFEEDC0DE);
    h.write_word(q, 0);
    // The names take the side of memory: read_ptr loads TR from p, and write_ptr stores TR to q.
    // The word gets from p to q only if both work, and q was zeroed so that an old value cannot
    // pass.
    call("CP0_TR_read_ptr", {p});
    call("CP0_TR_write_ptr", {q});
    EXPECT_EQ(h.read_word(q), 0xFEEDC0DEu);

    struct {
        const char* fn;
        unsigned function;
        bool sets_tr;
        // clang-format off
    } cases[] = {{"ICACHE_invalidate_all", 0x20, false}, {"ICACHE_invalidate_at", 0x21, true},
                 {"DCACHE_invalidate_all", 0x22, false}, {"DCACHE_invalidate_at", 0x23, true}};
    // clang-format on
    for (const auto& c : cases) {
        uint64_t before[4];
        // All four counters are sampled, so a call that sets off another cache function besides
        // its own fails as well.
        for (unsigned f = 0; f < 4; ++f) before[f] = h.cpu().cache_ops(0x20 + f);
        // TR starts at 0 and every function is given the address, so the two that work on a whole
        // cache must be seen to leave TR alone.
        call("CP0_TR_write", {0});
        call(c.fn, {0x40001230});
        for (unsigned f = 0; f < 4; ++f)
            EXPECT_EQ(h.cpu().cache_ops(0x20 + f) - before[f], f + 0x20 == c.function ? 1u : 0u) << c.fn;
        EXPECT_EQ(h.cpu().cp0(31), c.sets_tr ? 0x40001230u : 0u) << c.fn;
    }
}

TEST_F(Devices, Cp0WritesReachStatusAndCause) {
    uint32_t status = h.cpu().cp0(12);
    EXPECT_EQ(call("cp0_probe_status_after_write", {call("CP0_SR_read")}), status);
    EXPECT_EQ(call("cp0_probe_status_after_write", {status | 0x0400u}), status | 0x0400u);  // IM2: nothing raises it
    h.cpu().set_cp0(12, status & ~kStatusIEc);  // keep the software line pending
    call("CP0_CR_write", {0x0200u});
    // Only bits 8 to 15, the pending interrupts, are compared, because other fields of Cause can
    // still describe an earlier exception.
    EXPECT_EQ(h.cpu().cp0(13) & 0xFF00u, 0x0200u);
    EXPECT_EQ(call("CP0_CR_read") & 0xFF00u, 0x0200u);
    call("CP0_CR_write", {0});
    EXPECT_EQ(h.cpu().cp0(13) & 0xFF00u, 0u);
}

// Each accessor is its coprocessor instructions and the return, placed so
// that a moved value is ready for the caller and two instructions separate a
// write of TR from the cache function that reads it.
TEST_F(Devices, Cp0AccessorsAreTheirInstructionsInPlace) {
    constexpr uint32_t kReturn = 0x03E00008u, kNop = 0;  // jr ra
    // The word after kReturn sits in the delay slot of the jump and still runs before the caller
    // goes on. The cache functions put their cache instruction there. In the two that take an
    // address, the nop and the jump are the two instructions between the write of TR and its use,
    // so removing the nop would break the spacing.
    const struct {
        const char* fn;
        std::vector<uint32_t> words;
    } cases[] = {
        {"CP0_SR_read", {0x40026000u, kReturn, kNop}},  // mfc0 v0, $12
        {"CP0_SR_write", {0x40846000u, kReturn, kNop}},  // mtc0 a0, $12
        {"CP0_CR_read", {0x40026800u, kReturn, kNop}},  // mfc0 v0, $13
        {"CP0_CR_write", {0x40846800u, kReturn, kNop}},  // mtc0 a0, $13
        {"CP0_PRID_read", {0x40027800u, kReturn, kNop}},  // mfc0 v0, $15
        {"CP0_TR_read", {0x4002F800u, kReturn, kNop}},  // mfc0 v0, $31
        {"CP0_TR_write", {0x4084F800u, kReturn, kNop}},  // mtc0 a0, $31
        {"CP0_TR_write_ptr", {0xE09F0000u, kReturn, kNop}},  // swc0 $31, 0(a0)
        {"CP0_TR_read_ptr", {0xC09F0000u, kNop, kReturn, kNop}},  // lwc0 $31, 0(a0)
        {"ICACHE_invalidate_all", {kReturn, 0x42000020u}},
        {"ICACHE_invalidate_at", {0x4084F800u, kNop, kReturn, 0x42000021u}},
        {"DCACHE_invalidate_all", {kReturn, 0x42000022u}},
        {"DCACHE_invalidate_at", {0x4084F800u, kNop, kReturn, 0x42000023u}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < c.words.size(); ++i)
            words.push_back(h.read_word(sym(c.fn) + 4 * static_cast<uint32_t>(i)));
        EXPECT_EQ(words, c.words) << c.fn;
    }
}

// ---- heap and process calls -----------------------------------------------

TEST_F(Devices, SbrkGrowsFromEndUpToTheLimitBelowTheStack) {
    uint32_t end = sym("_end");
    EXPECT_GT(call("sbrk", {0}), end);  // main's stdio buffers came from the heap
    // Zero makes the next call start again from _end, which discards the break that earlier
    // allocations had reached.
    h.write_word(sym("heap_end"), 0);  // as before the first call
    EXPECT_EQ(call("sbrk", {0}), end);
    EXPECT_EQ(call("sbrk", {0}), end);
    // The answer is the break before the change: growing by 64 returns end, shrinking by 64
    // returns end + 64, and the break is then back at end.
    EXPECT_EQ(call("sbrk", {64}), end);
    EXPECT_EQ(call("sbrk", {static_cast<uint32_t>(-64)}), end + 64);
    EXPECT_EQ(call("sbrk", {0}), end);

    // With the stack at 0x7FF80800 the break may reach 32 KiB for the
    // exception frame plus 8 KiB for the handlers below it, rounded down to
    // 4 KiB: 0x7FF76000.
    const uint32_t sp = 0x7FF80800u, limit = 0x7FF76000u;
    // 0x7FF80800 - 0xA000 is 0x7FF76800, which rounds down to 0x7FF76000. Growing exactly to the
    // limit is allowed; a single byte more is not.
    ASSERT_TRUE(enter("sbrk", {limit - end}, sp, "libsys_test_idle")) << h.last_run().describe();
    EXPECT_EQ(h.reg(2), end);
    ASSERT_TRUE(enter("sbrk", {0}, sp, "libsys_test_idle"));
    EXPECT_EQ(h.reg(2), limit);
    // Stopping at _exit instead of the idle symbol shows that sbrk did not return to its caller.
    ASSERT_TRUE(enter("sbrk", {1}, sp, "_exit")) << h.last_run().describe();
    EXPECT_EQ(h.reg(4), 1u);  // exit(1)
}

// The margin below the stack applies to growth only. With the break at
// 0x7FFF0000 and the stack at 0x7FFF9040 the limit is 0x7FFEE000, below the
// break: asking for the break and lowering it still answer; growing ends
// the program.
TEST_F(Devices, SbrkAboveTheLimitStillReportsAndLowersTheBreak) {
    const uint32_t sp = 0x7FFF9040u, brk = 0x7FFF0000u;
    // The break is stored directly because sbrk would end the program if asked to grow this far
    // with such a stack.
    h.write_word(sym("heap_end"), brk);
    ASSERT_TRUE(enter("sbrk", {0}, sp, "libsys_test_idle")) << h.last_run().describe();
    EXPECT_EQ(h.reg(2), brk);
    ASSERT_TRUE(enter("sbrk", {static_cast<uint32_t>(-16)}, sp, "libsys_test_idle")) << h.last_run().describe();
    EXPECT_EQ(h.reg(2), brk);
    // The call answers with the old break, so the lowered one has to be read from heap_end.
    EXPECT_EQ(h.read_word(sym("heap_end")), brk - 16);
    ASSERT_TRUE(enter("sbrk", {0}, sp, "libsys_test_idle")) << h.last_run().describe();
    EXPECT_EQ(h.reg(2), brk - 16);
    // This would only restore the break the test began with, but it is growth all the same; an
    // earlier, higher break gives no right to return to it.
    ASSERT_TRUE(enter("sbrk", {16}, sp, "_exit")) << h.last_run().describe();
    EXPECT_EQ(h.reg(4), 1u);  // exit(1)
}

TEST_F(Devices, ExitFlushesStdoutThenStderr) {
    // The run stops on entry to _exit, while the buffered text is still unwritten, so the state
    // before the flush can be checked.
    ASSERT_TRUE(enter("exit_probe_pending", {}, 0x7FFF0000u, "_exit"));
    EXPECT_EQ(h.take_output(), "[before exit]");
    EXPECT_EQ(h.board().display().text(), "");  // both streams still hold their text
    EXPECT_EQ(h.reg(4), 3u);
    h.clear_access_log();
    h.enable_access_log(true);
    // The flush happens within _exit, after the stop above, so a log switched on here records all
    // the characters of both streams.
    h.run_to_halt(2'000'000);
    h.enable_access_log(false);
    EXPECT_EQ(h.take_output(), "pending stdout");
    EXPECT_EQ(h.board().display().text(), "on screen\n");
    // Every character of stdout went out before the first of stderr.
    size_t last_uart = 0, first_screen = 0;
    // last_uart ends as the index of the last UART data store and first_screen as that of the
    // first character sent to the screen. If nothing reaches the screen, first_screen stays 0 and
    // the comparison fails.
    const auto& log = h.access_log();
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i].write) continue;
        if (log[i].addr == kUartData) last_uart = i;
        if (log[i].addr == kVgaData && first_screen == 0) first_screen = i;
    }
    EXPECT_GT(first_screen, last_uart);
}

TEST_F(Devices, ProcessCallsAnswerWithFixedResults) {
    uint32_t errno_addr = sym("errno");
    EXPECT_EQ(call("getpid"), 1u);
    const struct {
        const char* fn;
        uint32_t err;
    } cases[] = {{"kill", 22}, {"link", 31}, {"unlink", 2}};
    for (const auto& c : cases) {
        // Reset for each call, so an error number left by the one before cannot pass for this
        // one's.
        h.write_word(errno_addr, 0);
        EXPECT_EQ(call(c.fn, {1, 2}), 0xFFFFFFFFu) << c.fn;
        EXPECT_EQ(h.read_word(errno_addr), c.err) << c.fn;
    }
}

}  // namespace
}  // namespace boardsim::libsys_test
