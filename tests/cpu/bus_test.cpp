// The bus: RAM fill on first touch, device windows and their timing, bus
// errors, and the access log.
#include <stdexcept>

#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

// A window of four registers. Offset 0 reads back what was written and
// notes the cycle of each access; a write to offset 4 raises line 7;
// offset 8 stops the CPU; offset 12 acknowledges nothing.
class ProbeDevice : public Device {
public:
    // Keeps references, so the scheduler and the lines must outlive the device. The CPU may be
    // null; a write to offset 8 then stops nothing.
    explicit ProbeDevice(Scheduler& s, IrqLines& l, Cpu* c = nullptr) : sched(s), lines(l), cpu(c) {}
    std::string_view name() const override { return "probe"; }
    bool read(uint32_t offset, unsigned size, uint32_t& value) override {
        // Noted before the offset is checked, so refused accesses leave an entry too.
        cycles.push_back(sched.now());
        if (offset >= 12) return false;
        // Any size other than 4 gets the low byte alone, so a halfword read loses its upper byte.
        value = offset == 0 ? (latch & (size == 4 ? 0xFFFFFFFFu : 0xFFu)) : 0;
        return true;
    }
    bool write(uint32_t offset, unsigned, uint32_t value) override {
        cycles.push_back(sched.now());
        if (offset == 0) latch = value;
        if (offset == 4) {
            // The line goes up before the cancel, so the deadline is recomputed with the interrupt
            // already pending. The other order would not exercise that case.
            lines.raise(7);
            if (to_cancel) sched.cancel(to_cancel);  // recomputes the deadline
        }
        if (offset == 8 && cpu) cpu->stop();
        return offset < 12;
    }
    Scheduler& sched;
    IrqLines& lines;
    Cpu* cpu;
    uint32_t latch = 0;
    // 0 means there is nothing to cancel.
    Scheduler::EventId to_cancel = 0;
    std::vector<Cycle> cycles;
};

// The low half is zero, so programs load the address with a single lui.
constexpr uint32_t kProbe = 0xA0000000u;

class BusTest : public CpuFixture {
protected:
    // The fixture's scheduler, lines and CPU are base members, built before the probe that refers
    // to them.
    ProbeDevice probe{sched, irq, &cpu};
    void SetUp() override { bus.map(kProbe, 16, probe); }
};

TEST_F(BusTest, DeviceSeesTheCycleOfTheAccess) {
    // At one cycle per instruction from cycle 0, the store is at cycle 4 and the load at cycle 5.
    load_program({lui(s0, 0xA000), nop(), nop(), ori(t0, zero, 0x55), sw(t0, 0, s0), lw(t1, 0, s0), nop()});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t1), 0x55u);
    ASSERT_EQ(probe.cycles.size(), 2u);
    EXPECT_EQ(probe.cycles[0], 4u) << "the fifth instruction";
    EXPECT_EQ(probe.cycles[1], 5u);
}

TEST_F(BusTest, AccessLogRecordsDeviceTrafficAndErrors) {
    bus.enable_access_log(true);
    // The last store goes to offset 12, which the probe refuses; the CPU turns that into a data
    // bus error. The access must still appear in the log, marked as an error.
    load_program({lui(s0, 0xA000), ori(t0, zero, 0xAB), sb(t0, 0, s0), lbu(t1, 0, s0), sw(t0, 12, s0)});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcDBE);
    const auto& log = bus.access_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].addr, kProbe);
    EXPECT_EQ(log[0].value, 0xABu);
    EXPECT_EQ(log[0].size, 1);
    EXPECT_TRUE(log[0].write);
    EXPECT_FALSE(log[0].error);
    EXPECT_EQ(log[0].cycle, 2u);
    EXPECT_FALSE(log[1].write);
    EXPECT_EQ(log[1].value, 0xABu);
    EXPECT_EQ(log[2].addr, kProbe + 12);
    EXPECT_TRUE(log[2].error);
    // EPC names the refused store, the fifth instruction.
    EXPECT_EQ(cpu.cp0(14), kCode + 16);
    bus.clear_access_log();
    EXPECT_TRUE(bus.access_log().empty());
}

TEST_F(BusTest, UnmappedAddressesAreBusErrors) {
    bus.enable_access_log(true);
    // Starts at 1 so that the 0 checked below can only come from the failed read.
    uint32_t v = 1;
    // The first address past the probe's 16 bytes. The two writes that follow fall below and just
    // above RAM, which runs from 0x40000000 to 0x7FFFFFFF.
    EXPECT_FALSE(bus.read(0xA0000010u, 4, v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(bus.write(0x00000000u, 4, 1));
    EXPECT_FALSE(bus.write(0x80000000u, 1, 1));
    ASSERT_EQ(bus.access_log().size(), 3u);
    for (const BusAccess& a : bus.access_log()) EXPECT_TRUE(a.error);
    // A block that is only partly in RAM fails as a whole: here the first two bytes lie below it,
    // and in the next call the last two lie beyond it.
    EXPECT_FALSE(bus.write_bytes(0x3FFFFFFEu, "abcd", 4));
    EXPECT_FALSE(bus.write_bytes(0x7FFFFFFEu, "abcd", 4));
}

TEST_F(BusTest, RamAccessesAreNotLogged) {
    bus.enable_access_log(true);
    ASSERT_EQ(run_program({lui(s0, 0x4000), sw(s0, 0x7000, s0), lw(t0, 0x7000, s0), nop()}), StopReason::Halted);
    EXPECT_TRUE(bus.access_log().empty());
}

TEST_F(BusTest, LineRaisedByAWriteInterruptsBeforeTheNextInstruction) {
    load_program({lui(s0, 0xA000), ori(t0, zero, 0x8001), mtc0(t0, 12), sw(zero, 4, s0), addiu(t1, zero, 1)});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcInt);
    EXPECT_EQ(cpu.cp0(14), kCode + 16);
    EXPECT_EQ(cpu.gpr(t1), 0u);
}

TEST_F(BusTest, LineRaisedWhileTheDeviceReschedulesStillInterruptsAtOnce) {
    // This event exists to be cancelled by the device's write. Cancelling recomputes the
    // scheduler's deadline, which must not delay the interrupt that the same write raised.
    probe.to_cancel = sched.schedule_at(500, [] {});
    load_program({lui(s0, 0xA000), ori(t0, zero, 0x8001), mtc0(t0, 12), sw(zero, 4, s0), addiu(t1, zero, 1)});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcInt);
    EXPECT_EQ(cpu.cp0(14), kCode + 16);
    EXPECT_EQ(cpu.gpr(t1), 0u);
}

TEST_F(BusTest, StopFromADeviceEndsTheRunAfterTheAccess) {
    load_program({lui(s0, 0xA000), sw(zero, 8, s0), addiu(t1, zero, 1)});
    EXPECT_EQ(cpu.run(1000), StopReason::Stopped);
    // The store itself completes, so the run ends with pc on the next instruction after two
    // cycles. The second run resumes there and halts normally, which shows that the stop request
    // does not carry over.
    EXPECT_EQ(cpu.pc(), kCode + 8);
    EXPECT_EQ(sched.now(), 2u);
    EXPECT_EQ(cpu.run(1000), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t1), 1u);
}

TEST_F(BusTest, OverlappingWindowsAreRefused) {
    ProbeDevice other{sched, irq};
    // Refused in turn: a window over the probe's upper half, one that starts in RAM and runs past
    // its end, and one whose base is not word-aligned. A window that begins exactly where the
    // probe ends is accepted.
    EXPECT_THROW(bus.map(kProbe + 8, 16, other), std::invalid_argument);
    EXPECT_THROW(bus.map(0x7FFFFF00u, 0x200, other), std::invalid_argument);
    EXPECT_THROW(bus.map(0xA0001002u, 4, other), std::invalid_argument);
    EXPECT_NO_THROW(bus.map(kProbe + 16, 16, other));
}

TEST_F(BusTest, RamIsBigEndianToTheHost) {
    bus.poke_word(kData, 0x11223344u);
    uint8_t bytes[4];
    ASSERT_TRUE(bus.read_bytes(kData, bytes, 4));
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[3], 0x44);
    uint32_t half = 0;
    // The halfword at offset 2 is the low half of the word, as big-endian order requires.
    ASSERT_TRUE(bus.read(kData + 2, 2, half));
    EXPECT_EQ(half, 0x3344u);
}

TEST(RamFill, DefaultIsZero) {
    Scheduler sched;
    Bus bus(sched);
    EXPECT_EQ(bus.peek_word(0x50000000u), 0u);
}

TEST(RamFill, PatternFillsNewPagesOnly) {
    Scheduler sched;
    Bus bus(sched);
    // This write touches the page and fixes its zero fill, so the neighbouring word stays 0 after
    // the pattern is set.
    bus.poke_word(0x40000000u, 1);
    bus.set_fill_pattern(0xDEADBEEFu);
    EXPECT_EQ(bus.peek_word(0x40000004u), 0u) << "touched before the pattern was set";
    EXPECT_EQ(bus.peek_word(0x60000000u), 0xDEADBEEFu);
    EXPECT_EQ(bus.peek_word(0x7FFFFFFCu), 0xDEADBEEFu);
}

TEST(RamFill, RandomFillDependsOnSeedNotOnTouchOrder) {
    // Each call builds a new bus, so no page is filled beforehand. Results are stored by address
    // index, not by visit order, which lets a forward and a reverse pass be compared directly.
    auto sample = [](uint64_t seed, bool reverse) {
        Scheduler sched;
        Bus bus(sched);
        bus.set_fill_random(seed);
        const uint32_t addrs[] = {0x40000000u, 0x40010000u, 0x7FFF0000u};
        std::vector<uint32_t> words(3);
        for (int i = 0; i < 3; ++i) {
            int k = reverse ? 2 - i : i;
            // The XOR mixes two words of one page. A fill that repeated a single word through a
            // page would give 0 for every page and seed, and the inequality checks below would
            // fail.
            words[k] = bus.peek_word(addrs[k]) ^ bus.peek_word(addrs[k] + 0x100);
        }
        return words;
    };
    EXPECT_EQ(sample(7, false), sample(7, true));
    EXPECT_NE(sample(7, false), sample(8, false));
    auto w = sample(7, false);
    EXPECT_NE(w[0], w[1]) << "pages differ";
}

}  // namespace
}  // namespace boardsim
