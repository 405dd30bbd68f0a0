// The C library on top of the descriptor and time calls: formatted output
// to the serial line and the screen, line input from the serial line, and
// the library's own clocks.
#include "console_image.h"

namespace boardsim::console_test {
namespace {

using Streams = ConsoleImage;

TEST_F(Streams, StandardOutputIsTheSerialLineAndStandardErrorTheScreen) {
    h.clear_access_log();
    h.enable_access_log(true);
    call("stream_probe_print", {42});
    h.enable_access_log(false);
    EXPECT_EQ(h.take_output(), "out 42\r\n");
    std::vector<uint32_t> screen;
    for (const BusAccess& a : h.access_log())
        if (a.write && (a.addr == kVgaData || a.addr == kVgaCtrl)) screen.push_back(a.value);
    // The screen's line end: line feed, the clear-line request (the control
    // word as read, READY set, with bit 5), carriage return.
    EXPECT_EQ(screen, (std::vector<uint32_t>{'e', 'r', 'r', ' ', '4', '2', '\n', 0x21, '\r'}));
}

TEST_F(Streams, ScanfReadsAnEchoedNumber) {
    h.send("37\r");
    EXPECT_EQ(call_signed("stream_probe_scanf"), 37);
    EXPECT_EQ(h.take_output(), "37\r\n");
}

TEST_F(Streams, FgetsGetsTheLineWithItsCarriageReturn) {
    h.send("hi\n");
    EXPECT_EQ(call("stream_probe_fgets", {16}), sym("g_line"));
    EXPECT_EQ(h.read_cstring(sym("g_line")), "hi\r\n");
    EXPECT_EQ(h.take_output(), "hi\r\n");
}

TEST_F(Streams, TimeAndClockComeFromTheBoardClock) {
    h.board().clock().set_microseconds_since_epoch(86'400'000'000ull + 654'321);
    EXPECT_EQ(call("stream_probe_time"), 86'400u);
    EXPECT_EQ(call("stream_probe_clock"), 86'400'654u);  // milliseconds; CLOCKS_PER_SEC is 1000
}

}  // namespace
}  // namespace boardsim::console_test
