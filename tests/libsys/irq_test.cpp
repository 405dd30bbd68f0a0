/*
 * Checks how interrupts are saved, dispatched and returned from on the simulated MIPS board. Probe
 * routines in the target image set up a situation and leave their findings in global variables or
 * the return value, which the tests read back by symbol after the call. The saved frame links the
 * parts: exception entry fills it, the dispatcher picks lines from its Status and Cause words, and
 * the return path reloads the registers from it. Exception counters run on between calls, so tests
 * compare differences.
 */
#include "libsys_image.h"

namespace boardsim::libsys_test {
namespace {

constexpr uint32_t im(unsigned line) { return 0x100u << line; }

class Interrupts : public LibsysImage {
protected:
    // Returns the logged lines in the order they were served, so comparing the vector checks order
    // and repeats as well as membership.
    std::vector<uint32_t> irq_log() {
        std::vector<uint32_t> lines;
        uint32_t n = h.read_word(sym("g_irq_log_len"));
        for (uint32_t i = 0; i < n; ++i) lines.push_back(h.read_word(sym("g_irq_log") + 4 * i));
        return lines;
    }
};

// The register number appears twice in the value, so a swapped or shifted slot shows up: register
// 17 holds 0xC0DE1111.
constexpr uint32_t spin_pattern(unsigned n) { return 0xC0DE0000u | (n << 8) | n; }
constexpr uint32_t kSpinHi = 0x48484848u, kSpinLo = 0x4C4C4C4Cu;
// Register 0 is hardwired to zero, 26 and 27 are reserved for exception code by MIPS convention,
// and 29 is compared with the stack pointer the probe recorded.
constexpr bool restored_from_frame(unsigned n) { return n != 0 && n != 26 && n != 27 && n != 29; }

TEST_F(Interrupts, FrameHoldsEveryRegisterAndHiLoOfTheInterruptedCode) {
    call("irq_probe_registers", {3000, 0});
    uint32_t sp = h.read_word(sym("g_spin_sp"));
    std::vector<uint32_t> f;
    // The 38 words are Status, Cause, EPC and one word not checked here, then registers 0 to 31
    // from index 4, LO at 36 and HI at 37.
    for (uint32_t i = 0; i < 38; ++i) f.push_back(h.read_word(sym("g_first_frame") + 4 * i));
    EXPECT_EQ(f[2], sym("irq_spin_loop"));
    EXPECT_EQ((f[1] >> 2) & 0x1Fu, 0u);  // Int
    EXPECT_NE(f[1] & im(7), 0u);  // the timer's line pending
    EXPECT_EQ(f[0] & (kStatusIEc | kStatusKUc), 0u);
    // Exception entry shifts the current mode and enable bits up by two and clears the lowest
    // pair, so the low four bits read binary 1100 here.
    EXPECT_EQ((f[0] >> 2) & 0x3u, kStatusIEc | kStatusKUc);  // the interrupted code's pair, pushed
    for (unsigned n = 0; n < 32; ++n) {
        uint32_t expected = restored_from_frame(n) ? spin_pattern(n) : 0u;
        if (n == 29) expected = sp;
        EXPECT_EQ(f[4 + n], expected) << "reg[" << n << "]";
    }
    EXPECT_EQ(f[36], kSpinLo) << "mdlo";
    EXPECT_EQ(f[37], kSpinHi) << "mdhi";
}

// Untouched, the frame gives the interrupted code back every register; a
// handler that rewrites the frame hands the code exactly those values.
TEST_F(Interrupts, InterruptedCodeResumesWithTheRegistersOfTheFrame) {
    for (uint32_t rewrite : {0u, 1u}) {
        uint64_t before = h.cpu().exceptions(0);
        call("irq_probe_registers", {3000, rewrite});
        EXPECT_EQ(h.cpu().exceptions(0) - before, 2u);  // two timer interrupts hit the spin loop
        EXPECT_EQ(h.read_word(sym("g_frame_count")), 2u);

        // With rewrite 1 the code must resume with complemented values: register 8 goes from
        // 0xC0DE0808 to 0x3F21F7F7. The stack pointer is expected unchanged in both rounds.
        const uint32_t flip = rewrite ? 0xFFFFFFFFu : 0u;
        uint32_t after = sym("g_regs_after");
        for (unsigned n = 1; n < 32; ++n) {
            if (!restored_from_frame(n)) continue;
            EXPECT_EQ(h.read_word(after + 4 * n), spin_pattern(n) ^ flip) << "register " << n << " rewrite " << rewrite;
        }
        EXPECT_EQ(h.read_word(after + 4 * 29), h.read_word(sym("g_spin_sp")));
        // This array holds HI before LO, the reverse of their order in the frame.
        EXPECT_EQ(h.read_word(after + 4 * 32), kSpinHi ^ flip) << "HI";
        EXPECT_EQ(h.read_word(after + 4 * 33), kSpinLo ^ flip) << "LO";
    }
}

TEST_F(Interrupts, TwoInterruptsWithTheSameStackUseTheSameFrame) {
    call("irq_probe_registers", {3000, 0});
    uint32_t sp = h.read_word(sym("g_spin_sp"));
    uint32_t frames = sym("g_frames"), frame_sp = sym("g_frame_sp");
    for (uint32_t i = 0; i < 2; ++i) {
        // The frame lies 32 KiB below the interrupted stack pointer, rounded down to 8 bytes. It
        // depends on that pointer alone, so the second interrupt lands on the first one's address.
        EXPECT_EQ(h.read_word(frames + 4 * i), (sp - 0x8000u) & ~7u) << i;
        EXPECT_EQ(h.read_word(frame_sp + 4 * i), sp) << i;
    }
}

TEST_F(Interrupts, MaskChangeLastsOnlyWhenMadeInTheFrame) {
    uint32_t in_frame = call("irq_probe_mask_line1", {1});
    EXPECT_EQ(in_frame & im(1), 0u);
    EXPECT_EQ(h.read_word(sym("g_live_status_in_handler")) & im(1), im(1));

    uint32_t live = call("irq_probe_mask_line1", {0});
    EXPECT_EQ(live & im(1), im(1));  // the return wrote sr back over the live change
    EXPECT_EQ(h.read_word(sym("g_live_status_in_handler")) & im(1), 0u);
    EXPECT_EQ(live & (kStatusIEc | kStatusKUc), kStatusIEc | kStatusKUc);
}

TEST_F(Interrupts, SystemCallInsideAHandlerNestsAndReturns) {
    call("irq_probe_nested_syscall");
    EXPECT_EQ(h.take_output(), "nested after\r\n");
}

TEST_F(Interrupts, PendingSoftwareLinesAreServedInOneExceptionInLineOrder) {
    uint64_t before = h.cpu().exceptions(0);
    EXPECT_EQ(call("irq_probe_two_soft_lines"), 2u);
    EXPECT_EQ(h.cpu().exceptions(0) - before, 1u);
    EXPECT_EQ(irq_log(), (std::vector<uint32_t>{0, 1}));
}

TEST_F(Interrupts, DeviceLinesFiveAndSevenAreServedInOneExceptionFiveFirst) {
    // Raised in the opposite order to the one expected in the log, so the result shows that line
    // number decides, not arrival.
    h.board().irq().raise(7);
    h.board().irq().raise(5);
    uint64_t before = h.cpu().exceptions(0);
    EXPECT_EQ(call("irq_probe_device_lines"), 2u);
    EXPECT_EQ(h.cpu().exceptions(0) - before, 1u);
    EXPECT_EQ(irq_log(), (std::vector<uint32_t>{5, 7}));
}

TEST_F(Interrupts, RaisedLineThatStaysMaskedIsNotServed) {
    h.board().irq().raise(6);
    uint64_t before = h.cpu().exceptions(0);
    EXPECT_EQ(call("irq_probe_device_lines"), 0u);
    EXPECT_EQ(h.cpu().exceptions(0) - before, 0u);
}

struct DispatchCase {
    const char* what;
    uint32_t sr, cr;
    std::vector<uint32_t> served;
};

TEST_F(Interrupts, DispatcherServesPendingUnmaskedLinesFromTheFrame) {
    const DispatchCase cases[] = {
        {"lines 5 and 7", im(5) | im(7), im(5) | im(7), {5, 7}},
        {"7 pending but masked", im(5), im(5) | im(7), {5}},
        {"masked and pending differ", im(2) | im(6), im(3) | im(6), {6}},
        {"nothing pending", 0xFF00u, 0, {}},
        {"all eight", 0xFF01u, 0xFF00u, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"bits outside the lines", 0xFFFF00FFu, 0xFFFF00FFu, {}},
    };
    uint32_t frame = sym("g_scratch");
    for (const DispatchCase& c : cases) {
        // The log is compared whole, so it must hold nothing from the previous case: the second
        // case expects just 5 after the first one logged 5 and 7.
        call("irq_probe_register_loggers");
        h.write_word(frame, c.sr);
        h.write_word(frame + 4, c.cr);
        EXPECT_EQ(call("_irq_dispatch", {frame}), 0u) << c.what;
        EXPECT_EQ(irq_log(), c.served) << c.what;
    }
    // A line without a handler is skipped.
    call("irq_probe_register_loggers");
    call("interrupt_register", {5, 0});
    h.write_word(frame, im(5) | im(7));
    h.write_word(frame + 4, im(5) | im(7));
    call("_irq_dispatch", {frame});
    EXPECT_EQ(irq_log(), (std::vector<uint32_t>{7}));
}

TEST_F(Interrupts, LineOperationsChangeOneBitAndIgnoreLinesPastSeven) {
    uint32_t status = h.cpu().cp0(12);
    EXPECT_EQ(call("irq_probe_status_after_enable", {7}), status | im(7));
    EXPECT_EQ(call("irq_probe_status_after_enable", {8}), status);
    EXPECT_EQ(call("irq_probe_status_after_enable", {0xFFFFFFFFu}), status);
    h.cpu().set_cp0(12, status | 0xFF00u);
    EXPECT_EQ(call("irq_probe_status_after_disable", {3}), (status | 0xFF00u) & ~im(3));
    EXPECT_EQ(call("irq_probe_status_after_disable", {8}), status | 0xFF00u);

    uint32_t table = sym("g_irq_handler");
    std::vector<uint8_t> before = h.read_bytes(table, 8 * 4 + 16);
    call("interrupt_register", {8, sym("libsys_test_idle")});
    call("interrupt_register", {100, sym("libsys_test_idle")});
    EXPECT_EQ(h.read_bytes(table, 8 * 4 + 16), before);
    call("interrupt_register", {7, sym("libsys_test_idle")});
    EXPECT_EQ(h.read_word(table + 4 * 7), sym("libsys_test_idle"));
}

TEST_F(Interrupts, SoftwareLinesAreSetAndClearedInCause) {
    h.cpu().set_cp0(12, h.cpu().cp0(12) & ~kStatusIEc);  // keep the raised line pending
    call("interrupt_set", {1});
    EXPECT_EQ(h.cpu().cp0(13) & 0xFF00u, im(1));
    call("interrupt_set", {9});
    EXPECT_EQ(h.cpu().cp0(13) & 0xFF00u, im(1));
    call("interrupt_clr", {1});
    EXPECT_EQ(h.cpu().cp0(13) & 0xFF00u, 0u);
}

}  // namespace
}  // namespace boardsim::libsys_test
