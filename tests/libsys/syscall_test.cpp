/*
 * Drives the image's syscall services from outside: do_syscall is entered with a service code and
 * arguments, typed input is queued on the console beforehand, and the returned v0, the console
 * output and the caller's buffer are compared with what is expected. The booted image is kept for
 * the whole of a test, so input left unread by one call is still there for the next, which the
 * 32-character test relies on.
 */
#include "libsys_image.h"

namespace boardsim::libsys_test {
namespace {

struct SyscallCase {
    const char* what;
    uint32_t code;
    uint32_t a0;
    std::string input;
    std::string output;  // "@" stands for the syscall's own address
    // In the table, a service with no result has its own code here, as v0 is expected back
    // unchanged; the integer read has the number it returns.
    uint32_t v0;
};

class Syscalls : public LibsysImage {};

TEST_F(Syscalls, EachServiceCode) {
    const uint32_t text = sym("g_scratch") + 128;
    h.write_bytes(text, "line one\nrest", 14);
    const SyscallCase cases[] = {
        {"print most negative", 1, 0x80000000u, "", "-2147483648", 1},
        {"print zero", 1, 0, "", "0", 1},
        {"print 42", 1, 42, "", "42", 1},
        {"print -7", 1, static_cast<uint32_t>(-7), "", "-7", 1},
        {"print string", 4, text, "", "line one\r\nrest", 4},
        {"read integer", 5, 0, "123\r", "123\r\n", 123},
        {"read integer, no digits", 5, 0, "abc\r", "abc\r\n", 0},
        {"read integer, negative", 5, 0, "-45\n", "-45\r\n", static_cast<uint32_t>(-45)},
        {"read integer at end of input", 5, 0, "\x04", "", 0},
        {"unknown 3", 3, 0, "", "\r\nUnknown syscall (00000003) at @\r\n", 3},
        {"unknown 0", 0, 0, "", "\r\nUnknown syscall (00000000) at @\r\n", 0},
        {"unknown 2", 2, 0, "", "\r\nUnknown syscall (00000002) at @\r\n", 2},
        {"unknown 6", 6, 0, "", "\r\nUnknown syscall (00000006) at @\r\n", 6},
        {"unknown 7", 7, 0, "", "\r\nUnknown syscall (00000007) at @\r\n", 7},
        {"unknown 9", 9, 0, "", "\r\nUnknown syscall (00000009) at @\r\n", 9},
        {"unknown 11", 11, 0, "", "\r\nUnknown syscall (0000000B) at @\r\n", 11},
        {"unknown -1", 0xFFFFFFFFu, 0, "", "\r\nUnknown syscall (FFFFFFFF) at @\r\n", 0xFFFFFFFFu},
    };
    const std::string at = hex8(sym("do_syscall_insn"));
    for (const SyscallCase& c : cases) {
        h.send(c.input);
        RunResult r = h.call("do_syscall", {c.code, c.a0, 0});
        ASSERT_TRUE(r) << c.what << ": " << r.describe();
        std::string expected = c.output;
        // The address is known only from the loaded image, so the table carries a mark that is
        // replaced here by eight hex digits.
        if (size_t p = expected.find('@'); p != std::string::npos) expected.replace(p, 1, at);
        EXPECT_EQ(h.take_output(), expected) << c.what;
        EXPECT_EQ(r.value, c.v0) << c.what;
    }
}

TEST_F(Syscalls, ReadIntegerTakesAtMostThirtyTwoCharactersOfALine) {
    // Thirty zeros and "42" make up the 32 characters, which read as 42; "99" and the line end are
    // left for the second call.
    h.send(std::string(30, '0') + "4299\r");
    EXPECT_EQ(call("do_syscall", {5}), 42u);
    EXPECT_EQ(call("do_syscall", {5}), 99u);  // the rest stayed in stdin
}

// An end of input is reported once; the next read, of either service,
// reads the line typed after it.
TEST_F(Syscalls, ReadsAfterAnEndOfInputTakeTheNextLine) {
    h.send("\x04");
    EXPECT_EQ(call("do_syscall", {5}), 0u);
    h.send("7\r");
    EXPECT_EQ(call("do_syscall", {5}), 7u);
    EXPECT_EQ(h.take_output(), "7\r\n");

    uint32_t buf = sym("g_scratch");
    h.write_bytes(buf, "unchanged", 10);
    h.send("\x04");
    EXPECT_EQ(call("do_syscall", {8, buf, 16}), 8u);
    EXPECT_EQ(h.read_cstring(buf), "unchanged");  // no line: fgets leaves the buffer
    h.send("next\r");
    EXPECT_EQ(call("do_syscall", {8, buf, 16}), 8u);
    EXPECT_EQ(h.read_cstring(buf), "next\r\n");
    h.send("\x04");
    EXPECT_EQ(call("do_syscall", {8, buf, 16}), 8u);
    h.send("-3\r");
    EXPECT_EQ(call("do_syscall", {5}), static_cast<uint32_t>(-3));
}

TEST_F(Syscalls, ReadStringFillsTheCallersBuffer) {
    uint32_t buf = sym("g_scratch");
    // Filling with '#' first means the terminator that ends the string below must come from the
    // call, not from a zero already in the buffer.
    h.write_bytes(buf, std::string(32, '#').c_str(), 32);
    h.send("hello\r");
    EXPECT_EQ(call("do_syscall", {8, buf, 16}), 8u);
    EXPECT_EQ(h.read_cstring(buf), "hello\r\n");
    EXPECT_EQ(h.take_output(), "hello\r\n");

    h.send("abcdefghij\r");
    // A size of 5 leaves room for four characters and the terminator.
    EXPECT_EQ(call("do_syscall", {8, buf, 5}), 8u);
    EXPECT_EQ(h.read_cstring(buf), "abcd");
}

TEST_F(Syscalls, ExitEndsInTheFinalLoopWithInterruptsOff) {
    // Uses enter with a stop at _exit, since this service does not come back to the idle loop that
    // call waits for.
    ASSERT_TRUE(enter("do_syscall", {10}, 0x7FFF0000u, "_exit"));
    EXPECT_EQ(h.reg(4), 0u);
    EXPECT_EQ(h.cpu().cp0(12) & kStatusIEc, 0u);
    EXPECT_EQ(h.run_to_halt(1'000'000).why, StopWhy::Halted);
}

TEST_F(Syscalls, ItoaWritesIntoItsOwnBuffer) {
    struct {
        int32_t value;
        const char* text;
        // clang-format off
    } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {2147483647, "2147483647"},
                 {static_cast<int32_t>(0x80000000u), "-2147483648"}, {1000000, "1000000"}};
    // clang-format on
    uint32_t buf_end = sym("itoa_buf") + 11;
    for (const auto& c : cases) {
        uint32_t p = call("itoa", {static_cast<uint32_t>(c.value)});
        EXPECT_EQ(h.read_cstring(p), c.text);
        // The digits end at a fixed place and the start moves: "-2147483648" has 11 characters and
        // begins at itoa_buf itself, "0" begins at itoa_buf + 10.
        EXPECT_EQ(p + std::string(c.text).size(), buf_end) << c.text;
    }
}

}  // namespace
}  // namespace boardsim::libsys_test
