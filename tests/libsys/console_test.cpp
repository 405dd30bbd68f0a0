/*
 * Checks the image's console and file calls by running them on the simulated board and comparing
 * register stores, output and return values. A test typically queues keys with h.send, calls a
 * function by symbol name, and collects what went out with h.take_output before the next case.
 * Descriptors 0 and 1 lead to the UART and the higher ones to the screen, so the screen tests
 * inspect the display instead.
 */
#include "board/address_map.h"
#include "libsys_image.h"

namespace boardsim::libsys_test {
namespace {

class Console : public LibsysImage {
protected:
    // Drops the reads from the recorded traffic and keeps bus order. The number of status polls
    // depends on timing, so comparing them would make the expected lists unstable.
    std::vector<std::pair<uint32_t, uint32_t>> writes_of(const char* fn, std::initializer_list<uint32_t> args) {
        std::vector<std::pair<uint32_t, uint32_t>> w;
        for (const BusAccess& a : traffic_of(fn, args))
            if (a.write) w.emplace_back(a.addr, a.value);
        return w;
    }
};

constexpr uint32_t kUartData = address_map::kUart0.base + Uart::kData;
constexpr uint32_t kUartStat = address_map::kUart0.base + Uart::kStatus;
constexpr uint32_t kVgaCtrl = address_map::kDisplay.base + Display::kControl;
constexpr uint32_t kVgaData = address_map::kDisplay.base + Display::kCharacter;

// Each character is stored into the data register sign-extended from 8 bits.
TEST_F(Console, PutcharSendsCarriageReturnBeforeLineFeedOnTheUart) {
    struct {
        const char* fn;
        uint32_t c;
        const char* sent;
        std::vector<uint32_t> stored;
    } cases[] = {
        {"_putchar", '\n', "\r\n", {0x0D, 0x0A}},
        {"writechar", '\n', "\n", {0x0A}},
        {"_putchar", '\t', "\t", {0x09}},
        {"_putchar", '\r', "\r", {0x0D}},
        {"_putchar", 'A', "A", {0x41}},
        {"_putchar", 0xE4, "\xE4", {0xFFFFFFE4u}},
        {"writechar", 0x1E4, "\xE4", {0xFFFFFFE4u}},
        {"_putchar", 0x10A, "\r\n", {0x0D, 0x0A}},  // only the low 8 bits count
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> stored;
        for (const auto& [addr, value] : writes_of(c.fn, {0, c.c})) {
            EXPECT_EQ(addr, kUartData);
            stored.push_back(value);
        }
        // The carriage return belongs to _putchar alone: writechar sends a bare line feed. 0x10A
        // is cut to 0x0A before that choice is made, so it gets the carriage return too.
        EXPECT_EQ(stored, c.stored) << c.fn << " " << c.c;
        EXPECT_EQ(h.take_output(), c.sent) << c.fn << " " << c.c;
    }
}

TEST_F(Console, ScreenLineEndIsLineFeedClearLineCarriageReturn) {
    h.board().display().write(0x00, 4, 0x2);  // a control bit the request must keep
    uint64_t busy_before = h.board().display().stores_while_busy();
    auto w = writes_of("_putchar", {2, '\n'});
    // The request is the control word as read (READY included) with bit 5.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{kVgaData, 0x0A}, {kVgaCtrl, 0x23}, {kVgaData, 0x0D}};
    // 0x23 is READY (0x01), the bit set above (0x02) and the request (0x20).
    EXPECT_EQ(w, expected);
    // An unchanged count means none of the three stores reached the display while it was busy.
    EXPECT_EQ(h.board().display().stores_while_busy(), busy_before);
}

TEST_F(Console, PortThreeHasNoOutput) {
    EXPECT_TRUE(traffic_of("writechar", {3, 'x'}).empty());
    EXPECT_TRUE(traffic_of("_putchar", {3, '\n'}).empty());
    EXPECT_EQ(h.take_output(), "");
}

// The two literals stay apart because \xE4A would be read as a single escape. As a signed byte
// 0xE4 is 228 - 256 = -28.
TEST_F(Console, ReadcharReturnsSignedBytes) {
    // clang-format off
    h.send("\xE4" "A");
    // clang-format on
    EXPECT_EQ(static_cast<int32_t>(call("readchar", {0})), -28);
    EXPECT_EQ(static_cast<int32_t>(call("_getchar")), 'A');
}

TEST_F(Console, FlushStopsAtTheFirstNul) {
    // The explicit length keeps the NUL and what follows it; a string built from the bare literal
    // would end at "ab". flush then takes a, b and the NUL, and leaves c and d.
    h.send(std::string("ab\0cd", 5));
    call("wait_loop", {50'000});  // let every byte reach the receiver
    call("flush", {0});
    EXPECT_EQ(static_cast<int32_t>(call("readchar", {0})), 'c');
    EXPECT_EQ(static_cast<int32_t>(call("readchar", {0})), 'd');
    auto t = traffic_of("flush", {0});  // nothing waiting: one status read
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].addr, kUartStat);
}

TEST_F(Console, GetPortMapsDescriptors) {
    // 0xFFFFFFFF is here to show that a descriptor of -1 is not refused but goes to port 2 like
    // any other above 1.
    const uint32_t cases[][2] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {7, 2}, {0xFFFFFFFFu, 2}};
    for (const auto& c : cases) EXPECT_EQ(call("GetPort", {c[0]}), c[1]) << c[0];
}

struct ReadCase {
    // The length of stored is also the expected return value. stored and echo differ when a line
    // end finds one byte left: "ab" and Enter with size 3 stores only the carriage return, yet
    // both characters are echoed.
    const char* what;
    std::string typed;
    uint32_t size;
    std::string stored;
    std::string echo;
};

TEST_F(Console, ReadTakesOneEchoedLine) {
    const ReadCase cases[] = {
        {"digits and Enter", "12\r", 1024, "12\r\n", "12\r\n"},
        {"Enter alone", "\r", 1024, "\r\n", "\r\n"},
        {"line feed key", "\n", 1024, "\r\n", "\r\n"},
        {"Ctrl-D first", "\x04", 1024, "", ""},
        {"Ctrl-D after two", "ab\x04", 1024, "ab", "ab"},
        {"full buffer", "xyz", 3, "xyz", "xyz"},
        {"backspace kept", "a\bb\r", 1024, "a\bb\r\n", "a\bb\r\n"},
        {"line end with one byte left", "ab\r", 3, "ab\r", "ab\r\n"},
    };
    uint32_t buf = sym("g_scratch");
    for (const ReadCase& c : cases) {
        // Refilled for each case, so the byte after the stored text must still be '#'; this
        // catches a store beyond the returned count. The longest stored text is 5 bytes, well
        // inside the 16.
        h.write_bytes(buf, std::string(16, '#').c_str(), 16);
        h.send(c.typed);
        EXPECT_EQ(call("read", {0, buf, c.size}), c.stored.size()) << c.what;
        std::vector<uint8_t> got = h.read_bytes(buf, c.stored.size());
        EXPECT_EQ(std::string(got.begin(), got.end()), c.stored) << c.what;
        EXPECT_EQ(h.read_bytes(buf + static_cast<uint32_t>(c.stored.size()), 1)[0], '#') << c.what;
        EXPECT_EQ(h.take_output(), c.echo) << c.what;
    }
    h.send("q");
    EXPECT_EQ(call("read", {0, buf, 0}), 0u);  // size 0 reads nothing
    EXPECT_EQ(static_cast<int32_t>(call("readchar", {0})), 'q');
}

TEST_F(Console, FourthKeyStaysUnreadAfterAFullBuffer) {
    uint32_t buf = sym("g_scratch");
    h.send("abcd");
    EXPECT_EQ(call("read", {0, buf, 3}), 3u);
    EXPECT_EQ(static_cast<int32_t>(call("readchar", {0})), 'd');
}

TEST_F(Console, WriteGoesToTheDescriptorsPort) {
    uint32_t text = scratch_string("A\nB");
    EXPECT_EQ(call("write", {1, text, 2}), 2u);
    EXPECT_EQ(h.take_output(), "A\r\n");
    EXPECT_EQ(call("write", {1, text, 0}), 0u);
    // As a signed number this length is -1; it must count as nothing to write, not as a huge size.
    EXPECT_EQ(call("write", {0, text, 0xFFFFFFFFu}), 0u);
    EXPECT_EQ(h.take_output(), "");
    for (uint32_t fd : {2u, 5u}) {
        // Clearing and homing the cursor gives both descriptors the same start; otherwise the
        // second text would follow the first.
        h.board().display().write(0x00, 4, 0x10);  // blank screen
        h.board().display().write(0x08, 4, 0);
        h.board().display().write(0x0C, 4, 0);
        EXPECT_EQ(call("write", {fd, text, 3}), 3u);
        EXPECT_EQ(h.board().display().text(), "A\nB\n") << fd;
    }
    EXPECT_EQ(h.take_output(), "");
}

TEST_F(Console, FileCallsWithoutAFileSystem) {
    uint32_t errno_addr = call("__errno");
    EXPECT_EQ(call("lseek", {0, 0, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(h.read_word(errno_addr), 29u);
    EXPECT_EQ(call("open", {scratch_string("/dev/null"), 0}), 0xFFFFFFFFu);
    EXPECT_EQ(h.read_word(errno_addr), 5u);
    // Descriptors 3 and 7 were not opened by this test, yet close reports success and isatty says
    // yes.
    EXPECT_EQ(call("close", {3}), 0u);
    EXPECT_EQ(call("isatty", {7}), 1u);
    EXPECT_EQ(call("fstat_probe", {1}), 0x2000u);  // S_IFCHR
    EXPECT_EQ(h.read_word(sym("g_fstat_blksize")), 0u);
    EXPECT_EQ(h.read_word(sym("g_fstat_other_bytes_changed")), 0u);
}

}  // namespace
}  // namespace boardsim::libsys_test
