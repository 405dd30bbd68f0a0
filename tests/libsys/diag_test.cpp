/*
 * Runs the library's console printing routines on the simulated board and compares the exact
 * characters they send. A check puts its data in target memory or passes plain numbers, calls a
 * routine by symbol name, then takes the output, which also empties it for the next check. Line
 * ends leave as CR LF, so the expected text spells out both characters.
 */
#include "libsys_image.h"

namespace boardsim::libsys_test {
namespace {

class Diagnostics : public LibsysImage {};

TEST_F(Diagnostics, SputsWritesTheStringAndCountsIt) {
    EXPECT_EQ(call("sputs", {scratch_string("")}), 0u);
    EXPECT_EQ(h.take_output(), "");
    // The result counts characters of the source string: "a\tb\nc" gives 5, although six go out
    // because the newline gains a carriage return.
    EXPECT_EQ(call("sputs", {scratch_string("a\tb\nc")}), 5u);
    EXPECT_EQ(h.take_output(), "a\tb\r\nc");
}

TEST_F(Diagnostics, HexPrinters) {
    // The argument is a full 32-bit word. print_byte shows its low eight bits, so 0x1C5 prints C5,
    // and both printers pad with zeros to a fixed width.
    struct {
        const char* fn;
        uint32_t arg;
        const char* text;
    } cases[] = {
        // clang-format off
        {"print_byte", 0xFFFFFFFFu, "FF"}, {"print_byte", 10, "0A"}, {"print_byte", 0x1C5, "C5"},
        {"print_word", 13, "0000000D"},    {"print_word", 0xFFFFFFFFu, "FFFFFFFF"},
        // clang-format on
        {"print_word", 0x89ABCDEFu, "89ABCDEF"},
    };
    for (const auto& c : cases) {
        call(c.fn, {c.arg});
        EXPECT_EQ(h.take_output(), c.text) << c.fn << " " << c.arg;
    }
}

struct DumpCase {
    const char* what;
    std::vector<uint8_t> data;
    bool relative;
    uint32_t width;
    uint32_t count;
    std::vector<std::string> lines;  // "@" = the data's address, "@+16" its second line
};

TEST_F(Diagnostics, MemdumpLayouts) {
    std::vector<uint8_t> twenty;
    for (uint8_t b = 0x30; b < 0x30 + 20; ++b) twenty.push_back(b);
    const std::string sp3(3, ' ');
    // An absent byte leaves three blanks in the hex part and one in the text part, which keeps the
    // columns aligned: width 8 with count 5 gives nine blanks plus the three-blank gap before
    // ABCDE, then three more. Count 0 still prints one line. In the text part 0x7F passes
    // unchanged, while 0x0A, 0x1F and 0x80 become dots.
    const DumpCase cases[] = {
        // clang-format off
        {"five of eight", {0x41, 0x42, 0x43, 0x44, 0x45}, true, 8, 5,
         // clang-format on
         {"00000000: 41 42 43 44 45 " + sp3 + sp3 + sp3 + sp3 + "ABCDE" + "   "}},
        {"count 0", {}, true, 4, 0, {"00000000: " + std::string(12, ' ') + sp3 + "    "}},
        // clang-format off
        {"20 bytes absolute", twenty, false, 16, 20,
         // clang-format on
         {"@: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F " + sp3 + "0123456789:;<=>?",
          "@+16: 40 41 42 43 " + std::string(12 * 3, ' ') + sp3 + "@ABC" + std::string(12, ' ')}},
        // clang-format off
        {"20 bytes relative", twenty, true, 16, 20,
         // clang-format on
         {"00000000: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F " + sp3 + "0123456789:;<=>?",
          "00000010: 40 41 42 43 " + std::string(12 * 3, ' ') + sp3 + "@ABC" + std::string(12, ' ')}},
        // clang-format off
        {"unprintable bytes", {0x0A, 0x7F, 0x1F, 0x80, 0x20}, true, 5, 5,
         // clang-format on
         {"00000000: 0A 7F 1F 80 20 " + sp3 + ".\x7F.. "}},
    };
    uint32_t data = sym("g_scratch");
    for (const DumpCase& c : cases) {
        h.write_bytes(data, c.data.data(), c.data.size());
        call("memdump", {data, c.relative ? 1u : 0u, c.width, c.count});
        std::string expected;
        // Only a mark at the start is replaced, so the @ shown for byte 0x40 stays.
        for (std::string line : c.lines) {
            // clang-format off
            if (line.rfind("@+16", 0) == 0) line.replace(0, 4, hex8(data + 16));
            else if (line.rfind("@", 0) == 0) line.replace(0, 1, hex8(data));
            // clang-format on
            expected += line + "\r\n";
        }
        EXPECT_EQ(h.take_output(), expected) << c.what;
    }
    h.write_bytes(data, "ABCDE", 5);
    // Must match memdump with relative 1, width 8 and count 5.
    call("PrintBuffer8", {data, 8, 5});
    EXPECT_EQ(h.take_output(), "00000000: 41 42 43 44 45 " + std::string(9, ' ') + sp3 + "ABCDE   \r\n");
}

}  // namespace
}  // namespace boardsim::libsys_test
