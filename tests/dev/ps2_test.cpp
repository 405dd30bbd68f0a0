/*
 * Drives a simulated PS/2 port through its data and status registers, with a keyboard or a mouse
 * attached, and compares which bytes come back and when. Apart from the test that builds a whole
 * Board, the tests share one fixture: it owns the clock, the port and both devices, and its
 * helpers store a byte and then let time pass from event to event while taking what is received. A
 * device has to be plugged in before it can answer. Tables of cases cover command answers, key
 * sequences, the layout, repeat rates, mouse packets and injected faults; single tests cover
 * timing, buffering and unplugging.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_time.h"
#include "dev/ps2_german_layout.h"
#include "dev/ps2_keyboard.h"
#include "dev/ps2_mouse.h"
#include "dev/ps2_port.h"
#include "dev/ps2_scan_codes.h"

namespace boardsim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kCpuHz = 50'000'000;
constexpr Cycle kByte = 50'000;  // 11 bits at 11 kHz: 1 ms
constexpr Cycle kMs = kCpuHz / 1000;
constexpr Cycle kSelfTest = 300 * kMs;  // the devices' default self-test delay
// Long enough for a command byte and a short answer: F2 takes 1 ms to send and FA AB 83 three
// more, so about 4 of the 20 ms are used. It is far shorter than the 300 ms self-test, so a reset
// needs a longer window to show its result.
constexpr Cycle kAnswerWindow = 20 * kMs;

// The member order matters: the port takes the scheduler from t, so t comes first, and since
// members are destroyed in reverse, the devices go before the port they may still be plugged into.
// Nothing is plugged in here; a test attaches the device it needs, sometimes after setting it up.
struct Ps2Test : ::testing::Test {
    test::BoardTime t;
    Ps2Port port{"ps2_0", t.sched, kCpuHz};
    Ps2Keyboard keyboard;
    Ps2Mouse mouse;

    uint32_t load(uint32_t offset) {
        // The marker value makes a read that reports success without filling v stand out. The
        // check below is an EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(port.read(offset, 4, v)) << "offset " << offset;
        return v;
    }
    void store(uint32_t offset, uint32_t v) { EXPECT_TRUE(port.write(offset, 4, v)); }
    uint32_t status() { return load(Ps2Port::kStatus); }

    // Lets `duration` pass, reading every byte the moment RX_READY shows it,
    // as a polling driver does. A port that never stops offering bytes fails
    // here instead of hanging.
    Bytes read_for(Cycle duration) {
        constexpr size_t kMaxBytes = 4096;
        Bytes got;
        Cycle end = t.sched.now() + duration;
        while (true) {
            while (status() & Ps2Port::kRxReady) {
                if (got.size() == kMaxBytes) {
                    ADD_FAILURE() << "RX_READY never clears";
                    return got;
                }
                uint32_t v = load(Ps2Port::kData);
                EXPECT_EQ(v & ~0xFFu, 0u) << "bits 8-31 of data";
                got.push_back(static_cast<uint8_t>(v));
            }
            // The end is tested only after the inner loop has emptied the port, so a byte that
            // completes exactly at the end still counts. Windows given in exact byte times depend
            // on this.
            if (t.sched.now() >= end) return got;
            // Jumps to the next event but not beyond the end, so that bytes are taken at the cycle
            // they arrive. Polling late would shift everything after it, because the device's next
            // byte starts only once the held one is read.
            t.advance_to(std::min(t.sched.next_event(), end));
        }
    }
    // Has no limit of its own: it steps from event to event until the byte being sent completes
    // and TX_READY returns. Without this wait, a store during a transmission would be dropped and
    // counted as an overrun.
    void wait_tx_ready() {
        while (!(status() & Ps2Port::kTxReady)) t.advance_to(t.sched.next_event());
    }
    // Sends each byte as the driver does (wait for TX_READY, store), reading
    // the answers to each before the next.
    Bytes talk(const Bytes& bytes, Cycle window = kAnswerWindow) {
        // The answers to all bytes are joined into one list, so a byte that was already waiting
        // appears ahead of the answer to the command. The window applies to each byte sent: two
        // bytes with a 20 ms window take at least 40 ms of simulated time.
        Bytes got;
        for (uint8_t b : bytes) {
            wait_tx_ready();
            store(Ps2Port::kData, b);
            Bytes answer = read_for(window);
            got.insert(got.end(), answer.begin(), answer.end());
        }
        return got;
    }
    // Allows four answer windows, 80 ms, because whole words are typed through it: "Hallo Welt"
    // with its line end makes 39 bytes, which need 39 ms on the line.
    Bytes typed(const std::function<void()>& action) {
        action();
        return read_for(kAnswerWindow * 4);
    }
};

// --- The controller ---------------------------------------------------------

TEST_F(Ps2Test, StatusBitsAtPowerOnAndDevReadyIsTheOnlyWritableBit) {
    EXPECT_EQ(status(), Ps2Port::kTxReady);
    // Storing all ones must leave the receive and transmit bits as the port reports them. The
    // later store of the inverted mask writes ones everywhere else and still clears just
    // DEV_READY.
    store(Ps2Port::kStatus, 0xFFFFFFFF);
    EXPECT_EQ(status(), Ps2Port::kTxReady | Ps2Port::kDevReady);
    EXPECT_TRUE(port.dev_ready());
    store(Ps2Port::kStatus, ~Ps2Port::kDevReady);
    EXPECT_EQ(status(), Ps2Port::kTxReady);
    EXPECT_EQ(load(Ps2Port::kData), 0u) << "nothing received reads 0";
}

TEST_F(Ps2Test, OnlyAlignedWordsAtTheTwoRegistersAreDecoded) {
    uint32_t v = 0;
    EXPECT_FALSE(port.read(Ps2Port::kStatus, 1, v));
    EXPECT_FALSE(port.read(Ps2Port::kData, 2, v));
    EXPECT_FALSE(port.write(Ps2Port::kData, 1, 0xFF));
    EXPECT_FALSE(port.read(0x8, 4, v));
    EXPECT_FALSE(port.write(0xC, 4, 0));
    EXPECT_EQ(port.tx_overruns(), 0u);
    EXPECT_EQ(status(), Ps2Port::kTxReady) << "a refused byte store sends nothing";
}

TEST_F(Ps2Test, ByteTakesOneMillisecondAndOnlyItsLowEightBitsReachTheDevice) {
    EXPECT_EQ(port.byte_cycles(), kByte);
    port.plug(&keyboard);
    t.advance_to(1000);
    // The byte stored at cycle 1000 reaches the keyboard at 51,000 and its FA is readable at
    // 101,000. Each change is checked one cycle before and exactly when it is due, so a transfer
    // that is a single cycle too short or too long fails.
    store(Ps2Port::kData, 0xFFFFFFF2);
    EXPECT_EQ(status() & Ps2Port::kTxReady, 0u);
    t.advance_to(1000 + kByte - 1);
    EXPECT_EQ(status() & Ps2Port::kTxReady, 0u);
    EXPECT_TRUE(keyboard.bytes_received().empty());
    t.advance_to(1000 + kByte);
    EXPECT_NE(status() & Ps2Port::kTxReady, 0u);
    EXPECT_EQ(keyboard.bytes_received(), Bytes{0xF2});

    // The acknowledge needs one more byte time on the line.
    t.advance_to(1000 + 2 * kByte - 1);
    EXPECT_EQ(status() & Ps2Port::kRxReady, 0u);
    t.advance_to(1000 + 2 * kByte);
    EXPECT_EQ(status(), Ps2Port::kTxReady | Ps2Port::kRxReady);
    EXPECT_EQ(load(Ps2Port::kData), 0xFAu);
    EXPECT_EQ(status() & Ps2Port::kRxReady, 0u) << "the read takes the byte";
}

TEST_F(Ps2Test, StoreWhileTransmittingIsLostAndCounted) {
    port.plug(&keyboard);
    store(Ps2Port::kData, 0xF4);
    // The first byte is still on the line here, so F5 is discarded rather than queued or swapped
    // in.
    store(Ps2Port::kData, 0xF5);
    t.advance(kByte);
    EXPECT_EQ(keyboard.bytes_received(), Bytes{0xF4});
    EXPECT_EQ(port.tx_overruns(), 1u);
}

TEST_F(Ps2Test, HoldsOneByteAndTheNextStartsOnlyWhenItIsRead) {
    port.plug(&keyboard);
    store(Ps2Port::kData, 0xF2);
    // F2 is answered with three bytes. FA fills the port's single place after two byte times and
    // stays there for the other eighteen, holding AB and 83 back in the keyboard. Reading FA
    // starts AB, which therefore takes one full byte time from the read, not from when it was
    // queued.
    t.advance(20 * kByte);  // nobody reads
    EXPECT_EQ(load(Ps2Port::kData), 0xFAu);
    EXPECT_EQ(status() & Ps2Port::kRxReady, 0u);
    t.advance(kByte - 1);
    EXPECT_EQ(status() & Ps2Port::kRxReady, 0u);
    t.advance(1);
    EXPECT_EQ(load(Ps2Port::kData), 0xABu);
    EXPECT_EQ(read_for(10 * kByte), Bytes{0x83}) << "nothing was lost while held";
}

TEST_F(Ps2Test, WithNoDeviceBytesCompleteAndNothingAnswers) {
    // Each window is 600 ms, twice the self-test delay, so a late AA would be caught too. Sending
    // completes even with no device attached, which is why talk does not wait forever for TX_READY
    // before its second byte.
    EXPECT_EQ(talk({0xFF, 0xF2}, 2 * kSelfTest), Bytes{});
    EXPECT_EQ(status(), Ps2Port::kTxReady);
}

TEST_F(Ps2Test, StoreDuringADeviceByteAbortsItWithoutLosingIt) {
    port.plug(&keyboard);
    keyboard.press(Key::A);
    // The store comes at half a byte time and its byte ends at one and a half. Without the abort,
    // 1C would have been readable at one byte time; instead it begins anew after the host's byte.
    t.advance(kByte / 2);
    store(Ps2Port::kData, 0xFE);  // Resend keeps the buffer; nothing was sent yet
    t.advance(kByte);
    EXPECT_EQ(status() & Ps2Port::kRxReady, 0u) << "the aborted byte starts over";
    EXPECT_EQ(read_for(kAnswerWindow), Bytes{0x1C});
}

TEST_F(Ps2Test, CommandEmptiesTheDeviceBufferButNotTheHeldByte) {
    port.plug(&keyboard);
    keyboard.tap(Key::A);  // 1C F0 1C
    t.advance(kByte);  // 1C is held by the controller
    // The 1C had left the keyboard before F2 arrived, so it is read first. F0 1C was still in the
    // device buffer and is dropped, which leaves the host with a press and no release.
    EXPECT_EQ(talk({0xF2}), (Bytes{0x1C, 0xFA, 0xAB, 0x83}));
}

TEST_F(Ps2Test, CommandDropsOnlyTheKeysAlreadyInTheDeviceBuffer) {
    port.plug(&keyboard);
    // Presses and releases enter the 16-byte buffer whole: "a" to "e" and the
    // press of "f" (2B) fill it; the release of "f", "g" and "h" wait.
    ASSERT_TRUE(keyboard.type_text("abcdefgh"));
    t.advance(kByte);  // 1C of "a" is held by the controller
    // Sending 1C frees at most one place, too little for the two bytes F0 2B, so they are still
    // outside the buffer when F2 arrives. The command clears the remaining fifteen bytes, from F0
    // 1C up to 2B. After its answer the waiting release of "f" and all of "g" and "h" follow, so
    // the host sees a release of "f" without its press.
    EXPECT_EQ(talk({0xF2}, 2 * kAnswerWindow),
              (Bytes{0x1C, 0xFA, 0xAB, 0x83, 0xF0, 0x2B, 0x34, 0xF0, 0x34, 0x33, 0xF0, 0x33}));
}

TEST_F(Ps2Test, UnplugStopsTrafficAndReplugResumes) {
    port.plug(&keyboard);
    keyboard.tap(Key::B);
    // Time spent unplugged must not use up the keyboard's queued bytes: after the replug the
    // sequence comes complete, starting with its first byte.
    port.unplug();
    EXPECT_EQ(read_for(kAnswerWindow), Bytes{});
    port.plug(&keyboard);
    EXPECT_EQ(read_for(kAnswerWindow), (Bytes{0x32, 0xF0, 0x32}));
}

TEST_F(Ps2Test, DestroyingAPluggedDeviceUnplugsIt) {
    {
        Ps2Keyboard short_lived;
        port.plug(&short_lived);
        short_lived.tap(Key::A);
        // The window of one byte time ends just as FF arrives, so FA and the self-test result are
        // both outstanding when the block ends. Reading past the 300 ms afterwards shows that
        // nothing scheduled for the destroyed keyboard still reaches the port.
        EXPECT_EQ(talk({0xFF}, kByte), Bytes{});  // the reset's self-test is pending
    }
    EXPECT_EQ(port.device(), nullptr);
    EXPECT_EQ(read_for(kSelfTest + kAnswerWindow), Bytes{});
}

TEST(Ps2Board, BothPortsAnswerAtTheirAddresses) {
    Board board;
    Ps2Keyboard keyboard;
    Ps2Mouse mouse;
    board.ps2(0).plug(&keyboard);
    board.ps2(1).plug(&mouse);
    // The Board brings its own scheduler, so time is stepped by hand. Events run in order up to
    // and including the end, since one can schedule the next inside the same window: the arrival
    // of F2 leads to FA a byte time later. Taking the maximum keeps the clock from moving back for
    // an event that is already overdue.
    auto let_pass = [&](Cycle cycles) {
        Scheduler& s = board.scheduler();
        Cycle end = s.now() + cycles;
        while (s.next_event() <= end) {
            s.set_now(std::max(s.now(), s.next_event()));
            s.run_due();
        }
        s.set_now(end);
    };
    auto load = [&](uint32_t addr) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(board.bus().read(addr, 4, v)) << std::hex << addr;
        return v;
    };
    ASSERT_TRUE(board.bus().write(0xA0010200, 4, 0xF2));
    ASSERT_TRUE(board.bus().write(0xA0010300, 4, 0xF2));
    let_pass(2 * kByte);
    EXPECT_EQ(load(0xA0010204), Ps2Port::kTxReady | Ps2Port::kRxReady);
    EXPECT_EQ(load(0xA0010304), Ps2Port::kTxReady | Ps2Port::kRxReady);
    EXPECT_EQ(load(0xA0010200), 0xFAu);
    EXPECT_EQ(load(0xA0010300), 0xFAu);
    // Reading FA let the next byte start on both ports. This second answer byte is what tells the
    // devices apart; FA alone would not show that the two ports were swapped.
    let_pass(kByte);
    EXPECT_EQ(load(0xA0010200), 0xABu) << "keyboard on port 0";
    EXPECT_EQ(load(0xA0010300), 0x00u) << "mouse on port 1";
    uint32_t v = 0;
    EXPECT_FALSE(board.bus().read(0xA0010208, 4, v)) << "beyond the port's registers";
}

// --- Command answers ---------------------------------------------------------

struct CommandCase {
    const char* what;
    Bytes sent;
    Bytes answers;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. A failure then shows the case's name in place of its raw contents.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.what; }

struct KeyboardCommands : Ps2Test, ::testing::WithParamInterface<CommandCase> {};
struct MouseCommands : Ps2Test, ::testing::WithParamInterface<CommandCase> {};

TEST_P(KeyboardCommands, Answer) {
    port.plug(&keyboard);
    // The window of 320 ms applies to every byte sent, so the result of a reset falls inside it:
    // FF arrives at 1 ms, the self-test ends at 301 ms and AA is readable at 302 ms.
    EXPECT_EQ(talk(GetParam().sent, kSelfTest + kAnswerWindow), GetParam().answers);
}

TEST_P(MouseCommands, Answer) {
    port.plug(&mouse);
    EXPECT_EQ(talk(GetParam().sent, kSelfTest + kAnswerWindow), GetParam().answers);
}

// A command with an argument is acknowledged once for each byte: F0 00 gives FA FA and then the
// set, 02. An argument out of range is answered FE after the command's own FA. Echo returns EE
// with no FA, and resend returns just the last byte, 83, or nothing if no byte has been sent yet.
INSTANTIATE_TEST_SUITE_P(
    Ps2, KeyboardCommands,
    ::testing::Values(CommandCase{"reset", {0xFF}, {0xFA, 0xAA}}, CommandCase{"identify", {0xF2}, {0xFA, 0xAB, 0x83}},
                      CommandCase{"query set", {0xF0, 0x00}, {0xFA, 0xFA, 0x02}},
                      CommandCase{"select set 2", {0xF0, 0x02}, {0xFA, 0xFA}},
                      CommandCase{"select set 1 then query", {0xF0, 0x01, 0xF0, 0x00}, {0xFA, 0xFA, 0xFA, 0xFA, 0x01}},
                      CommandCase{"set out of range", {0xF0, 0x04}, {0xFA, 0xFE}},
                      CommandCase{"leds", {0xED, 0x07}, {0xFA, 0xFA}},
                      CommandCase{"typematic", {0xF3, 0x20}, {0xFA, 0xFA}}, CommandCase{"enable", {0xF4}, {0xFA}},
                      CommandCase{"disable", {0xF5}, {0xFA}}, CommandCase{"defaults", {0xF6}, {0xFA}},
                      CommandCase{"echo", {0xEE}, {0xEE}},
                      CommandCase{"resend repeats the last byte", {0xF2, 0xFE}, {0xFA, 0xAB, 0x83, 0x83}},
                      CommandCase{"resend before any byte", {0xFE}, {}}, CommandCase{"unknown", {0x01}, {0xFE}},
                      CommandCase{"unknown high", {0xE9}, {0xFE}}));

// The mouse follows AA with its identifier 00, which the keyboard does not do, and refuses ED at
// once where the keyboard would wait for an argument. Resend again repeats one byte, so F2 then FE
// ends in 00 twice.
INSTANTIATE_TEST_SUITE_P(
    Ps2, MouseCommands,
    ::testing::Values(CommandCase{"reset", {0xFF}, {0xFA, 0xAA, 0x00}}, CommandCase{"identify", {0xF2}, {0xFA, 0x00}},
                      CommandCase{"enable", {0xF4}, {0xFA}}, CommandCase{"disable", {0xF5}, {0xFA}},
                      CommandCase{"defaults", {0xF6}, {0xFA}}, CommandCase{"sample rate", {0xF3, 0x28}, {0xFA, 0xFA}},
                      CommandCase{"resolution", {0xE8, 0x03}, {0xFA, 0xFA}},
                      CommandCase{"scaling", {0xE6, 0xE7}, {0xFA, 0xFA}}, CommandCase{"stream mode", {0xEA}, {0xFA}},
                      CommandCase{"resend repeats the last byte", {0xF2, 0xFE}, {0xFA, 0x00, 0x00}},
                      CommandCase{"unknown", {0x01}, {0xFE}}, CommandCase{"keyboard's LED command", {0xED}, {0xFE}}));

TEST_F(Ps2Test, SelfTestResultComesAfterTheSettableDelay) {
    for (uint32_t delay_us : {300'000u, 2'000u}) {
        keyboard.set_self_test_us(delay_us);
        port.plug(&keyboard);
        Cycle delay = delay_us * (kCpuHz / 1'000'000);
        EXPECT_EQ(talk({0xFF}, 2 * kByte), Bytes{0xFA});  // the acknowledge at once
        // FA has just arrived, one byte time after FF reached the keyboard, so the reset lies one
        // byte time back. For 2,000 us the delay is 100,000 cycles: the keyboard is still testing
        // at 99,999 after the reset, AA goes on the line at 100,000 and is readable at 150,000.
        Cycle reset_arrived = t.sched.now() - kByte;
        t.advance_to(reset_arrived + delay - 1);
        EXPECT_TRUE(keyboard.self_testing()) << delay_us;
        t.advance_to(reset_arrived + delay + kByte - 1);
        EXPECT_FALSE(keyboard.self_testing()) << delay_us;
        EXPECT_EQ(status() & Ps2Port::kRxReady, 0u) << "AA is still on the line";
        t.advance(1);
        EXPECT_EQ(load(Ps2Port::kData), 0xAAu) << delay_us;
        EXPECT_FALSE(keyboard.self_testing());
    }
}

TEST_F(Ps2Test, KeyboardResetReturnsToItsPowerOnState) {
    keyboard.set_power_on_scan_code_set(3);
    port.plug(&keyboard);
    // Three settings are moved off their power-on values first, so that a reset which forgets one
    // of them shows. The scan code set must return to 3, the value configured for this keyboard,
    // rather than to the default of 2.
    EXPECT_EQ(talk({0xF0, 0x02, 0xED, 0x04, 0xF5}), (Bytes{0xFA, 0xFA, 0xFA, 0xFA, 0xFA}));
    EXPECT_EQ(keyboard.scan_code_set(), 2);
    EXPECT_EQ(keyboard.leds(), 0x04);
    EXPECT_FALSE(keyboard.scanning());
    EXPECT_EQ(talk({0xFF, 0xF0, 0x00}, kSelfTest + kAnswerWindow), (Bytes{0xFA, 0xAA, 0xFA, 0xFA, 0x03}));
    EXPECT_EQ(keyboard.leds(), 0);
    EXPECT_TRUE(keyboard.scanning());
}

TEST_F(Ps2Test, LedCommandsChangeTheLedsInOrder) {
    port.plug(&keyboard);
    // F8 is 11111000 in binary; its low three bits are zero, so it enters the history as 00. Each
    // of the four arguments adds an entry, which makes the order of changes visible and not just
    // the last state.
    talk({0xED, 0x02, 0xED, 0x04, 0xED, 0x01, 0xED, 0xF8});
    EXPECT_EQ(keyboard.led_history(), (Bytes{0x02, 0x04, 0x01, 0x00}));
    EXPECT_EQ(keyboard.leds(), 0) << "bits above the three LEDs are not decoded";
}

// --- Keys ------------------------------------------------------------------

struct KeyCase {
    const char* what;
    std::function<void(Ps2Keyboard&)> action;
    Bytes bytes;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

struct KeySequences : Ps2Test, ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeySequences, Bytes) {
    port.plug(&keyboard);
    EXPECT_EQ(typed([&] { GetParam().action(keyboard); }), GetParam().bytes);
}

// A release puts F0 before the key's code, and for keys with an E0 prefix between prefix and code:
// AltGr is E0 11 down and E0 F0 11 up. That prefix is all that separates AltGr from left Alt. F7
// is 83, so a code may have its top bit set without meaning a release. Print screen releases its
// two parts in reverse order.
INSTANTIATE_TEST_SUITE_P(
    Ps2, KeySequences,
    ::testing::Values(
        KeyCase{"press A", [](Ps2Keyboard& k) { k.press(Key::A); }, {0x1C}},
        KeyCase{"release A", [](Ps2Keyboard& k) { k.release(Key::A); }, {0xF0, 0x1C}},
        KeyCase{"AltGr down and up", [](Ps2Keyboard& k) { k.tap(Key::AltGr); }, {0xE0, 0x11, 0xE0, 0xF0, 0x11}},
        KeyCase{"left Alt", [](Ps2Keyboard& k) { k.tap(Key::LeftAlt); }, {0x11, 0xF0, 0x11}},
        KeyCase{"right Ctrl", [](Ps2Keyboard& k) { k.press(Key::RightCtrl); }, {0xE0, 0x14}},
        KeyCase{"arrow up", [](Ps2Keyboard& k) { k.tap(Key::Up); }, {0xE0, 0x75, 0xE0, 0xF0, 0x75}},
        KeyCase{"keypad enter", [](Ps2Keyboard& k) { k.press(Key::KeypadEnter); }, {0xE0, 0x5A}},
        KeyCase{"F7", [](Ps2Keyboard& k) { k.tap(Key::F7); }, {0x83, 0xF0, 0x83}},
        KeyCase{"Esc", [](Ps2Keyboard& k) { k.press(Key::Esc); }, {0x76}},
        KeyCase{"print screen",
                [](Ps2Keyboard& k) { k.tap(Key::PrintScreen); },
                {0xE0, 0x12, 0xE0, 0x7C, 0xE0, 0xF0, 0x7C, 0xE0, 0xF0, 0x12}},
        KeyCase{"pause has no release",
                [](Ps2Keyboard& k) { k.tap(Key::Pause); },
                {0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77}},
        KeyCase{"Shift with a letter", [](Ps2Keyboard& k) { k.type_text("A"); }, {0x12, 0x1C, 0xF0, 0x1C, 0xF0, 0x12}},
        KeyCase{
            "AltGr with Q", [](Ps2Keyboard& k) { k.type_text("@"); }, {0xE0, 0x11, 0x15, 0xF0, 0x15, 0xE0, 0xF0, 0x11}},
        KeyCase{"Shift and AltGr held together",
                [](Ps2Keyboard& k) {
                    // The modifiers are released in reverse order, so the expected bytes nest: 12,
                    // then E0 11, then the key's press and release, then E0 F0 11 and F0 12.
                    k.press(Key::LeftShift);
                    k.press(Key::AltGr);
                    k.tap(Key::Q);
                    k.release(Key::AltGr);
                    k.release(Key::LeftShift);
                },
                {0x12, 0xE0, 0x11, 0x15, 0xF0, 0x15, 0xE0, 0xF0, 0x11, 0xF0, 0x12}},
        KeyCase{"Ctrl held",
                [](Ps2Keyboard& k) {
                    k.press(Key::LeftCtrl);
                    k.tap(Key::A);
                    k.release(Key::LeftCtrl);
                },
                {0x14, 0x1C, 0xF0, 0x1C, 0xF0, 0x14}},
        KeyCase{"line end", [](Ps2Keyboard& k) { k.type_text("\n"); }, {0x5A, 0xF0, 0x5A}},
        KeyCase{"word",
                [](Ps2Keyboard& k) { k.type_text("Hallo Welt\n"); },
                {0x12, 0x33, 0xF0, 0x33, 0xF0, 0x12, 0x1C, 0xF0, 0x1C, 0x4B, 0xF0, 0x4B, 0x4B,
                 0xF0, 0x4B, 0x44, 0xF0, 0x44, 0x29, 0xF0, 0x29, 0x12, 0x1D, 0xF0, 0x1D, 0xF0,
                 0x12, 0x24, 0xF0, 0x24, 0x4B, 0xF0, 0x4B, 0x2C, 0xF0, 0x2C, 0x5A, 0xF0, 0x5A}}));

// Every character the firmware's German table decodes, typed by name: the
// key it lands on and the modifier that selects its column.
struct LayoutCase {
    const char* utf8;
    // The make code as a single byte, with no room for an E0 prefix; the test derives the release
    // from it by putting F0 in front.
    uint8_t code;
    KeyModifier modifier;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.utf8; }

struct GermanLayout : Ps2Test, ::testing::WithParamInterface<LayoutCase> {};

TEST_P(GermanLayout, CharacterLandsOnItsKey) {
    port.plug(&keyboard);
    const LayoutCase& c = GetParam();
    ASSERT_TRUE(keyboard.type_text(c.utf8));
    Bytes key = {c.code, 0xF0, c.code};
    Bytes expected;
    // The modifier's press goes before the key and its release after it. For "Z" this builds 12 35
    // F0 35 F0 12, and for "@" E0 11 15 F0 15 E0 F0 11. With no modifier all four conditions are
    // false and the key's three bytes remain.
    if (c.modifier == KeyModifier::Shift) expected = {0x12};
    if (c.modifier == KeyModifier::AltGr) expected = {0xE0, 0x11};
    expected.insert(expected.end(), key.begin(), key.end());
    if (c.modifier == KeyModifier::Shift) expected.insert(expected.end(), {0xF0, 0x12});
    if (c.modifier == KeyModifier::AltGr) expected.insert(expected.end(), {0xE0, 0xF0, 0x11});
    EXPECT_EQ(read_for(kAnswerWindow), expected);
}

constexpr KeyModifier kNone = KeyModifier::None, kShift = KeyModifier::Shift, kAltGr = KeyModifier::AltGr;

// Here y sits on 1A and z on 35, the reverse of a US keyboard, so a table in US order fails. Code
// 45 shows all three columns of one key: 0 plain, = with Shift and } with AltGr.
INSTANTIATE_TEST_SUITE_P(
    Ps2, GermanLayout,
    ::testing::Values(LayoutCase{"a", 0x1C, kNone}, LayoutCase{"y", 0x1A, kNone}, LayoutCase{"Y", 0x1A, kShift},
                      LayoutCase{"z", 0x35, kNone}, LayoutCase{"Z", 0x35, kShift}, LayoutCase{"m", 0x3A, kNone},
                      LayoutCase{"µ", 0x3A, kAltGr}, LayoutCase{"€", 0x24, kAltGr}, LayoutCase{"@", 0x15, kAltGr},
                      LayoutCase{"1", 0x16, kNone}, LayoutCase{"!", 0x16, kShift}, LayoutCase{"\"", 0x1E, kShift},
                      LayoutCase{"§", 0x26, kShift}, LayoutCase{"$", 0x25, kShift}, LayoutCase{"%", 0x2E, kShift},
                      LayoutCase{"&", 0x36, kShift}, LayoutCase{"/", 0x3D, kShift}, LayoutCase{"{", 0x3D, kAltGr},
                      LayoutCase{"(", 0x3E, kShift}, LayoutCase{"[", 0x3E, kAltGr}, LayoutCase{")", 0x46, kShift},
                      LayoutCase{"]", 0x46, kAltGr}, LayoutCase{"0", 0x45, kNone}, LayoutCase{"=", 0x45, kShift},
                      LayoutCase{"}", 0x45, kAltGr}, LayoutCase{"ß", 0x4E, kNone}, LayoutCase{"?", 0x4E, kShift},
                      LayoutCase{"\\", 0x4E, kAltGr}, LayoutCase{" ", 0x29, kNone}, LayoutCase{",", 0x41, kNone},
                      LayoutCase{";", 0x41, kShift}, LayoutCase{".", 0x49, kNone}, LayoutCase{":", 0x49, kShift},
                      LayoutCase{"-", 0x4A, kNone}, LayoutCase{"_", 0x4A, kShift}, LayoutCase{"ä", 0x52, kNone},
                      LayoutCase{"Ä", 0x52, kShift}, LayoutCase{"ö", 0x4C, kNone}, LayoutCase{"Ö", 0x4C, kShift},
                      LayoutCase{"ü", 0x54, kNone}, LayoutCase{"Ü", 0x54, kShift}, LayoutCase{"\n", 0x5A, kNone},
                      LayoutCase{"+", 0x5B, kNone}, LayoutCase{"*", 0x5B, kShift}, LayoutCase{"~", 0x5B, kAltGr},
                      LayoutCase{"#", 0x5D, kNone}, LayoutCase{"'", 0x5D, kShift}, LayoutCase{"^", 0x0E, kNone},
                      LayoutCase{"°", 0x0E, kShift}, LayoutCase{"<", 0x61, kNone}, LayoutCase{">", 0x61, kShift},
                      LayoutCase{"|", 0x61, kAltGr}, LayoutCase{"\b", 0x66, kNone}, LayoutCase{"\t", 0x0D, kNone}));

TEST_F(Ps2Test, TextThatCannotBeTypedTypesNothing) {
    port.plug(&keyboard);
    // These are a well-formed character without a key, a two-byte sequence cut off at the end, one
    // whose second byte is not a continuation, a byte that is never valid in UTF-8, and a control
    // character without a key. Four of them begin with "ok", so typing as far as possible would
    // send 44 for the "o" before failing.
    for (const char* text : {"ok\xE2\x98\x83", "ok\xC3", "ok\xC3(", "\xFFok", "ok\x01"}) {
        EXPECT_FALSE(keyboard.type_text(text)) << text;
        EXPECT_EQ(read_for(kAnswerWindow), Bytes{}) << text;
    }
}

TEST_F(Ps2Test, EveryKeyHasAMakeCodeAndOnlyPauseLacksABreak) {
    // Walks Key by its numeric values, which therefore have to run from 0 to kKeyCount - 1 without
    // gaps.
    for (unsigned i = 0; i < kKeyCount; ++i) {
        auto key = static_cast<Key>(i);
        Bytes make = scan_code_make(key), brk = scan_code_break(key);
        EXPECT_FALSE(make.empty()) << "key " << i;
        EXPECT_EQ(brk.empty(), key == Key::Pause) << "key " << i;
        // Comparing with the lower keys alone covers each pair once. Two keys with the same make
        // code could not be told apart by the receiver.
        for (unsigned j = 0; j < i; ++j)
            EXPECT_NE(make, scan_code_make(static_cast<Key>(j))) << "keys " << j << " and " << i;
    }
}

TEST_F(Ps2Test, FastTypingWaitsForRoomAndLosesNothing) {
    port.plug(&keyboard);
    // The same text in two forms, code points for looking up each stroke and UTF-8 for typing.
    // Both have to be edited together.
    const char32_t text[] = U"Grüße aus Köln, 100% €-frei? Ja! <Über> {ok} [ß] ~\n";
    std::string utf8 = "Grüße aus Köln, 100% €-frei? Ja! <Über> {ok} [ß] ~\n";
    ASSERT_TRUE(keyboard.type_text(utf8));

    auto append = [](Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); };
    Bytes expected;
    // The expected bytes are built from german_key_stroke and the scan code functions rather than
    // written out, so what is checked here is that nothing is lost or reordered; the layout cases
    // check the codes themselves.
    for (const char32_t* ch = text; *ch; ++ch) {
        std::optional<KeyStroke> s = german_key_stroke(*ch);
        ASSERT_TRUE(s);
        // A stroke without a modifier yields LeftShift here, which goes unused because both places
        // that append it test for None first.
        Key modifier = s->modifier == KeyModifier::AltGr ? Key::AltGr : Key::LeftShift;
        if (s->modifier != KeyModifier::None) append(expected, scan_code_make(modifier));
        append(expected, scan_code_make(s->key));
        append(expected, scan_code_break(s->key));
        if (s->modifier != KeyModifier::None) append(expected, scan_code_break(modifier));
    }
    // Guards the test itself: a short text would fit the device buffer and no key would have to
    // wait. With a depth of 16 this demands more than 64 bytes, so the buffer must be refilled
    // several times.
    ASSERT_GT(expected.size(), 4 * Ps2Device::kOutputDepth);
    EXPECT_EQ(read_for(expected.size() * 2 * kByte), expected);
}

TEST_F(Ps2Test, KeysWaitWhileScanningIsOffAndDuringTheSelfTest) {
    port.plug(&keyboard);
    EXPECT_EQ(talk({0xF5}), Bytes{0xFA});
    // A tap made while scanning is off is kept, not dropped: F4 brings its own FA first and then
    // the whole tap.
    keyboard.tap(Key::A);
    EXPECT_EQ(read_for(kAnswerWindow), Bytes{});
    EXPECT_EQ(talk({0xF4}), (Bytes{0xFA, 0x1C, 0xF0, 0x1C}));

    EXPECT_EQ(talk({0xFF}, kAnswerWindow), Bytes{0xFA});
    keyboard.press(Key::B);
    // Counted from the store of FF, AA is readable at 302 ms and 32 at 303 ms. This window runs
    // from 20 to 320 ms, so both fall inside it.
    EXPECT_EQ(read_for(kSelfTest), (Bytes{0xAA, 0x32}));
}

// --- Typematic repeat ---------------------------------------------------------

// A held key with repeat on: its make code again after the typematic delay,
// then once a period, each arriving one byte time after it was sent.
struct RepeatCase {
    const char* what;
    Bytes setup;  // commands sent first (F3 n)
    double delay_ms, period_ms;
};

struct TypematicRepeat : Ps2Test, ::testing::WithParamInterface<RepeatCase> {
    // The board time (in ms since `since`) each byte could be read.
    std::vector<std::pair<double, uint8_t>> arrivals(Cycle since, Cycle duration) {
        std::vector<std::pair<double, uint8_t>> got;
        Cycle end = t.sched.now() + duration;
        while (true) {
            while (status() & Ps2Port::kRxReady)
                got.emplace_back(double(t.sched.now() - since) / double(kMs),
                                 static_cast<uint8_t>(load(Ps2Port::kData)));
            // More than 64 bytes also ends the collection, and the caller's check for four bytes
            // then reports it.
            if (t.sched.now() >= end || got.size() > 64) return got;
            t.advance_to(std::min(t.sched.next_event(), end));
        }
    }
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.what; }

TEST_P(TypematicRepeat, HeldKeyRepeatsAtTheRateSetAndStopsAtItsRelease) {
    const RepeatCase& c = GetParam();
    port.plug(&keyboard);
    keyboard.set_typematic_repeat(true);
    if (!c.setup.empty()) {
        ASSERT_EQ(talk(c.setup), (Bytes{0xFA, 0xFA}));
    }
    const Cycle start = t.sched.now();
    keyboard.press(Key::A);
    // Two and a half periods end between the third repeat and a fourth. At the fastest rate the
    // window is about 333 ms, with the last expected byte at about 318 ms and the next one not
    // before 351 ms.
    auto got = arrivals(start, Cycle((c.delay_ms + 2.5 * c.period_ms) * kMs));
    ASSERT_EQ(got.size(), 4u) << "the press and three repeats";
    const double byte_ms = double(kByte) / double(kMs);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].second, 0x1C) << i;
        // At the fastest rate this gives 1, 251, 284.3 and 317.7 ms. The byte time is added once
        // to each, not summed up, because repeats are paced from when they are sent.
        double expected = byte_ms + (i == 0 ? 0 : c.delay_ms + double(i - 1) * c.period_ms);
        EXPECT_NEAR(got[i].first, expected, 0.05) << "byte " << i;
    }
    keyboard.release(Key::A);
    EXPECT_EQ(read_for(Cycle(3 * c.delay_ms * kMs)), (Bytes{0xF0, 0x1C})) << "no repeat after the release";
}

// The periods are written in 240ths of a second: 22/240 is about 91.7 ms and 8/240 about 33.3 ms.
// An empty setup sends no F3 command and so tests the rate the keyboard starts with.
INSTANTIATE_TEST_SUITE_P(Ps2, TypematicRepeat,
                         ::testing::Values(RepeatCase{"power-on rate", {}, 500, 1000.0 * 22 / 240},
                                           RepeatCase{"fastest", {0xF3, 0x00}, 250, 1000.0 * 8 / 240},
                                           RepeatCase{"slowest", {0xF3, 0x7F}, 1000, 500}));

TEST_F(Ps2Test, OnlyTheLastKeyPressedRepeatsAndOnlyWhenAsked) {
    port.plug(&keyboard);
    keyboard.press(Key::A);
    EXPECT_EQ(read_for(2000 * kMs), Bytes{0x1C}) << "repeat is off unless the host turns it on";
    keyboard.release(Key::A);
    read_for(kAnswerWindow);

    keyboard.set_typematic_repeat(true);
    keyboard.press(Key::LeftShift);
    read_for(100 * kMs);
    keyboard.press(Key::B);  // Shift stops repeating; B repeats
    // The next repeat of B would be readable at about 776 ms, outside this window. It falls into
    // the following one, from 700 to 800 ms, and so comes after the two bytes of the Shift
    // release.
    Bytes got = read_for(700 * kMs);
    EXPECT_EQ(got, (Bytes{0x32, 0x32, 0x32, 0x32})) << "B after 500, 592, 683 ms";
    keyboard.release(Key::LeftShift);  // another key's release leaves B repeating
    got = read_for(100 * kMs);
    EXPECT_EQ(got, (Bytes{0xF0, 0x12, 0x32}));
    keyboard.release(Key::B);
    // Pause has no release code, so a repeat could not be ended by one. Reading for 1000 ms, twice
    // the repeat delay, shows that its eight bytes come just once.
    keyboard.tap(Key::Pause);
    got = read_for(1000 * kMs);
    EXPECT_EQ(got, (Bytes{0xF0, 0x32, 0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77}));

    keyboard.press(Key::C);  // a stalled host: repeats do not pile up
    t.advance(3000 * kMs);
    // At the power-on rate 28 repeats would fall due in those 3000 ms, the last at 500 + 27 x
    // 91.7, about 2975. The 20 ms window ends before the next one at about 3067 ms, so only bytes
    // kept from the stall are counted.
    EXPECT_EQ(read_for(kAnswerWindow), (Bytes{0x21, 0x21})) << "one held in the port, one in the keyboard";
}

// --- Mouse movement ----------------------------------------------------------

struct MoveCase {
    int dx, dy;
    MouseButtons buttons;
    Bytes packet;
};

struct MousePackets : Ps2Test, ::testing::WithParamInterface<MoveCase> {};

TEST_P(MousePackets, EncodeMovementAndButtons) {
    port.plug(&mouse);
    // Reporting is off until F4, so without this the packet would stay in the mouse and the read
    // would come back empty.
    ASSERT_EQ(talk({0xF4}), Bytes{0xFA});
    mouse.move(GetParam().dx, GetParam().dy, GetParam().buttons);
    EXPECT_EQ(read_for(kAnswerWindow), GetParam().packet);
}

// The first byte is 08 plus flags, in hex: 01, 02 and 04 for buttons, 10 and 20 for negative x and
// y, 40 and 80 for x and y overflow. So 5, -3 with the first button gives 08 + 01 + 20 = 29, then
// 05 and FD. Larger movement is cut to the limit: 300 becomes 255 with flag 40, and -300 becomes
// -256, whose low byte is 00, with flags 20 and 80.
INSTANTIATE_TEST_SUITE_P(Ps2, MousePackets,
                         ::testing::Values(MoveCase{0, 0, {}, {0x08, 0x00, 0x00}},
                                           MoveCase{5, -3, {true, false, false}, {0x29, 0x05, 0xFD}},
                                           MoveCase{-1, 1, {false, true, true}, {0x1E, 0xFF, 0x01}},
                                           MoveCase{300, 0, {}, {0x48, 0xFF, 0x00}},
                                           MoveCase{0, -300, {}, {0xA8, 0x00, 0x00}}));

TEST_F(Ps2Test, MouseReportsOnlyOnceEnabled) {
    port.plug(&mouse);
    mouse.move(1, 1);
    EXPECT_EQ(read_for(kAnswerWindow), Bytes{});
    // The movement made before F4 is kept and follows the acknowledge as a full packet. F6 below
    // switches reporting off again.
    EXPECT_EQ(talk({0xF4}), (Bytes{0xFA, 0x08, 0x01, 0x01}));
    EXPECT_TRUE(mouse.reporting_enabled());
    EXPECT_EQ(talk({0xF6}), Bytes{0xFA});
    EXPECT_FALSE(mouse.reporting_enabled());
}

// --- Fault modes ---------------------------------------------------------------

struct FaultCase {
    const char* what;
    // Chooses the device under test. A setup that casts to Ps2Mouse is valid only in a case where
    // this is true.
    bool mouse;
    std::function<void(Ps2Device&)> setup;
    Bytes sent;
    Bytes answers;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

struct FaultModes : Ps2Test, ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultModes, Answers) {
    const FaultCase& c = GetParam();
    // The cast gives both branches the common base type; a mouse and a keyboard reference would
    // not convert to each other.
    Ps2Device& dev = c.mouse ? static_cast<Ps2Device&>(mouse) : keyboard;
    c.setup(dev);
    port.plug(&dev);
    EXPECT_EQ(talk(c.sent, kSelfTest + kAnswerWindow), c.answers);
    // Faults change what the device answers, not what it takes in: even a silent or refusing one
    // records each byte sent.
    EXPECT_EQ(dev.bytes_received(), c.sent);
}

// Occurrence 0 refuses the byte every time it comes, and a higher number only that one time: with
// 02 and 2, the first and third 02 are accepted. An answer of nullopt meets the byte with silence.
Ps2Faults refusing(uint8_t byte, unsigned occurrence, std::optional<uint8_t> answer) {
    Ps2Faults f;
    f.refusals.push_back({byte, occurrence, answer});
    return f;
}

// A failed mouse self-test ends with FC and sends no 00 after it. A refused argument also ends its
// command: in F0 02 F2 the 02 gets FE, and F2 is then taken as a new identify command, answered FA
// AB 83, not as another try at the argument.
INSTANTIATE_TEST_SUITE_P(
    Ps2, FaultModes,
    ::testing::Values(
        // clang-format off
        FaultCase{"silent keyboard", false,
                  [](Ps2Device& d) { d.set_faults({true, 0xAA, false, {}}); },
                  {0xFF, 0xF2}, {}},
        FaultCase{"keyboard self-test fails", false,
                  [](Ps2Device& d) { d.set_faults({false, 0xFC, false, {}}); }, {0xFF},
                  // clang-format on
                  {0xFA, 0xFC}},
        // clang-format off
        FaultCase{"mouse self-test fails: no identifier", true,
                  [](Ps2Device& d) { d.set_faults({false, 0xFC, false, {}}); }, {0xFF},
                  // clang-format on
                  {0xFA, 0xFC}},
        // clang-format off
        FaultCase{"self-test never ends", true,
                  [](Ps2Device& d) { d.set_faults({false, 0xAA, true, {}}); }, {0xFF}, {0xFA}},
        FaultCase{"identify refused with resend", false,
                  [](Ps2Device& d) { d.set_faults(refusing(0xF2, 0, 0xFE)); }, {0xF2, 0xF2},
                  // clang-format on
                  {0xFE, 0xFE}},
        // clang-format off
        FaultCase{"enable answered 00", true,
                  [](Ps2Device& d) { d.set_faults(refusing(0xF4, 0, 0x00)); }, {0xF4}, {0x00}},
        FaultCase{"enable not answered", true,
                  [](Ps2Device& d) { d.set_faults(refusing(0xF4, 0, std::nullopt)); }, {0xF4},
                  // clang-format on
                  {}},
        FaultCase{"LED byte refused the second time",
                  false,
                  [](Ps2Device& d) { d.set_faults(refusing(0x02, 2, 0xFE)); },
                  {0xED, 0x02, 0xED, 0x04, 0xED, 0x02, 0xED, 0x02},
                  {0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFE, 0xFA, 0xFA}},
        FaultCase{"refused argument ends the command",
                  false,
                  [](Ps2Device& d) { d.set_faults(refusing(0x02, 0, 0xFE)); },
                  // clang-format off
                  {0xF0, 0x02, 0xF2}, {0xFA, 0xFE, 0xFA, 0xAB, 0x83}},
        FaultCase{"bytes before the mouse identifier", true,
                  [](Ps2Device& d) { static_cast<Ps2Mouse&>(d).set_bytes_before_id({0x01, 0x02}); },
                  {0xFF}, {0xFA, 0xAA, 0x01, 0x02, 0x00}}));
// clang-format on

TEST_F(Ps2Test, RefusedLedByteLeavesTheLedsAlone) {
    // The second 02 is refused after 04 was accepted, so the LEDs must stay at 04 and the history
    // must gain no third entry.
    keyboard.set_faults(refusing(0x02, 2, 0xFE));
    port.plug(&keyboard);
    talk({0xED, 0x02, 0xED, 0x04, 0xED, 0x02});
    EXPECT_EQ(keyboard.led_history(), (Bytes{0x02, 0x04}));
    EXPECT_EQ(keyboard.leds(), 0x04);
}

}  // namespace
}  // namespace boardsim
