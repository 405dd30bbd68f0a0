// Console ports 1 to 3: the second serial line, and the keyboards on the
// PS/2 ports read through the decoder (port 0's paths are covered with the
// lower half of the library in tests/libsys).
#include "console_image.h"
#include "dev/ps2_keyboard.h"

namespace boardsim::console_test {
namespace {

using Console = ConsoleImage;

// The two channel tables as the image holds them: {type, record} per port.
TEST_F(Console, ChannelTablesPairEachPortWithItsDevices) {
    constexpr uint32_t kNone = 0, kUart = 1, kPs2 = 2, kVga = 3;
    const uint32_t uart0 = sym("uart_if"), uart1 = uart0 + 12;
    const uint32_t expected_in[4][2] = {{kUart, uart0}, {kUart, uart1}, {kPs2, ps2_record(0)}, {kPs2, ps2_record(1)}};
    const uint32_t expected_out[4][2] = {{kUart, uart0}, {kUart, uart1}, {kVga, sym("vga_if")}, {kNone, 0}};
    for (unsigned port = 0; port < 4; ++port) {
        for (unsigned field = 0; field < 2; ++field) {
            EXPECT_EQ(h.read_word(sym("con_if_in") + 8 * port + 4 * field), expected_in[port][field])
                << "input port " << port << " field " << field;
            EXPECT_EQ(h.read_word(sym("con_if_out") + 8 * port + 4 * field), expected_out[port][field])
                << "output port " << port << " field " << field;
        }
    }
}

TEST_F(Console, SecondSerialLineIsPortOne) {
    struct {
        const char* fn;
        uint32_t c;
        const char* sent;
    } cases[] = {
        // clang-format off
        {"_putchar", '\n', "\r\n"}, {"writechar", '\n', "\n"}, {"_putchar", '\t', "\t"}, {"writechar", 0xE4, "\xE4"},
        // clang-format on
    };
    for (const auto& c : cases) {
        call(c.fn, {1, c.c});
        EXPECT_EQ(h.take_output(1), c.sent) << c.fn << " " << c.c;
    }
    EXPECT_EQ(h.take_output(0), "");  // output reaches one channel only

    // clang-format off
    h.send("\xE4" "b", 1);
    // clang-format on
    EXPECT_EQ(call_signed("readchar", {1}), -28);
    EXPECT_EQ(call_signed("readchar", {1}), 'b');

    h.send(std::string("xy\0z", 4), 1);
    idle_ms(1);  // every byte at the receiver
    call("flush", {1});
    EXPECT_EQ(call_signed("readchar", {1}), 'z');
}

// The character's low byte goes into the data register sign-extended to
// the whole word.
TEST_F(Console, SerialStoresAreSignExtendedBytes) {
    constexpr uint32_t kUart1Data = 0xA0010100u;
    const uint32_t cases[][2] = {{0xE4, 0xFFFFFFE4u}, {0x1E4, 0xFFFFFFE4u}, {0x141, 0x41u}, {0x80, 0xFFFFFF80u}};
    for (const char* fn : {"writechar", "_putchar"}) {
        for (const auto& c : cases) {
            std::vector<uint32_t> stored;
            for (const BusAccess& a : traffic_of(fn, {1, c[0]}))
                if (a.write && a.addr == kUart1Data) stored.push_back(a.value);
            EXPECT_EQ(stored, std::vector<uint32_t>{c[1]}) << fn << " " << c[0];
        }
    }
    h.take_output(1);
}

TEST_F(Console, ReadcharOnASerialLineWaitsForTheByte) {
    for (unsigned port : {0u, 1u}) {
        Cycle start = h.now();
        h.board().scheduler().schedule_in(30 * kCyclesPerMs, [this, port] { h.send("k", port); });
        EXPECT_EQ(call_signed("readchar", {port}), 'k') << port;
        EXPECT_GE(h.now() - start, 30 * kCyclesPerMs) << port;
    }
}

TEST_F(Console, KeyboardPortsAreTwoAndThree) {
    Ps2Keyboard first, second;
    h.board().ps2(0).plug(&first);
    h.board().ps2(1).plug(&second);
    ASSERT_TRUE(first.type_text("ä"));
    ASSERT_TRUE(second.type_text("z"));
    // Port 3 reads only the second PS/2 port, port 2 only the first; the
    // umlaut comes back as a signed byte like any other console character.
    EXPECT_EQ(call_signed("readchar", {3}), 'z');
    EXPECT_EQ(call_signed("readchar", {2}), -28);

    // Both ports share the decoder's state: Shift held on the second
    // keyboard turns the first keyboard's ä into Ä.
    for (unsigned port : {0u, 0u, 1u, 1u})  // the releases of ä and z: F0 52, F0 35
        EXPECT_EQ(call_signed("con_readchar", {ps2_record(port)}), -1);
    second.press(Key::LeftShift);
    EXPECT_EQ(call_signed("con_readchar", {ps2_record(1)}), -1);
    ASSERT_TRUE(first.type_text("ä"));
    EXPECT_EQ(call_signed("readchar", {2}), -60);
}

TEST_F(Console, FlushOfAKeyboardStopsAtTheFirstByteWithoutACharacter) {
    ScriptedPs2Device dev;
    h.board().ps2(0).plug(&dev);
    // a down, a up, b down, b up: the flush takes a's make code and the
    // release prefix; the prefix then swallows a's code, and b is next.
    dev.emit({0x1C, 0xF0, 0x1C, 0x32, 0xF0, 0x32});
    call("flush", {2});
    EXPECT_EQ(call_signed("readchar", {2}), 'b');
}

TEST_F(Console, FlushOfAKeyboardWaitsForAByte) {
    ScriptedPs2Device dev;
    h.board().ps2(0).plug(&dev);
    Cycle start = h.now();
    h.board().scheduler().schedule_in(50 * kCyclesPerMs, [&dev] { dev.emit({0x76}); });  // Escape
    call("flush", {2});
    EXPECT_GE(h.now() - start, 50 * kCyclesPerMs);
}

}  // namespace
}  // namespace boardsim::console_test
