// The descriptor calls beyond the serial line: standard error and every
// other descriptor on the keyboard and the screen, and a line end that
// meets a single byte of room.
#include "console_image.h"
#include "dev/ps2_keyboard.h"
#include "record_layout.h"

namespace boardsim::console_test {
namespace {

class Descriptors : public ConsoleImage {
protected:
    // What the screen was handed, in order.
    std::vector<uint32_t> screen_stores(const std::vector<BusAccess>& traffic) {
        std::vector<uint32_t> v;
        for (const BusAccess& a : traffic)
            if (a.write && a.addr == kVgaData) v.push_back(a.value);
        return v;
    }

    uint32_t buf() { return sym("g_scratch"); }

    void fill_buffer() { h.write_bytes(buf(), std::string(16, '#').c_str(), 16); }

    // read(fd, buf, size): the count, and what it stored.
    std::string read_line(uint32_t fd, uint32_t size) {
        fill_buffer();
        uint32_t n = call("read", {fd, buf(), size});
        EXPECT_LE(n, size);
        EXPECT_EQ(h.read_bytes(buf() + n, 1)[0], '#') << "stored past the count";
        return bytes_at(buf(), n);
    }
};

TEST_F(Descriptors, StandardErrorReadsTheKeyboardAndEchoesOnTheScreen) {
    Ps2Keyboard keyboard;
    h.board().ps2(0).plug(&keyboard);
    for (uint32_t fd : {2u, 6u}) {
        ASSERT_TRUE(keyboard.type_text("a\bb\n"));
        fill_buffer();
        auto traffic = traffic_of("read", {fd, buf(), 1024});
        EXPECT_EQ(h.last_run().value, 5u) << fd;
        EXPECT_EQ(bytes_at(buf(), 5), "a\bb\r\n") << fd;
        // The echo is raw: no clear-line request, just the bytes.
        EXPECT_EQ(screen_stores(traffic), (std::vector<uint32_t>{'a', '\b', 'b', '\r', '\n'})) << fd;
    }
    EXPECT_EQ(h.take_output(), "");
}

TEST_F(Descriptors, LineEndWithOneByteOfRoomKeepsItsLineFeedForTheNextRead) {
    struct {
        const char* what;
        std::string typed;
        uint32_t size;
        std::string first;
    } cases[] = {
        {"two letters then Enter, room for three", "ab\r", 3, "ab\r"},
        {"the line feed key, room for one", "\n", 1, "\r"},
    };
    for (const auto& c : cases) {
        h.send(c.typed);
        EXPECT_EQ(read_line(0, c.size), c.first) << c.what;
        EXPECT_EQ(h.take_output(), c.typed.substr(0, c.typed.size() - 1) + "\r\n") << c.what;
        // The line feed comes without waiting for a key and without a
        // second echo.
        Cycle before = h.now();
        EXPECT_EQ(read_line(0, 16), "\n") << c.what;
        EXPECT_LT(h.now() - before, kCyclesPerMs) << c.what;
        EXPECT_EQ(h.take_output(), "") << c.what;
        // Then reading goes on as before.
        h.send("c\r");
        EXPECT_EQ(read_line(0, 16), "c\r\n") << c.what;
        EXPECT_EQ(h.take_output(), "c\r\n") << c.what;
    }
}

TEST_F(Descriptors, HeldLineFeedBelongsToItsPort) {
    Ps2Keyboard keyboard;
    h.board().ps2(0).plug(&keyboard);
    h.send("x\r");
    EXPECT_EQ(read_line(0, 2), "x\r");
    ASSERT_TRUE(keyboard.type_text("k\n"));
    EXPECT_EQ(read_line(2, 16), "k\r\n");  // the keyboard's own line, whole
    EXPECT_EQ(read_line(0, 0), "");  // a read of nothing delivers nothing
    EXPECT_EQ(read_line(1, 16), "\n");  // descriptors 0 and 1 share port 0
}

TEST_F(Descriptors, WriteToAnyOtherDescriptorGoesToTheScreen) {
    h.write_bytes(buf(), "Z\n", 2);
    for (uint32_t fd : {2u, 5u, 100u}) {
        auto traffic = traffic_of("write", {fd, buf(), 2});
        EXPECT_EQ(h.last_run().value, 2u);
        EXPECT_EQ(screen_stores(traffic), (std::vector<uint32_t>{'Z', '\n', '\r'})) << fd;
    }
    EXPECT_EQ(h.take_output(), "");
}

TEST_F(Descriptors, FstatSetsOnlyTheModeAndTheBlockSize) {
    constexpr uint32_t kPattern = 0xA5A5A5A5u, kWords = STAT_SIZE / 4 + 2;
    for (uint32_t fd : {0u, 2u, 9u}) {
        for (uint32_t w = 0; w < kWords; ++w) h.write_word(buf() + 4 * w, kPattern);
        EXPECT_EQ(call("fstat", {fd, buf()}), 0u) << fd;
        for (uint32_t w = 0; w < kWords; ++w) {
            uint32_t expected = 4 * w == STAT_MODE ? 0x2000u : 4 * w == STAT_BLKSIZE ? 0u : kPattern;
            EXPECT_EQ(h.read_word(buf() + 4 * w), expected) << "fd " << fd << ", offset " << 4 * w;
        }
    }
}

}  // namespace
}  // namespace boardsim::console_test
