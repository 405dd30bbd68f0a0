/*
 * Runs small MIPS programs on a simulated board through Harness and checks where and why each run
 * stops. A program is either a list of encoded instruction words placed at kBase or a prebuilt ELF
 * image. A run returns a RunResult with the reason, and the tests then look at registers, RAM,
 * UART output, hazards or the access log. Each test builds its own Harness, but runs within a test
 * continue from where the last one stopped, so the order of calls and the exact cycle counts
 * matter.
 */
#include "harness/harness.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/mips_encode.h"

namespace boardsim {
namespace {

using namespace enc;

// The programs below jump to absolute addresses computed from kBase, so they work only when loaded
// there. Code at kBase has 0x100 bytes, or 64 instructions, before it would run into kData.
constexpr uint32_t kBase = 0x40000000u;
constexpr uint32_t kData = kBase + 0x100;
constexpr uint32_t kFunction = kBase + 0x200;
constexpr unsigned kCause = 13;

// The exception code sits in bits 2 to 6 of Cause, so a Cause of 0x1C gives 7.
uint32_t exc_code(uint32_t cause) { return (cause >> 2) & 0x1F; }

// Prints the NUL-terminated string at kData on the UART at `offset` from
// 0xA0010000, waiting for TX_BUSY before each byte, then halts.
std::vector<uint32_t> print_program(uint16_t uart_offset) {
    // Branch offsets count instructions from the delay slot: the beq at index 6 with offset 9 goes
    // to 7 + 9 = 16, and the bne at 11 with -4 goes back to 8. The nop after each load keeps the
    // loaded register from being read in the load delay slot. The pointer moves on in the delay
    // slot of the jump back to 4.
    return {
        // clang-format off
        lui(s0, 0xA001), ori(s0, s0, uart_offset), lui(s1, kData >> 16), ori(s1, s1, kData & 0xFFFF),
        /* 4 next: */ lbu(t0, 0, s1), nop(), beq(t0, zero, 9), nop(),
        /* 8 wait: */ lw(t1, 4, s0), nop(), andi(t1, t1, 0x01), bne(t1, zero, -4), nop(),
        sw(t0, 0, s0), j(kBase + 4 * 4), addiu(s1, s1, 1),
        /* 16 done: */ j(kBase + 16 * 4), nop(),
        // clang-format on
    };
}

// Echoes every byte UART 0 receives.
const std::vector<uint32_t> kEcho = {
    lui(s0, 0xA001),
    // clang-format off
    /* 1 poll: */ lw(t1, 4, s0), nop(), andi(t1, t1, 0x10), beq(t1, zero, -4), nop(),
    lw(t0, 0, s0), nop(),
    /* 8 wait: */ lw(t1, 4, s0), nop(), andi(t1, t1, 0x01), bne(t1, zero, -4), nop(),
    sw(t0, 0, s0), j(kBase + 1 * 4), nop(),
    // clang-format on
};

// t0 counts loop rounds: 1 instruction, then 3 per round.
const std::vector<uint32_t> kCounter = {
    // clang-format off
    addiu(t0, zero, 0), /* 1 loop: */ addiu(t0, t0, 1), j(kBase + 4), nop(),
    // clang-format on
};

// v0 = a0 + a1 + a2 + a3, through a stack frame; clobbers t0..t2 and Status.
const std::vector<uint32_t> kAdd4 = {
    mtc0(zero, 12),   addiu(sp, sp, -8), sw(a0, 0, sp),    sw(a1, 4, sp),          lw(t0, 0, sp), lw(t1, 4, sp),
    addu(v0, a2, a3), addu(v0, v0, t0),  addu(v0, v0, t1), addiu(t2, zero, 0x5A5), jr(ra),        addiu(sp, sp, 8),
};

// The extra byte copies the terminating NUL, which print_program needs to find its end.
void put_string(Harness& h, uint32_t addr, const std::string& s) { h.write_bytes(addr, s.c_str(), s.size() + 1); }

class UartOutput : public ::testing::TestWithParam<unsigned> {};

// The register blocks of the two UARTs lie 0x100 apart, so the parameter picks both the port the
// program writes to and the one the harness listens on.
TEST_P(UartOutput, RunsUntilTextThenHaltsWithBytesPacedByTheLine) {
    const unsigned uart = GetParam();
    Harness h;
    h.load_words(kBase, print_program(static_cast<uint16_t>(uart * 0x100)));
    put_string(h, kData, "hi there\n");

    // The run ends as soon as the last letter of the text is out, so the newline is still missing
    // from the output here.
    RunResult r = h.run_until_output("there", uart);
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(r.why, StopWhy::Text);
    EXPECT_EQ(h.output(uart), "hi there");

    r = h.run_to_halt();
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(r.why, StopWhy::Halted);
    EXPECT_EQ(r.pc, kBase + 16 * 4);
    EXPECT_EQ(h.output(uart), "hi there\n");
    EXPECT_EQ(h.output(1 - uart), "");
    // Each byte after the first waited a full byte time for the transmitter.
    EXPECT_GE(r.cycle, 8 * h.board().uart(uart).byte_cycles());
    // The program waits for the transmitter before each store, so no byte may be lost.
    EXPECT_EQ(h.board().uart(uart).tx_overruns(), 0u);

    // The firmware has halted, so this is answered from output already captured. expect() consumes
    // the text up to and including its match, and take_output() then returns the rest and leaves
    // nothing.
    EXPECT_EQ(h.expect("hi", uart), "hi");
    EXPECT_EQ(h.take_output(uart), " there\n");
    EXPECT_EQ(h.take_output(uart), "");
}

INSTANTIATE_TEST_SUITE_P(BothUarts, UartOutput, ::testing::Values(0u, 1u));

// The first expect() consumes "ping", which is why the second returns "pong\r" alone.
TEST(Harness, ConsoleInputSentBeforeBootAndLaterIsEchoed) {
    Harness h;
    h.load_words(kBase, kEcho);
    h.send("ping");
    EXPECT_EQ(h.expect("ping"), "ping");
    h.run_cycles(100'000);
    h.send("pong\r");
    EXPECT_EQ(h.expect("\r"), "pong\r");
    EXPECT_EQ(h.board().uart(0).tx_overruns(), 0u);
}

TEST(Harness, ExpectThrowsWithWhatItSawWhenTheTextDoesNotCome) {
    Harness h;
    h.load_words(kBase, kEcho);
    h.send("abc");
    try {
        // The third argument bounds the wait in cycles. kEcho loops forever, so without a bound
        // the missing text would never end the run.
        h.expect("xyz", 0, 200'000);
        FAIL() << "expect() returned";
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("cycle limit"), std::string::npos) << what;
        EXPECT_NE(what.find("\"abc\""), std::string::npos) << what;
    }
}

TEST(Harness, RunsByInstructionsPcAndCycles) {
    Harness h;
    h.load_words(kBase, kCounter);
    // One instruction clears t0 and each round takes three, so 31 instructions leave exactly 10
    // full rounds done.
    RunResult r = h.run_instructions(1 + 3 * 10);
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(h.reg(t0), 10u);
    EXPECT_EQ(r.instructions, 31u);

    // The run stops before the instruction at the target executes. The increment at kBase + 4 has
    // been done by then, so t0 is one higher.
    r = h.run_to_pc(kBase + 8);
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(h.pc(), kBase + 8);
    EXPECT_EQ(h.reg(t0), 11u);
    // Standing on the target, the run goes on to the next time it is reached.
    r = h.run_to_pc(kBase + 8);
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(h.reg(t0), 12u);

    Cycle before = h.now();
    // An instruction takes one cycle here, so 300 cycles are 100 rounds of three.
    r = h.run_cycles(300);
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(r.why, StopWhy::Cycles);
    EXPECT_EQ(h.now(), before + 300);
    EXPECT_EQ(h.reg(t0), 12u + 100u);

    // The loop never reaches this address. The limit counts from the start of this run, so the
    // clock ends 300 + 1000 cycles after before.
    r = h.run_to_pc(kBase + 0x40, 1000);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.why, StopWhy::Limit);
    EXPECT_EQ(h.now(), before + 1300);
}

TEST(Harness, HazardStopsTheRunWithTheReadingPc) {
    Harness h;
    // The addu reads t0 in the delay slot of the lw that loads it. It is the third instruction,
    // hence the hazard at kBase + 8.
    h.load_words(kBase, {lui(s0, kData >> 16), lw(t0, kData & 0xFFFF, s0), addu(t1, t0, t0), j(kBase + 12), nop()});
    RunResult r = h.run_to_halt(1000);
    EXPECT_FALSE(r);
    ASSERT_EQ(r.why, StopWhy::Hazard) << r.describe();
    EXPECT_EQ(r.pc, kBase + 8);
    EXPECT_FALSE(r.hazard.empty());
    EXPECT_NE(r.describe().find("0x40000008"), std::string::npos) << r.describe();
    ASSERT_EQ(h.hazards().size(), 1u);
    EXPECT_EQ(h.hazards()[0].pc, kBase + 8);
}

TEST(Harness, WarnModeRecordsTheHazardAndRunsOn) {
    Harness h;
    h.set_hazard_mode(HazardMode::Warn);
    // The same load-delay hazard as in the test above; here the run must still reach the jump to
    // itself at kBase + 12.
    h.load_words(kBase, {lui(s0, kData >> 16), lw(t0, kData & 0xFFFF, s0), addu(t1, t0, t0), j(kBase + 12), nop()});
    RunResult r = h.run_to_halt(1000);
    ASSERT_TRUE(r) << r;
    ASSERT_EQ(h.hazards().size(), 1u);
    EXPECT_EQ(h.hazards()[0].pc, kBase + 8);
}

TEST(Harness, CallReturnsV0AndRestoresTheCallersState) {
    Harness h;
    h.load_words(kFunction, kAdd4, kBase);
    h.load_words(kBase, kCounter);
    h.set_reg(t2, 0x1234);
    h.cpu().set_cp0(12, 0x0000FF01);  // all interrupts unmasked and enabled; none pending
    const uint32_t status_before = h.cpu().cp0(12);
    const uint32_t sp_before = h.reg(sp);

    // kAdd4 overwrites t2 and clears Status, so the checks after the call would fail if the
    // harness did not put them back. The sum 1 + 20 + 300 + 4000 shows that each argument arrived.
    // kAdd4 stores a0 at the bottom of its own 8-byte frame, which is where the value 1 is looked
    // for.
    RunResult r = h.call_address(kFunction, {1, 20, 300, 4000});
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(r.why, StopWhy::Returned);
    EXPECT_EQ(r.value, 4321u);
    EXPECT_EQ(h.reg(t2), 0x1234u);
    EXPECT_EQ(h.reg(sp), sp_before);
    EXPECT_EQ(h.cpu().cp0(12), status_before);
    EXPECT_EQ(h.pc(), kBase);
    // The frame went below the caller's stack, not over it.
    EXPECT_EQ(h.read_word(((sp_before - Harness::kCallFrame) & ~7u) - 8), 1u);

    // The program itself still runs from where it was.
    ASSERT_TRUE(h.run_instructions(4));
    // Four instructions clear t0, add one and finish the round, so 1 means the counter began at
    // its first instruction.
    EXPECT_EQ(h.reg(t0), 1u);
}

TEST(Harness, CallThatNeverReturnsHitsItsLimit) {
    Harness h;
    h.load_words(kBase, kCounter);
    // The entry point lies inside the endless loop, which has no return, so only the 5000-cycle
    // limit can end the call.
    RunResult r = h.call_address(kBase + 4, {}, 5000);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.why, StopWhy::Limit);
}

TEST(Harness, LedStoresAreKeptWithTheirCyclesAndInTheAccessLog) {
    Harness h;
    h.enable_access_log();
    h.load_words(kBase, {lui(s0, 0xA000), addiu(t0, zero, 5), sw(t0, 0, s0), addiu(t0, zero, 6), sw(t0, 0, s0),
                         j(kBase + 20), nop()});
    ASSERT_TRUE(h.run_to_halt(1000));
    const auto& history = h.board().leds().history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].value, 5u);
    EXPECT_EQ(history[1].value, 6u);
    // One instruction stands between the two stores, so they are two cycles apart.
    EXPECT_EQ(history[1].cycle - history[0].cycle, 2u);
    ASSERT_EQ(h.access_log().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(h.access_log()[i].addr, 0xA0000000u);
        EXPECT_TRUE(h.access_log()[i].write);
        EXPECT_EQ(h.access_log()[i].value, 5u + i);
        EXPECT_EQ(h.access_log()[i].cycle, history[i].cycle);
    }
    EXPECT_EQ(to_string(h.access_log()[1]),
              "write leds.leds = 0x00000006 at cycle " + std::to_string(history[1].cycle));
}

TEST(Harness, TimerRaisesLineSevenIntoCauseAfter200ms) {
    Harness h;
    h.load_words(kBase, {
                            // clang-format off
        lui(s0, 0xA000), sw(zero, 0x20, s0),                      // count = 0
        lui(t0, 0x0098), ori(t0, t0, 0x9680), sw(t0, 0x30, s0),   // period = 10,000,000
        addiu(t0, zero, 3), sw(t0, 0x18, s0),                     // run with interrupt (cycle 6)
        ori(t0, zero, 0x8001), mtc0(t0, 12),                      // IM7 | IEc
        /* 9 spin: */ j(kBase + 9 * 4), nop(),
    });
    // clang-format on
    RunResult r = h.run_to_pc(kExceptionVector, 20'000'000);
    ASSERT_TRUE(r) << r.describe();
    const uint32_t cause = h.cpu().cp0(kCause);
    EXPECT_EQ(exc_code(cause), uint32_t{kExcInt});
    EXPECT_NE(cause & 0x8000u, 0u);
    EXPECT_TRUE(h.board().timer().flag());
    EXPECT_GE(r.cycle, 6u + 10'000'000u);
    EXPECT_LE(r.cycle, 6u + 10'000'000u + 2u);
}

TEST(Harness, UnmappedDeviceAddressIsADataBusError) {
    Harness h;
    h.enable_access_log();
    h.load_words(kBase, {lui(s0, 0xA000), lw(t0, 0x10, s0), nop(), j(kBase + 12), nop()});
    // The load is the second instruction, so its failed access is logged at cycle 1. The run stops
    // on reaching the vector, where Cause still describes the bus error.
    RunResult r = h.run_to_pc(kExceptionVector, 1000);
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(exc_code(h.cpu().cp0(kCause)), uint32_t{kExcDBE});
    ASSERT_EQ(h.access_log().size(), 1u);
    EXPECT_TRUE(h.access_log()[0].error);
    EXPECT_EQ(h.access_log()[0].addr, 0xA0000010u);
    EXPECT_EQ(to_string(h.access_log()[0]), "bus error: read 0xa0000010 at cycle 1");
}

// Same image, same input, same board: the same run, cycle for cycle, even
// with garbage in RAM.
TEST(Harness, RunsAreDeterministic) {
    struct Outcome {
        Cycle cycle;
        std::string output;
        uint32_t garbage;
    };
    // Each call builds a fresh board with the same fill seed and sends the second input after the
    // same 30,000 cycles. output() still returns the whole text after expect() has consumed it,
    // and the word read at the end is one kEcho never writes.
    auto run_once = [] {
        BoardConfig c;
        c.hazards = HazardMode::Error;
        c.ram_fill = RamFill::random(99);
        Harness h(c);
        h.load_words(kBase, kEcho);
        h.send("determinism");
        h.run_cycles(30'000);
        h.send("!");
        h.expect("!");
        return Outcome{h.now(), h.output(), h.read_word(0x60000000)};
    };
    Outcome first = run_once(), second = run_once();
    EXPECT_EQ(first.cycle, second.cycle);
    EXPECT_EQ(first.output, "determinism!");
    EXPECT_EQ(second.output, first.output);
    EXPECT_EQ(first.garbage, second.garbage);
}

TEST(Harness, MemoryHelpers) {
    Harness h;
    h.write_word(kData, 0x41424344);
    EXPECT_EQ(h.read_word(kData), 0x41424344u);
    EXPECT_EQ(h.read_bytes(kData, 2), (std::vector<uint8_t>{0x41, 0x42}));  // big-endian
    // No NUL follows within the first three bytes, so the length cap ends the string.
    EXPECT_EQ(h.read_cstring(kData, 3), "ABC");
    // This is a device address, and read_bytes() reaches RAM only.
    EXPECT_THROW(h.read_bytes(0xA0000000u, 4), std::out_of_range);
}

// Local symbols are found too, C++ ones of internal linkage by the name the
// source gives them; a global name wins, and a name two locals share is
// refused rather than guessed.
TEST(HarnessElf, FindsLocalSymbolsByTheirSourceNames) {
    Harness h;
    h.load_elf(TINY_IMAGE_PATH);
    EXPECT_EQ(h.read_word(h.address_of("counter")), 7u);
    EXPECT_EQ(h.address_of("_ZL7counter"), h.address_of("counter"));
    EXPECT_EQ(h.read_word(h.address_of("flags")), 5u);
    // Nothing has run yet, so these are the values as loaded: the mangled name reaches the local
    // with 99, the plain name the global with 0.
    EXPECT_EQ(h.read_word(h.address_of("_ZL6result")), 99u);
    EXPECT_EQ(h.read_word(h.address_of("result")), 0u);  // the global one
    // symbol() answers an ambiguous name with an empty value, while address_of() throws and says
    // why.
    EXPECT_FALSE(h.symbol("twin").has_value());
    try {
        h.address_of("twin");
        ADD_FAILURE() << "an ambiguous name was resolved";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("several local symbols"), std::string::npos) << e.what();
    }
}

// The cross-built image from tiny_image.S.
TEST(HarnessElf, LoadsSegmentsSymbolsAndCallsByName) {
    Harness h;
    h.load_elf(TINY_IMAGE_PATH);
    EXPECT_EQ(h.symbol("_start"), kBase);
    EXPECT_EQ(h.pc(), kBase);
    EXPECT_EQ(h.read_cstring(h.address_of("message")), "tiny image");
    EXPECT_FALSE(h.symbol("no_such_symbol").has_value());
    EXPECT_THROW(h.address_of("no_such_symbol"), std::runtime_error);

    RunResult r = h.run_to_symbol("finished", 1000);
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(h.read_word(h.address_of("result")), 10u);

    // The call starts from finished and must bring the pc back there, since the run to the halt
    // below continues from that point.
    r = h.call("add4", {10, 20, 30, 40});
    ASSERT_TRUE(r) << r.describe();
    EXPECT_EQ(r.value, 100u);
    EXPECT_EQ(h.pc(), h.address_of("finished"));

    r = h.run_to_halt(1000);
    EXPECT_EQ(r.why, StopWhy::Halted) << r.describe();
}

// The board's loader copies what the image file holds; zero-initialised data
// is the firmware's own to clear, so its RAM keeps the power-on garbage.
TEST(HarnessElf, LoadingLeavesZeroInitialisedDataAsRamHeldIt) {
    BoardConfig config;
    // A recognisable fill makes a loader that clears this data show up as zeros.
    config.ram_fill = RamFill::pattern(0xDEADBEEF);
    Harness h(config);
    h.load_elf(TINY_IMAGE_PATH);
    uint32_t scratch = h.address_of("scratch");
    for (uint32_t a = scratch; a < scratch + 64; a += 4) EXPECT_EQ(h.read_word(a), 0xDEADBEEFu) << std::hex << a;
    EXPECT_EQ(h.read_cstring(h.address_of("message")), "tiny image");
}

TEST(HarnessElf, UnreadableImagesThrowWithTheReason) {
    Harness h;
    EXPECT_THROW(h.load_elf("/nonexistent/image.elf"), std::runtime_error);
    EXPECT_THROW(h.load_elf(TINY_IMAGE_SOURCE), std::runtime_error);  // not ELF
    try {
        // The file itself is readable, so the message is checked to make sure the load address is
        // the reason for the refusal.
        h.load_elf(BELOW_RAM_IMAGE_PATH);
        FAIL() << "an image below RAM loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("outside RAM"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace boardsim
