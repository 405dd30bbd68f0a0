// The hazard checker: reads in a load delay slot and HI/LO writes too soon
// after mfhi/mflo, each caught at the right pc; legal look-alikes pass.
#include "cpu_fixture.h"
#include "dev/uart.h"

namespace boardsim {
namespace {

using namespace enc;

// One row of the table. The program starts at kCode, so a hazard_at of 2 stands for pc kCode + 8.
// A flagged row must hold exactly one hazard, because the Warn test expects a single report from
// it.
struct HazardCase {
    const char* name;
    std::vector<uint32_t> code;
    int hazard_at;  // index of the offending instruction, -1 for none
};

// The instruction executed right after a load or mfc0 must not read its result; overwriting it is
// legal, and so is an lwl/lwr pair merging into one register, unless that register is also the
// base. HI and LO must not be written in the two instructions after mfhi or mflo: divu after one
// nop is caught, mult after two passes. Execution order counts, not layout: b(2) at index 0 runs
// its slot at 1 and goes on at 0 + 1 + 2 = 3, so the addu there follows the load.
const HazardCase kHazardCases[] = {
    {"alu reads the loaded register", {lw(t0, 0, s0), addu(t1, t0, zero)}, 1},
    {"alu reads it as second operand", {lbu(t0, 0, s0), subu(t1, t2, t0)}, 1},
    {"store writes the loaded register", {lw(t0, 0, s0), sw(t0, 4, s0)}, 1},
    {"load uses it as base", {lw(t0, 0, s0), lw(t1, 0, t0)}, 1},
    {"branch compares it", {lh(t0, 0, s0), beq(t0, zero, 1), nop()}, 1},
    {"jr jumps through it", {lw(t0, 0, s0), jr(t0), nop()}, 1},
    {"mtc0 moves it", {lw(t0, 0, s0), mtc0(t0, 31)}, 1},
    {"mfc0 result read at once", {mfc0(t0, 12), or_(t1, t0, zero)}, 1},
    {"lw then lwr of the same register", {lw(t0, 0, s0), lwr(t0, 3, s0)}, 1},
    {"lwl then lwr, base is the loaded register", {lwl(s0, 0, s0), lwr(s0, 3, s0)}, 1},
    {"mult right after mfhi", {mfhi(t0), mult(t1, t2)}, 1},
    {"divu one after mflo", {mflo(t0), nop(), divu(t1, t2)}, 2},
    {"mtlo right after mflo", {mflo(t0), mtlo(t1)}, 1},
    {"mthi one after mfhi", {mfhi(t0), nop(), mthi(t1)}, 2},
    {"load in a branch slot, read at the target", {b(2), lw(t0, 0, s0), nop(), addu(t1, t0, zero)}, 3},
    // Look-alikes that are legal.
    {"a nop in between", {lw(t0, 0, s0), nop(), addu(t1, t0, zero)}, -1},
    {"slot reads other registers", {lw(t0, 0, s0), addu(t1, t2, t3)}, -1},
    {"slot overwrites the register", {lw(t0, 0, s0), addiu(t0, zero, 1)}, -1},
    {"lwl/lwr pair", {lwl(t0, 0, s0), lwr(t0, 3, s0), nop()}, -1},
    {"lwr/lwl pair", {lwr(t0, 3, s0), lwl(t0, 0, s0), nop()}, -1},
    {"load into $zero", {lw(zero, 0, s0), addu(t1, zero, zero)}, -1},
    {"mult two after mfhi", {mfhi(t0), nop(), nop(), mult(t1, t2)}, -1},
    {"mfhi after mult", {mult(t1, t2), mfhi(t0), mflo(t3)}, -1},
    {"alu right after mflo", {mflo(t0), addu(t1, t0, t0)}, -1},
};

class HazardTest : public CpuFixture, public ::testing::WithParamInterface<HazardCase> {
protected:
    void prepare() {
        // Both words hold kData itself, so a loaded value is an aligned RAM address for the rows
        // that use it as a base or jump target.
        place(kData, {kData, kData});
        load_program(GetParam().code);
        cpu.set_gpr(s0, kData);
    }
};

// Both last_hazard().pc and pc() must be the offender's own address, which shows that it was
// caught before executing. Legal rows must also reach program_end_, since Halted alone does not
// tell where the run ended.
TEST_P(HazardTest, ErrorModeStopsAtTheOffender) {
    const HazardCase& c = GetParam();
    prepare();
    cpu.set_hazard_mode(HazardMode::Error);
    StopReason r = run();
    if (c.hazard_at < 0) {
        EXPECT_EQ(r, StopReason::Halted) << c.name;
        EXPECT_EQ(cpu.pc(), program_end_) << c.name;
    } else {
        const uint32_t at = kCode + 4u * uint32_t(c.hazard_at);
        EXPECT_EQ(r, StopReason::Hazard) << c.name;
        EXPECT_EQ(cpu.last_hazard().pc, at) << c.name;
        EXPECT_EQ(cpu.pc(), at) << c.name << ": stopped before it ran";
    }
}

TEST_P(HazardTest, WarnModeReportsAndRunsOn) {
    const HazardCase& c = GetParam();
    prepare();
    std::vector<uint32_t> reported;
    cpu.set_hazard_mode(HazardMode::Warn);
    cpu.set_hazard_handler([&](const Hazard& h) { reported.push_back(h.pc); });
    EXPECT_EQ(run(), StopReason::Halted) << c.name;
    // The end pc is checked for legal rows only; a flagged one may finish elsewhere, as the jr row
    // does by jumping through t0.
    if (c.hazard_at < 0) {
        EXPECT_EQ(cpu.pc(), program_end_) << c.name;
        EXPECT_TRUE(reported.empty()) << c.name;
    } else {
        // This has to be an ASSERT, since reported[0] does not exist in an empty vector. A size of
        // one also shows that running on adds no second report.
        ASSERT_EQ(reported.size(), 1u) << c.name;
        EXPECT_EQ(reported[0], kCode + 4u * uint32_t(c.hazard_at)) << c.name;
    }
}

// No mode is set here, so the test depends on Off being the mode a Cpu starts in.
TEST_P(HazardTest, OffModeRunsSilently) {
    prepare();
    bool called = false;
    cpu.set_hazard_handler([&](const Hazard&) { called = true; });
    EXPECT_EQ(run(), StopReason::Halted);
    EXPECT_FALSE(called);
}

INSTANTIATE_TEST_SUITE_P(Table, HazardTest, ::testing::ValuesIn(kHazardCases));

TEST(HazardMessage, NamesTheRegisterAndTheLoad) {
    Scheduler sched;
    IrqLines irq;
    Bus bus(sched);
    Cpu cpu(bus, sched, irq);
    bus.poke_word(0x40000100, enc::lw(enc::v0, 0, enc::a0));
    bus.poke_word(0x40000104, enc::addu(enc::v1, enc::v0, enc::v0));
    cpu.reset(0x40000100);
    // This must follow reset, which clears the registers.
    cpu.set_gpr(enc::a0, 0x40000200);
    cpu.set_hazard_mode(HazardMode::Error);
    ASSERT_EQ(cpu.run(100), StopReason::Hazard);
    // The address is that of the load, not of the addu at 0x40000104 where the run stopped, and
    // $v0 is named once although the addu reads it twice.
    EXPECT_EQ(cpu.last_hazard().message, "reads $v0 in the load delay slot of 0x40000100");
}

// A load from a device register names the register.
TEST(HazardMessage, NamesTheDeviceRegisterALoadRead) {
    Scheduler sched;
    IrqLines irq;
    Bus bus(sched);
    Cpu cpu(bus, sched, irq);
    Uart uart("uart0", sched, 100);
    bus.map(0xA0010000u, Uart::kWindowSize, uart);
    bus.poke_word(0x40000100, enc::lw(enc::v0, Uart::kStatus, enc::a0));
    bus.poke_word(0x40000104, enc::andi(enc::v1, enc::v0, Uart::kTxBusy));
    cpu.reset(0x40000100);
    cpu.set_gpr(enc::a0, 0xA0010000u);
    cpu.set_hazard_mode(HazardMode::Error);
    ASSERT_EQ(cpu.run(100), StopReason::Hazard);
    EXPECT_EQ(cpu.last_hazard().message, "reads $v0 in the load delay slot of 0x40000100 (a load from uart0.status)");
}

}  // namespace
}  // namespace boardsim
