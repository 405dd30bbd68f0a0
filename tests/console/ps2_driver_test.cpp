// The PS/2 driver on the port controllers of the board: the port table,
// bounded reads and writes, draining, and the device set-up against the
// keyboard and mouse models and their faults, with its exact report.
#include <functional>

#include "console_image.h"
#include "dev/ps2_keyboard.h"
#include "dev/ps2_mouse.h"

namespace boardsim::console_test {
namespace {

constexpr uint32_t kKeyboardResult = 1, kMouseResult = 2;

class Ps2Driver : public ConsoleImage {
protected:
    int32_t dev_type(unsigned port) { return static_cast<int32_t>(h.read_word(ps2_record(port))); }
    uint64_t elapsed_ms(Cycle since) { return (h.now() - since) / kCyclesPerMs; }
    void expect_ms_between(Cycle since, uint64_t low, uint64_t high) {
        uint64_t ms = elapsed_ms(since);
        EXPECT_GE(ms, low);
        EXPECT_LE(ms, high);
    }

    // PS2_init on a port, its report as the serial line shows it. The
    // record's kind starts as a value no set-up writes and DEV_READY set, so
    // that what set-up writes and clears shows.
    uint32_t init(unsigned port, std::string& report) {
        h.write_word(ps2_record(port), 0xFFFFFFFFu);
        h.board().ps2(port).write(Ps2Port::kStatus, 4, Ps2Port::kDevReady);
        uint32_t r = call("ps2_init_probe", {port});
        report = h.take_output();
        return r;
    }

    // PS2_init as above, and the board time it spent after the serial line
    // showed `last_line` complete. The line is looked for every 0.1 ms; a
    // call that returns before the next look counts as 0.
    uint32_t init_timing_the_end(unsigned port, std::string& report, const std::string& last_line, uint64_t& ms_after) {
        Scheduler& sched = h.board().scheduler();
        const size_t start = h.output().size();
        Cycle seen = kNever;
        Scheduler::EventId next = 0;
        std::function<void()> look = [&] {
            const std::string& out = h.output();
            if (out.size() - start >= last_line.size() &&
                out.compare(out.size() - last_line.size(), last_line.size(), last_line) == 0) {
                seen = h.now();
                return;
            }
            next = sched.schedule_in(kCyclesPerMs / 10, look);
        };
        next = sched.schedule_in(kCyclesPerMs / 10, look);
        uint32_t r = init(port, report);
        sched.cancel(next);
        ms_after = seen == kNever ? 0 : (h.now() - seen) / kCyclesPerMs;
        return r;
    }
};

TEST_F(Ps2Driver, PortTable) {
    EXPECT_EQ(call("PS2_get_num_if"), 2u);
    EXPECT_EQ(call("PS2_get_if", {0}), ps2_record(0));
    EXPECT_EQ(call("PS2_get_if", {1}), ps2_record(1));
    for (uint32_t port : {2u, 3u, 0x80000000u}) EXPECT_EQ(call("PS2_get_if", {port}), 0u) << port;
    for (unsigned port : {0u, 1u}) {
        EXPECT_EQ(dev_type(port), 0) << port;
        EXPECT_EQ(h.read_word(ps2_record(port) + 4), kPs2Status[port]);
        EXPECT_EQ(h.read_word(ps2_record(port) + 8), kPs2Data[port]);
    }
}

TEST_F(Ps2Driver, ByteReadCountsItsTries) {
    // Tries 1 on an empty port: one look at the status, no wait.
    auto t = traffic_of("PS2_byte_read", {0, 1});
    EXPECT_EQ(h.last_run().value, kTimeout);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].addr, kPs2Status[0]);

    // Tries 10: ten looks, nine pauses of a millisecond (the first pause
    // ends at the next millisecond of the clock, so it may be shorter).
    Cycle start = h.now();
    EXPECT_EQ(call("PS2_byte_read", {0, 10}), kTimeout);
    expect_ms_between(start, 8, 9);

    // A byte waiting is returned at once, whatever the tries.
    ScriptedPs2Device dev;
    h.board().ps2(0).plug(&dev);
    for (uint32_t tries : {1u, 0u, 1000u}) {
        dev.emit({0x5A});
        idle_ms(2);
        start = h.now();
        EXPECT_EQ(call("PS2_byte_read", {0, tries}), 0x5Au) << tries;
        EXPECT_EQ(elapsed_ms(start), 0u) << tries;
    }

    // Tries 0 has no practical bound: a byte three seconds away, three
    // times the longest counted wait, still arrives.
    h.board().scheduler().schedule_in(3000 * kCyclesPerMs, [&dev] { dev.emit({0x33}); });
    start = h.now();
    EXPECT_EQ(call("PS2_byte_read", {0, 0}), 0x33u);
    EXPECT_GE(elapsed_ms(start), 3000u);
}

TEST_F(Ps2Driver, FlushDrainsUntilAReadTimesOut) {
    Cycle start = h.now();
    EXPECT_EQ(call("PS2_flush", {1}), kTimeout);
    expect_ms_between(start, 8, 9);

    ScriptedPs2Device dev;
    h.board().ps2(1).plug(&dev);
    dev.emit({1, 2, 3, 4, 5});
    EXPECT_EQ(call("PS2_flush", {1}), kTimeout);
    EXPECT_EQ(dev.bytes_sent().size(), 5u);
    EXPECT_FALSE(h.board().ps2(1).rx_full());
}

TEST_F(Ps2Driver, CommandChecksTheAcknowledge) {
    Ps2Keyboard keyboard;
    h.board().ps2(0).plug(&keyboard);
    EXPECT_EQ(call("PS2_cmd", {0, 0xF4, 1000}), 0u);
    EXPECT_EQ(h.take_output(), "");
    call("fflush", {0});  // stdout is line buffered; the message ends its line
    EXPECT_EQ(call("PS2_cmd", {0, 0x1234, 1000}), kNoAck | 0xFEu);  // only the low byte goes out
    call("fflush", {0});
    EXPECT_EQ(h.take_output(), "PS2_cmd(0): no ACK received. Result = 000000FE\r\n");
    EXPECT_EQ(keyboard.bytes_received(), (std::vector<uint8_t>{0xF4, 0x34}));
    // Nothing plugged in: the command vanishes and the wait runs out.
    EXPECT_EQ(call("PS2_cmd", {1, 0xFF, 1000}), kNoAck | kTimeout);
    EXPECT_EQ(h.take_output(), "PS2_cmd(1): no ACK received. Result = 81000001\r\n");
}

TEST_F(Ps2Driver, KeyboardSetUp) {
    struct {
        const char* what;
        uint8_t power_on_set;
        const char* set_lines;
        std::vector<uint8_t> commands;
    } cases[] = {
        {"already in set 2", 2, "PS2_init(0) - Current scan code set = 2\r\n", {}},
        {"in set 3",
         3,
         "PS2_init(0) - Current scan code set = 3\r\n"
         "PS2_init(0) - Set scan code set = 2\r\n",
         {0xF0, 0x02}},
    };
    for (const auto& c : cases) {
        Ps2Keyboard keyboard;
        keyboard.set_power_on_scan_code_set(c.power_on_set);
        h.board().ps2(0).plug(&keyboard);
        Cycle start = h.now();
        std::string report;
        EXPECT_EQ(init(0, report), kKeyboardResult) << c.what;
        EXPECT_EQ(report, std::string("PS2_init(0) - Initialize... Success\r\n"
                                      "PS2_init(0) - Keyboard detected\r\n"
                                      "PS2_init(0) - Device-ID: AB83\r\n") +
                              c.set_lines)
            << c.what;
        std::vector<uint8_t> expected = {0xFF, 0xF2, 0xF0, 0x00};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        for (int pass = 0; pass < 4; ++pass)
            for (uint8_t leds : {0x02, 0x04, 0x01}) expected.insert(expected.end(), {0xED, leds});
        expected.insert(expected.end(), {0xED, 0x00});
        EXPECT_EQ(keyboard.bytes_received(), expected) << c.what;
        EXPECT_EQ(keyboard.scan_code_set(), 2) << c.what;
        EXPECT_EQ(keyboard.leds(), 0) << c.what;
        EXPECT_EQ(dev_type(0), 1) << c.what;
        EXPECT_TRUE(h.board().ps2(0).dev_ready()) << c.what;
        EXPECT_GE(elapsed_ms(start), 1200u) << c.what;  // twelve LED pauses
        h.board().ps2(0).unplug();
    }
}

TEST_F(Ps2Driver, MouseSetUp) {
    struct {
        const char* what;
        std::vector<uint8_t> before_id;
    } cases[] = {{"plain", {}}, {"extra bytes before its identifier", {0x08, 0x12, 0xFF}}};
    for (const auto& c : cases) {
        Ps2Mouse mouse;
        mouse.set_bytes_before_id(c.before_id);
        h.board().ps2(1).plug(&mouse);
        std::string report;
        EXPECT_EQ(init(1, report), kMouseResult) << c.what;
        EXPECT_EQ(report,
                  "PS2_init(1) - Initialize... Success\r\n"
                  "PS2_init(1) - Mouse device detected\r\n"
                  "PS2_init(1) - Device-ID: 00\r\n"
                  "PS2_init(1) - Enable stream mode...Success\r\n")
            << c.what;
        EXPECT_EQ(mouse.bytes_received(), (std::vector<uint8_t>{0xFF, 0xF2, 0xF4})) << c.what;
        EXPECT_TRUE(mouse.reporting_enabled()) << c.what;
        EXPECT_EQ(dev_type(1), 2) << c.what;
        EXPECT_TRUE(h.board().ps2(1).dev_ready()) << c.what;
        h.board().ps2(1).unplug();
    }
}

struct FaultCase {
    const char* what;
    bool mouse;
    Ps2Faults faults;
    std::string report_tail;  // after "PS2_init(0) - Initialize... "
    uint32_t result;
    bool drains_after_report;  // the port is flushed after the last line
    uint8_t power_on_scan_code_set = 2;
};

const std::string kSuccess = "Success\r\n";
const std::string kKeyboardFound = kSuccess +
                                   "PS2_init(0) - Keyboard detected\r\n"
                                   "PS2_init(0) - Device-ID: AB83\r\n";

Ps2Faults refusing(uint8_t byte, unsigned occurrence, std::optional<uint8_t> answer) {
    Ps2Faults f;
    f.refusals.push_back({byte, occurrence, answer});
    return f;
}

Ps2Faults silent() {
    Ps2Faults f;
    f.silent = true;
    return f;
}

Ps2Faults self_test(uint8_t result, bool hangs) {
    Ps2Faults f;
    f.self_test_result = result;
    f.self_test_hangs = hangs;
    return f;
}

// Every failing step with its two lines (the command's own, then the
// step's), its result, and whether the port is drained after the report:
// Reset and the self-test leave it as it is, every later failure flushes.
TEST_F(Ps2Driver, SetUpFaults) {
    const std::string kRefusedFE = "PS2_cmd(0): no ACK received. Result = 000000FE\r\n";
    const std::string kSetTwo = "PS2_init(0) - Current scan code set = 2\r\n";
    const FaultCase cases[] = {
        {"silent device", false, silent(), "PS2_cmd(0): no ACK received. Result = 81000001\r\nReset error 81010001\r\n",
         0x81010001u, false},
        {"Reset refused", false, refusing(0xFF, 0, 0xFE), kRefusedFE + "Reset error 810100FE\r\n", 0x810100FEu, false},
        {"Reset acknowledged, then nothing", false, self_test(0xAA, true), "BAT error 81000001\r\n", 0x81000001u,
         false},
        {"failed self-test", false, self_test(0xFC, false), "BAT error 000000FC\r\n", 0xFCu, false},
        {"Identify refused", false, refusing(0xF2, 0, 0xFE),
         kSuccess + "PS2_init(0) - Keyboard detected\r\n" + kRefusedFE + "Get Device-ID error 810100FE\r\n",
         0x810100FEu, true},
        {"scan code command refused", false, refusing(0xF0, 1, 0xFE),
         kKeyboardFound + kRefusedFE + "1. Get Scan code error 810100FE\r\n", 0x810100FEu, true},
        {"scan code query refused", false, refusing(0x00, 1, 0xFE),
         kKeyboardFound + kRefusedFE + "2. Get Scan code error 810100FE\r\n", 0x810100FEu, true},
        {"set command refused", false, refusing(0xF0, 2, 0xFE),
         kKeyboardFound +
             "PS2_init(0) - Current scan code set = 3\r\n"
             "PS2_init(0) - Set scan code set = 2\r\n" +
             kRefusedFE + "1. Set Scan code error 810100FE\r\n",
         0x810100FEu, true, 3},
        {"set 2 refused", false, refusing(0x02, 1, 0xFE),
         kKeyboardFound +
             "PS2_init(0) - Current scan code set = 1\r\n"
             "PS2_init(0) - Set scan code set = 2\r\n" +
             kRefusedFE + "2. Set Scan code error 810100FE\r\n",
         0x810100FEu, true, 1},
        {"LED command refused in the second pass", false, refusing(0xED, 5, 0xFE),
         kKeyboardFound + kSetTwo + kRefusedFE + "1. LED error 810100FE\r\n", kKeyboardResult, true},
        {"LED byte refused in the second pass", false, refusing(0x04, 2, 0xFE),
         kKeyboardFound + kSetTwo + kRefusedFE + "2. LED error 810100FE\r\n", kKeyboardResult, true},
        {"LEDs-off command refused", false, refusing(0xED, 13, 0xFE),
         kKeyboardFound + kSetTwo + kRefusedFE + "1. LED error 810100FE\r\n", 0x810100FEu, true},
        {"LEDs off refused", false, refusing(0x00, 2, 0xFC),
         kKeyboardFound + kSetTwo + "PS2_cmd(0): no ACK received. Result = 000000FC\r\n2. LED error 810100FC\r\n",
         0x810100FCu, true},
        {"Identify acknowledged without identifier", false, refusing(0xF2, 0, 0xFA),
         kSuccess +
             "PS2_init(0) - Keyboard detected\r\n"
             "PS2_init(0) - Device-ID: 0101\r\n" +
             kSetTwo,
         kKeyboardResult, true},
        {"scan code set never reported", false, refusing(0x00, 1, 0xFA),
         kKeyboardFound + "PS2_init(0) - Current scan code set = -2130706431\r\n"
                          "PS2_init(0) - Set scan code set = 2\r\n",
         kKeyboardResult, true},
        {"mouse refuses Identify", true, refusing(0xF2, 0, 0xFE),
         kSuccess + "PS2_init(0) - Mouse device detected\r\n" + kRefusedFE + "Get Device-ID error 810100FE\r\n",
         0x810100FEu, true},
        {"mouse ignores Enable", true, refusing(0xF4, 0, std::nullopt),
         kSuccess + "PS2_init(0) - Mouse device detected\r\n"
                    "PS2_init(0) - Device-ID: 00\r\n"
                    "PS2_init(0) - Enable stream mode...PS2_cmd(0): no ACK received. Result = 81000001\r\n"
                    "error 81010001\r\n",
         0x81010001u, true},
    };
    for (const FaultCase& c : cases) {
        Ps2Keyboard keyboard;
        keyboard.set_power_on_scan_code_set(c.power_on_scan_code_set);
        Ps2Mouse mouse;
        Ps2Device& dev = c.mouse ? static_cast<Ps2Device&>(mouse) : keyboard;
        dev.set_faults(c.faults);
        h.board().ps2(0).plug(&dev);
        const std::string last_line = c.report_tail.substr(c.report_tail.rfind('\n', c.report_tail.size() - 2) + 1);
        std::string report;
        uint64_t ms_after_report = 0;
        EXPECT_EQ(init_timing_the_end(0, report, last_line, ms_after_report), c.result) << c.what;
        EXPECT_EQ(report, "PS2_init(0) - Initialize... " + c.report_tail) << c.what;
        bool ok = c.result == kKeyboardResult;
        EXPECT_EQ(dev_type(0), ok ? 1 : 0) << c.what;
        EXPECT_EQ(h.board().ps2(0).dev_ready(), ok) << c.what;
        // A flush of a port with nothing more to come takes its ten tries.
        if (c.drains_after_report)
            EXPECT_GE(ms_after_report, 8u) << c.what;
        else
            EXPECT_EQ(ms_after_report, 0u) << c.what;
        h.board().ps2(0).unplug();
    }
}

TEST_F(Ps2Driver, SetUpOfAnEmptyPort) {
    std::string report;
    EXPECT_EQ(init(1, report), kNoAck | kTimeout);
    EXPECT_EQ(report,
              "PS2_init(1) - Initialize... PS2_cmd(1): no ACK received. Result = 81000001\r\n"
              "Reset error 81010001\r\n");
    EXPECT_EQ(dev_type(1), 0);
    EXPECT_FALSE(h.board().ps2(1).dev_ready());
}

// A refusal in the sweep's second pass ends the sweep on the spot, the LEDs
// go off all the same.
TEST_F(Ps2Driver, SweepRefusalEndsTheSweepAndStillTurnsTheLedsOff) {
    struct {
        const char* what;
        uint8_t refused;
        std::vector<uint8_t> sweep_bytes;
    } cases[] = {
        {"the LED command", 0xED, {0xED, 0x02, 0xED, 0x04, 0xED, 0x01, 0xED, 0x02, 0xED}},
        {"the LED byte", 0x04, {0xED, 0x02, 0xED, 0x04, 0xED, 0x01, 0xED, 0x02, 0xED, 0x04}},
    };
    for (const auto& c : cases) {
        Ps2Keyboard keyboard;
        keyboard.set_faults(refusing(c.refused, c.refused == 0xED ? 5 : 2, 0xFE));
        h.board().ps2(0).plug(&keyboard);
        std::string report;
        EXPECT_EQ(init(0, report), kKeyboardResult) << c.what;
        std::vector<uint8_t> expected = {0xFF, 0xF2, 0xF0, 0x00};
        expected.insert(expected.end(), c.sweep_bytes.begin(), c.sweep_bytes.end());
        expected.insert(expected.end(), {0xED, 0x00});
        EXPECT_EQ(keyboard.bytes_received(), expected) << c.what;
        EXPECT_EQ(keyboard.led_history(), (std::vector<uint8_t>{0x02, 0x04, 0x01, 0x02, 0x00})) << c.what;
        h.board().ps2(0).unplug();
    }
}

// A controller that never takes a byte: ps2_if[1] pointed at a status word
// in RAM that stays 0. The writes give up after about a second.
TEST_F(Ps2Driver, TransmitWaitIsBounded) {
    h.write_word(ps2_record(1) + 4, sym("g_stuck_status"));
    h.write_word(ps2_record(1) + 8, sym("g_scratch"));
    h.write_word(sym("g_scratch"), 0xCAFEF00Du);

    Cycle start = h.now();
    EXPECT_EQ(call("PS2_byte_write", {1, 0x55}), kTimeout);
    expect_ms_between(start, 998, 999);
    EXPECT_EQ(h.read_word(sym("g_scratch")), 0xCAFEF00Du);  // nothing stored

    EXPECT_EQ(call("PS2_cmd", {1, 0xFF, 1000}), kTimeout);  // no flag: nothing was sent
    call("fflush", {0});
    EXPECT_EQ(h.take_output(), "");

    std::string report;
    EXPECT_EQ(init(1, report), kTimeout);
    EXPECT_EQ(report, "PS2_init(1) - Initialize... Reset error 81000001\r\n");
    EXPECT_EQ(dev_type(1), 0);
    EXPECT_EQ(h.read_word(sym("g_scratch")), 0xCAFEF00Du);
}

TEST_F(Ps2Driver, ByteWriteSendsTheLowByte) {
    Ps2Keyboard keyboard;
    h.board().ps2(1).plug(&keyboard);
    auto t = traffic_of("PS2_byte_write", {1, 0x1F4});
    EXPECT_EQ(h.last_run().value, 0u);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].addr, kPs2Status[1]);
    EXPECT_FALSE(t[0].write);
    EXPECT_EQ(t[1].addr, kPs2Data[1]);
    EXPECT_EQ(t[1].value, 0xF4u);
    idle_ms(3);
    EXPECT_EQ(keyboard.bytes_received(), (std::vector<uint8_t>{0xF4}));
}

}  // namespace
}  // namespace boardsim::console_test
