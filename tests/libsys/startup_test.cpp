/*
 * Checks what start-up does between the image's first instruction and main, mostly by looking at
 * memory, registers and symbols after the fixture has booted to the idle loop. Two derived
 * fixtures change the board's configuration and use the before_boot hook, which runs after the
 * image is loaded but before it executes, to record or prepare state that the boot will alter.
 * Their tests compare that earlier state, or the log of device accesses made during the boot, with
 * what the finished boot shows.
 */
#include "libsys_image.h"

namespace boardsim::libsys_test {
namespace {

TEST_F(LibsysImage, MainRunsWithOneArgumentAndTheProgramName) {
    EXPECT_EQ(boot_output, "libsys test: main\r\n");
    EXPECT_EQ(h.read_word(sym("g_main_argc")), 1u);
    uint32_t argv0 = h.read_word(sym("g_main_argv0"));
    EXPECT_EQ(argv0, sym("argv0"));
    EXPECT_EQ(h.read_cstring(argv0), "\"This-MIPS-program\"");
    EXPECT_EQ(h.read_word(sym("argv")), sym("argv0"));
}

TEST_F(LibsysImage, ImageLayoutPlacesTheEntryPointsWhereTheBoardExpectsThem) {
    EXPECT_EQ(sym("_start"), 0x40000000u);
    for (const char* alias : {"entry", "_entry", "__entry", "start"}) EXPECT_EQ(sym(alias), 0x40000000u) << alias;
    EXPECT_EQ(sym("_exc_vect_start"), 0x40000080u);
    EXPECT_EQ(sym("_xcpt_vector_tbl"), 0x40000080u);
    EXPECT_EQ(sym("_exc_vect_end"), 0x400000C0u);
    EXPECT_EQ(sym("_init"), 0x400000C0u);
    EXPECT_EQ(sym("_ftext"), sym("init"));
    EXPECT_LT(sym("init"), sym("_terminate"));
    EXPECT_LT(sym("_terminate"), sym("_exc_vect_copy_start"));
    EXPECT_EQ(sym("_exc_vect_copy_end"), sym("_exc_vect_copy_start") + 16);
    EXPECT_EQ(sym("_exc_vect_copy_end"), sym("_xcpt_handler"));
    EXPECT_LT(sym("_xcpt_handler"), sym("_xcpt_call"));
    EXPECT_EQ(sym("argv0") % 0x1000, 0u);  // initialised data from a 4 KiB boundary
    // The quoted name is 19 characters, so with its terminator it fills 20 bytes and argv follows
    // at once, still on a word boundary.
    EXPECT_EQ(sym("argv"), sym("argv0") + 20);
    EXPECT_EQ(sym("_fbss"), sym("__bss_start"));
    EXPECT_EQ(sym("_fbss"), sym("_edata"));
    EXPECT_EQ(sym("_end"), sym("end"));
    EXPECT_EQ(sym("stack_ptr"), 0x7FFFEFF0u);
}

TEST_F(LibsysImage, VectorAreaHoldsTheStubThenZeros) {
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(h.read_word(0x40000080u + 4 * i), h.read_word(sym("_exc_vect_copy_start") + 4 * i)) << i;
    uint32_t handler = sym("_xcpt_handler");
    // addiu sign-extends its low half, so the high half is rounded up when bit 15 is set. A
    // handler at 0x40008004 gives hi 0x4001 and a low half of 0x8004, which counts as -0x7FFC:
    // 0x40010000 - 0x7FFC is 0x40008004 again.
    uint32_t hi = (handler + 0x8000u) >> 16;  // lui k0, %hi; addiu k0, k0, %lo
    EXPECT_EQ(h.read_word(0x40000080u), 0x3C1A0000u | hi);
    EXPECT_EQ(h.read_word(0x40000084u), 0x275A0000u | (handler & 0xFFFFu));
    EXPECT_EQ(h.read_word(0x40000088u), 0x03400008u);  // jr k0
    EXPECT_EQ(h.read_word(0x4000008Cu), 0u);  // nop
    for (uint32_t a = 0x40000090u; a < 0x400000C0u; a += 4) EXPECT_EQ(h.read_word(a), 0u) << std::hex << a;
}

TEST_F(LibsysImage, MainsResultGoesToExit) {
    h.set_reg(2, 0x2A);  // as main returns it
    h.set_reg(29, 0x7FFF0000u);
    h.cpu().set_pc(sym("_terminate"));
    ASSERT_TRUE(h.run_to_symbol("exit")) << h.last_run().describe();
    EXPECT_EQ(h.reg(4), 0x2Au);
    // This run goes on from the stop at exit, so the value is followed through exit into the first
    // argument of _exit.
    ASSERT_TRUE(h.run_to_symbol("_exit")) << h.last_run().describe();
    EXPECT_EQ(h.reg(4), 0x2Au);
}

TEST_F(LibsysImage, InterruptsAndUserModeBitAreOnInMain) {
    EXPECT_EQ(h.reg(28), sym("_gp"));
    uint32_t status = h.cpu().cp0(12);
    EXPECT_EQ(status & (kStatusIEc | kStatusKUc), kStatusIEc | kStatusKUc);
    // Bits 8 to 15 of Status mask the interrupt lines: with them clear, IEc alone lets no
    // interrupt through.
    EXPECT_EQ(status & 0xFF00u, 0u);  // no line unmasked by start-up
}

class GarbageRam : public LibsysImage {
protected:
    // Static because it is called to build the base class's argument, before this object's own
    // members exist.
    static BoardConfig config() {
        BoardConfig c = test::checked_config();
        c.ram_fill = RamFill::random(0x5EED);
        return c;
    }
    GarbageRam() : LibsysImage(config()) {}
    // The loader copies only what the image file holds: the zero-initialised
    // data still holds the RAM's garbage when the image is entered.
    void before_boot() override {
        // Has to be counted here: once start-up has run, the test could not tell clearing from RAM
        // that was blank to begin with.
        std::vector<uint8_t> bss = h.read_bytes(sym("_fbss"), sym("_end") - sym("_fbss"));
        zero_bytes_at_entry = static_cast<size_t>(std::count(bss.begin(), bss.end(), 0));
        bss_bytes = bss.size();
    }
    size_t zero_bytes_at_entry = 0, bss_bytes = 0;
};

TEST_F(GarbageRam, ZeroInitialisedDataIsZeroInMain) {
    ASSERT_GT(bss_bytes, 256u);
    // Evenly random bytes are zero about once in 256, so a limit of one in 16 leaves wide room
    // while still ruling out blank RAM.
    EXPECT_LT(zero_bytes_at_entry, bss_bytes / 16);  // garbage, not zeros, before start-up
    std::vector<uint8_t> bss = h.read_bytes(sym("g_bss_probe"), 256);
    for (size_t i = 0; i < bss.size(); ++i) ASSERT_EQ(bss[i], 0) << "byte " << i;
}

TEST_F(GarbageRam, VectorAreaPastTheStubIsZeroFromTheImage) {
    for (uint32_t a = 0x40000090u; a < 0x400000C0u; a += 4) EXPECT_EQ(h.read_word(a), 0u) << std::hex << a;
}

// A fast line, so everything sent before boot is waiting when start-up
// drains the console.
class InputBeforeBoot : public LibsysImage {
protected:
    static BoardConfig config() {
        BoardConfig c = test::checked_config();
        c.uart_baud = 25'000'000;
        return c;
    }
    InputBeforeBoot() : LibsysImage(config()) {}
    void before_boot() override {
        h.send("early");
        h.enable_access_log(true);
    }
};

TEST_F(InputBeforeBoot, InputWaitingAtStartUpIsDiscardedLaterInputIsNot) {
    h.enable_access_log(false);
    h.send("z");
    // Had "early" survived the boot, its 'e' would come back first.
    EXPECT_EQ(static_cast<int32_t>(call("readchar", {0})), 'z');
    EXPECT_EQ(h.take_output(), "");  // readchar does not echo
}

TEST_F(InputBeforeBoot, LibsysInitTouchesTheDevicesInOrder) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::vector<size_t> write_index;
    size_t first_uart_access = 0;
    size_t data_reads = 0;
    const auto& log = h.access_log();
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_FALSE(log[i].error) << std::hex << log[i].addr;
        // Dropping the low eight bits matches the 256 bytes from 0xA0010000, so 0xA0010004 counts
        // as the console too.
        bool uart0 = (log[i].addr & ~0xFFu) == 0xA0010000u;
        if (uart0 && first_uart_access == 0) first_uart_access = i;
        if (log[i].write && !uart0) {
            writes.emplace_back(log[i].addr, log[i].value);
            write_index.push_back(i);
        }
        if (!log[i].write && log[i].addr == 0xA0010000u) ++data_reads;
    }
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0xA0030000u, 0x11u},  // clear screen: the control word as read, with bit 4
        {0xA0030008u, 0u},  // cursor column
        {0xA003000Cu, 0u},  // cursor row
        {0xA0000018u, 0u},  // timer stopped
        {0xA0030000u, 0u},  // display control bits off
    };
    EXPECT_EQ(writes, expected);
    // Must stop the test on a mismatch, because back() below is undefined on an empty vector.
    ASSERT_EQ(write_index.size(), expected.size());
    // The console drain comes last and takes each of the five waiting bytes.
    EXPECT_GT(first_uart_access, write_index.back());
    EXPECT_EQ(data_reads, 5u);
}

}  // namespace
}  // namespace boardsim::libsys_test
