#include "libsys_image.h"

namespace boardsim::libsys_test {
namespace {

constexpr uint32_t kCauseBD = 0x80000000u;
constexpr uint32_t kFrameWords = 38;

// The fatal report as the console shows it, from the saved frame.
// `insn` is the text after "Instruction at exception address : ".
std::string fatal_report(const std::vector<uint32_t>& f, const std::string& name, uint32_t pc,
                         const std::string& insn) {
    static const char* kNames[32] = {"ze", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                     "t3", "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                     "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string s = "\r\n";
    s += " Status : " + hex8(f[0]) + "   ";
    s += "  Cause : " + hex8(f[1]) + "   ";
    s += "    EPC : " + hex8(f[2]) + "   ";
    s += "BadAddr : " + hex8(f[3]) + "   ";
    s += "\r\n";
    s += "   MDLO : " + hex8(f[36]) + "   ";
    s += "   MDHI : " + hex8(f[37]) + "   ";
    s += "\r\nRegisters:\r\n";
    for (unsigned n = 0; n < 32; ++n) {
        char label[16];
        std::snprintf(label, sizeof label, "%2u (%s) : ", n, kNames[n]);
        s += label + hex8(f[4 + n]) + "   ";
        if (n % 4 == 3) s += "\r\n";
    }
    s += "\r\n";
    s += "Unhandled exception <" + name + "> at PC : " + hex8(pc) + "\r\n";
    s += "Instruction at exception address : " + insn + "\r\n";
    s += "Terminate.\r\n";
    return s;
}

struct FatalCase {
    const char* probe;
    uint32_t arg;
    const char* name;
    unsigned code;
    const char* faulting;  // the instruction that raised it, or the branch before it;
                           // null: the fetch from the address in arg faulted
    bool in_delay_slot;
    uint32_t sp;  // of the faulting code; the frame goes 32 KiB below, down to 8 bytes
};

// The instruction word cannot be read where its fetch was the fault.
constexpr char kUnreadable[] = "cannot be read";

// What the faulting code holds in the registers the probe leaves alone.
constexpr uint32_t fault_pattern(unsigned n) { return 0x5A000000u | (n << 8) | n; }
constexpr uint32_t kFaultHi = 0x68686868u, kFaultLo = 0x6C6C6C6Cu;
constexpr uint32_t kUntouchedFill = 0xDEADBEEFu;

class FatalReport : public LibsysImage, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalReport, ShowsTheFrameByteForByteAndStopsWithTheCode) {
    const FatalCase& c = GetParam();
    const uint32_t frame_at = (c.sp - 0x8000u) & ~7u;
    // gp stays _gp (the handlers run with it); a0, a1, sp and ra are set by enter.
    for (unsigned n = 1; n < 32; ++n)
        if (n != 4 && n != 5 && n < 26) h.set_reg(n, fault_pattern(n));
    h.set_reg(30, fault_pattern(30));
    h.cpu().set_hi(kFaultHi);
    h.cpu().set_lo(kFaultLo);
    // The entry writes the frame and nothing between its end and 64 bytes above sp.
    const uint32_t untouched_from = frame_at + 4 * kFrameWords, untouched_to = (c.sp & ~3u) + 64;
    for (uint32_t a = untouched_from; a < untouched_to; a += 4) h.write_word(a, kUntouchedFill);

    ASSERT_TRUE(enter(c.probe, {c.arg, 0xA1A1A1A1u}, c.sp, "_xcpt_deliver")) << h.last_run().describe();
    uint32_t frame = h.reg(4);
    EXPECT_EQ(frame, frame_at);
    std::vector<uint32_t> f;
    for (uint32_t i = 0; i < kFrameWords; ++i) f.push_back(h.read_word(frame + 4 * i));
    uint32_t overwritten = 0;
    for (uint32_t a = untouched_from; a < untouched_to; a += 4) overwritten += h.read_word(a) != kUntouchedFill;
    EXPECT_EQ(overwritten, 0u);

    ASSERT_TRUE(h.run_to_symbol("_exit")) << h.last_run().describe();
    EXPECT_EQ(h.reg(4), c.code);  // _exit's status

    // In a delay slot EPC names the branch and the report the instruction after it.
    uint32_t epc = c.faulting ? sym(c.faulting) : c.arg;
    uint32_t pc = c.in_delay_slot ? epc + 4 : epc;
    EXPECT_EQ((f[1] >> 2) & 0x1F, c.code);
    EXPECT_EQ((f[1] & kCauseBD) != 0, c.in_delay_slot);
    EXPECT_EQ(f[2], epc);
    EXPECT_EQ(f[0] & 3u, 0u);  // IEc and KUc cleared by the exception
    for (unsigned n = 0; n < 32; ++n) {
        uint32_t expected = fault_pattern(n);
        if (n == 0 || n == 26 || n == 27) expected = 0;
        if (n == 4) expected = c.arg;
        if (n == 5) expected = 0xA1A1A1A1u;
        if (n == 28) expected = sym("_gp");
        if (n == 29) expected = c.sp;
        if (n == 31) expected = sym(c.faulting ? "libsys_test_idle" : "fault_call_return");
        EXPECT_EQ(f[4 + n], expected) << "reg[" << n << "]";
    }
    EXPECT_EQ(f[36], kFaultLo) << "mdlo";
    EXPECT_EQ(f[37], kFaultHi) << "mdhi";
    if (c.code == 4) {
        EXPECT_EQ(f[3], c.arg);
    }

    std::string insn = c.faulting ? hex8(h.read_word(pc)) : kUnreadable;
    EXPECT_EQ(h.take_output(), fatal_report(f, c.name, pc, insn));
    EXPECT_EQ(h.run_to_halt(1'000'000).why, StopWhy::Halted);  // _exit loops with interrupts off
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FatalReport,
    ::testing::Values(FatalCase{"fault_load", 0x40100002u, "AdEL", 4, "fault_load_insn", false, 0x7FFF0000u},
                      FatalCase{"fault_break", 0, "Bp", 9, "fault_break_insn", false, 0x7FFF0004u},
                      FatalCase{"fault_delay_slot", 0x40100001u, "AdEL", 4, "fault_delay_slot_branch", true,
                                0x7FFEFFFBu},
                      // A call through a null pointer: the fetch is a bus error.
                      FatalCase{"fault_call", 0, "IBE", 6, nullptr, false, 0x7FFF0000u},
                      // A jump to an address that is not word-aligned: BadVAddr is the pc.
                      FatalCase{"fault_call", 0x40100002u, "AdEL", 4, nullptr, false, 0x7FFF0000u}),
    [](const auto& info) {
        return std::string(info.param.probe) + (info.param.faulting ? "" : "_" + std::string(info.param.name));
    });

// The delay-slot case names the load after the branch.
TEST_F(LibsysImage, DelaySlotReportNamesTheInstructionAfterTheBranch) {
    ASSERT_TRUE(enter("fault_delay_slot", {0x40100001u}, 0x7FFF0000u, "_exit"));
    std::string out = h.take_output();
    uint32_t branch = sym("fault_delay_slot_branch");
    EXPECT_NE(out.find("    EPC : " + hex8(branch)), std::string::npos);
    EXPECT_NE(out.find("> at PC : " + hex8(branch + 4) + "\r\n"), std::string::npos);
    EXPECT_NE(out.find("Instruction at exception address : 8C820000\r\n"), std::string::npos);  // lw v0,0(a0)
}

TEST_F(LibsysImage, HandlerResultDecidesWhetherTheExceptionWasTaken) {
    for (int32_t result : {0, 1, -1, -5, 0x7FFFFFFF}) {
        call("xcpt_probe_break_with_result", {static_cast<uint32_t>(result)});
        EXPECT_EQ(h.take_output(), "") << result;
    }
    ASSERT_TRUE(enter("xcpt_probe_break_with_result", {0x80000000u}, 0x7FFF0000u, "_exit"));
    EXPECT_EQ(h.reg(4), 9u);
    std::string out = h.take_output();
    EXPECT_NE(out.find("Unhandled exception <Bp> at PC : "), std::string::npos) << out;
}

// The report goes out unbuffered; what stdout still held follows when _exit
// flushes it.
TEST_F(LibsysImage, FatalReportComesBeforeBufferedStdout) {
    ASSERT_TRUE(enter("xcpt_probe_break_with_pending_stdout", {}, 0x7FFF0000u, "_exit"));
    EXPECT_EQ(h.reg(4), 9u);
    h.run_to_halt(2'000'000);
    std::string out = h.take_output();
    EXPECT_EQ(out.rfind("\r\n Status : ", 0), 0u) << out;
    const std::string tail = "Terminate.\r\nleft in stdout";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(LibsysImage, RegisteringCodeZeroOrPastThirtyOneChangesNothing) {
    uint32_t table = sym("g_xcpt_handler");
    std::vector<uint8_t> before = h.read_bytes(table - 16, 32 * 4 + 32);
    call("xcpt_register", {0, sym("libsys_test_idle")});
    call("xcpt_register", {32, sym("libsys_test_idle")});
    call("xcpt_register", {0xFFFFFFFFu, sym("libsys_test_idle")});
    EXPECT_EQ(h.read_bytes(table - 16, 32 * 4 + 32), before);
    call("xcpt_register", {8, 0});
    ASSERT_TRUE(enter("do_syscall", {1, 42}, 0x7FFF0000u, "_exit"));
    EXPECT_EQ(h.reg(4), 8u);
    std::string out = h.take_output();
    EXPECT_NE(out.find("Unhandled exception <Sys> at PC : " + hex8(sym("do_syscall_insn"))), std::string::npos) << out;
}

TEST_F(LibsysImage, CodeNamesTableMatchesTheCauseCodes) {
    const char* expected[32] = {"Int",     "Mod",     "TLBL",    "TLBS",    "AdEL",    "AdES",    "IBE",      "DBE",
                                "Sys",     "Bp",      "RI",      "CpU",     "Ov",      "Tr",      "NCD/VCEI", "MC/FPE",
                                "Res(16)", "Res(17)", "Res(18)", "Res(19)", "Res(20)", "Res(21)", "Res(22)",  "WATCH",
                                "Res(24)", "Res(25)", "Res(26)", "Res(27)", "Res(28)", "Res(29)", "Res(30)",  "VCED"};
    uint32_t table = sym("_xcpt_code_str");
    for (uint32_t code = 0; code < 32; ++code)
        EXPECT_EQ(h.read_cstring(h.read_word(table + 4 * code)), expected[code]) << code;
}

}  // namespace
}  // namespace boardsim::libsys_test
