// boardsim under bad input and faults, as a user meets them: every bad
// option value, unusable image and damaged ELF ends with one line on
// stderr and status 2; a firmware that faults with no handler is named for
// the exception it took; UART 1's file keeps what was sent when the run is
// killed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "cli_run.h"

// posix_spawn takes the child's environment as an argument, and POSIX leaves it to the program to
// declare this variable itself. The kill test below passes it on, so boardsim starts with the
// test's own environment.
extern char** environ;

namespace {

using namespace cli;

std::string echo_image() { return image("echo_image"); }

// The first n lines of a run's messages: what the run itself says, before
// the report of the sound ports that follows every run.
std::string first_lines(const std::string& text, int n) {
    // end is the index just past the last newline found, so each turn searches from the start of
    // the next line. For "a\nb\nc\n" and n = 2 it goes 0, 2, 4 and the result is "a\nb\n".
    size_t end = 0;
    for (int i = 0; i < n && end != std::string::npos; ++i) {
        end = text.find('\n', end);
        if (end != std::string::npos) ++end;
    }
    // npos means the text has fewer than n newlines. It is then returned whole, so a failed
    // comparison shows everything the run did say.
    return end == std::string::npos ? text : text.substr(0, end);
}

// Accepted values are checked by their effect, the cycle at which the run stops, since a value
// that was misread could still give status 0. Refused values are checked by the exact message.
TEST(CliBadInput, NumericOptionsAreReadStrictly) {
    struct Case {
        const char* args;
        int status;
        const char* err;  // all of stderr, or (status 0) a part of it
    };
    // The seconds follow from 50 million cycles to a second: 2e-7 s is 10 cycles. The too-large
    // values sit one past the limit: 18446744073709551616 and 0x10000000000000000 are both 2^64,
    // and 4294967296 is 2^32. 1e-400 is too small for a double and must be refused like 0, while
    // 1e-30 is still above 0 and becomes one cycle. The inner quotes in ' 5' and '' are gone by
    // the time boardsim reads the value; they keep the space and the empty argument alive on the
    // command line.
    const Case cases[] = {
        // Decimal unless written 0x: a leading zero is not octal.
        {"--max-cycles 010", 0, "stopped at the limit, cycle 10 "},
        {"--max-cycles 0x10", 0, "stopped at the limit, cycle 16 "},
        {"--max-cycles 0X1f", 0, "stopped at the limit, cycle 31 "},
        {"--seconds 2e-7", 0, "stopped at the limit, cycle 10 "},
        {"--seconds 1e-30", 0, "stopped at the limit, cycle 1 "},  // less than a cycle is one cycle
        {"--clock-start 0x10 --max-cycles 5", 0, "stopped at the limit, cycle 5 "},
        {"--max-cycles -5", 2,
         "boardsim: --max-cycles: '-5' is not a whole number (decimal digits, or hex digits after 0x)\n"},
        {"--max-cycles +5", 2,
         "boardsim: --max-cycles: '+5' is not a whole number (decimal digits, or hex digits after 0x)\n"},
        {"--max-cycles ' 5'", 2,
         "boardsim: --max-cycles: ' 5' is not a whole number (decimal digits, or hex digits after 0x)\n"},
        {"--max-cycles 5k", 2,
         "boardsim: --max-cycles: '5k' is not a whole number (decimal digits, or hex digits after 0x)\n"},
        {"--max-cycles 0x", 2,
         "boardsim: --max-cycles: '0x' is not a whole number (decimal digits, or hex digits after 0x)\n"},
        {"--max-cycles 18446744073709551616", 2,
         "boardsim: --max-cycles: '18446744073709551616' is too large (at most 18446744073709551615)\n"},
        {"--max-cycles 0x10000000000000000", 2,
         "boardsim: --max-cycles: '0x10000000000000000' is too large (at most 18446744073709551615)\n"},
        {"--max-cycles ''", 2,
         "boardsim: --max-cycles: '' is empty: give a whole number (at most 18446744073709551615)\n"},
        {"--max-cycles", 2, "boardsim: --max-cycles: 1 required TEXT missing (boardsim --help lists the usage)\n"},
        {"--seconds 0", 2, "boardsim: --seconds: '0' is not greater than 0\n"},
        {"--seconds 0.0", 2, "boardsim: --seconds: '0.0' is not greater than 0\n"},
        {"--seconds 1e-400", 2, "boardsim: --seconds: '1e-400' is not greater than 0\n"},
        {"--seconds -1", 2, "boardsim: --seconds: '-1' is not a number of seconds (such as 2, 0.5 or 1e-3)\n"},
        {"--seconds nan", 2, "boardsim: --seconds: 'nan' is not a number of seconds (such as 2, 0.5 or 1e-3)\n"},
        {"--seconds inf", 2, "boardsim: --seconds: 'inf' is not a number of seconds (such as 2, 0.5 or 1e-3)\n"},
        {"--seconds 0x1p3", 2, "boardsim: --seconds: '0x1p3' is not a number of seconds (such as 2, 0.5 or 1e-3)\n"},
        {"--seconds 1e", 2, "boardsim: --seconds: '1e' is not a number of seconds (such as 2, 0.5 or 1e-3)\n"},
        {"--seconds .", 2, "boardsim: --seconds: '.' is not a number of seconds (such as 2, 0.5 or 1e-3)\n"},
        {"--seconds ''", 2, "boardsim: --seconds: '' is not a number of seconds (such as 2, 0.5 or 1e-3)\n"},
        {"--seconds 1e99", 2,
         "boardsim: --seconds: '1e99' is more than the longest limit a run takes (1000000 s; leave --seconds "
         "out for none)\n"},
        {"--seconds 1e400", 2,
         "boardsim: --seconds: '1e400' is more than the longest limit a run takes (1000000 s; leave --seconds "
         "out for none)\n"},
        {"--clock-start 4294967296", 2, "boardsim: --clock-start: '4294967296' is too large (at most 4294967295)\n"},
        {"--clock-start -1", 2,
         "boardsim: --clock-start: '-1' is not now or a whole number of seconds (decimal, or hex after 0x)\n"},
        {"--ram-fill 0x100000000", 2, "boardsim: --ram-fill: '0x100000000' is not zero, 0xWORD or random[:SEED]\n"},
        {"--ram-fill random:-1", 2, "boardsim: --ram-fill: 'random:-1' is not zero, 0xWORD or random[:SEED]\n"},
        {"--hazards maybe", 2, "boardsim: --hazards: 'maybe' is not off, warn or error\n"},
    };
    for (const Case& c : cases) {
        CliRun r = run_cli(echo_image() + " " + c.args, "q");
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        // A run that starts also prints its stop line and the sound report, so only a part is
        // looked for. A refused run must print the message and nothing else, hence the comparison
        // of the whole text.
        if (c.status == 0)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.args;
    }
}

// The help text's promise: usage errors and images that cannot be run are
// status 2, each with one line; --help and --version are status 0.
TEST(CliBadInput, ExitStatusesAreTheOnesTheHelpNames) {
    // CMake makes a CMakeFiles directory in its build directories, so this is a path that exists
    // but is a directory.
    const std::string dir = std::string(IMAGE_DIR) + "/CMakeFiles";
    const std::string not_elf = temp_path("notes.txt");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before boardsim opens it.
    std::ofstream(not_elf) << "not a firmware image\n";
    struct Case {
        std::string args;
        int status;
        std::string err;  // all of stderr
    };
    // The file cases go from a path that is not there, through a directory and a device, to a text
    // file and then a real ELF for the wrong machine. That last one is boardsim's own executable,
    // which is built for the host.
    const Case cases[] = {
        {"", 2, "boardsim: A subcommand is required (boardsim --help lists the usage)\n"},
        {"walk", 2, "boardsim: A subcommand is required (boardsim --help lists the usage)\n"},
        {"run", 2, "boardsim: run: give the firmware's ELF image (boardsim run IMAGE [options])\n"},
        {"run " + echo_image() + " --bogus", 2,
         "boardsim: The following argument was not expected: --bogus (boardsim --help lists the usage)\n"},
        {"run " + echo_image() + " " + echo_image(), 2,
         "boardsim: The following argument was not expected: " + echo_image() + " (boardsim --help lists the usage)\n"},
        {"run /nonexistent/image.elf", 2, "boardsim: /nonexistent/image.elf: No such file or directory\n"},
        {"run " + dir, 2, "boardsim: " + dir + ": is a directory, not an image file\n"},
        {"run /dev/null", 2, "boardsim: /dev/null: is not a regular file\n"},
        {"run " + not_elf, 2, "boardsim: " + not_elf + ": not an ELF file (boardsim runs the firmware's ELF image)\n"},
        {"run " + std::string(BOARDSIM_PATH), 2,
         "boardsim: " + std::string(BOARDSIM_PATH) + ": not a 32-bit big-endian MIPS image\n"},
        {"run " + echo_image() + " --uart1 /nonexistent/uart1.txt", 2,
         "boardsim: /nonexistent/uart1.txt: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        // A BOARDSIM_IMAGE set in the developer's shell would supply an image to the bare "run"
        // case, which expects the complaint that none was given. env -u removes it for the child.
        CliRun r = run_boardsim(c.args, "q", "env -u BOARDSIM_IMAGE");
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }

    CliRun help = run_boardsim("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status: 2 on a usage error"), std::string::npos) << help.out;
    CliRun run_help = run_boardsim("run --help");
    EXPECT_EQ(run_help.status, 0);
    EXPECT_NE(run_help.out.find("2 on a usage error or when the image cannot be run"), std::string::npos)
        << run_help.out;
    CliRun version = run_boardsim("--version");
    EXPECT_EQ(version.status, 0);
    // "boardsim MAJOR.MINOR.PATCH\n"
    const std::string prefix = "boardsim ";
    // The length below is an unsigned subtraction, which would wrap on output shorter than the
    // prefix and newline. This stops the test first, and also demands at least one character
    // between the two.
    ASSERT_GT(version.out.size(), prefix.size() + 1) << version.out;
    // Cuts out what lies between the prefix and the last character. For "boardsim 1.2.3\n", 15
    // characters with a prefix of 9, it takes 5 characters from index 9: "1.2.3".
    const std::string number = version.out.substr(prefix.size(), version.out.size() - prefix.size() - 1);
    // The cut above went by length alone, so putting the pieces together again is what checks the
    // prefix and the final newline.
    EXPECT_EQ(version.out, prefix + number + "\n");
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << version.out;
    EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << version.out;
    EXPECT_EQ(version.err, "");
}

// The image is the positional argument when given, else BOARDSIM_IMAGE
// (run.sh names its default image that way).
TEST(CliBadInput, TheImageComesFromTheEnvironmentOnlyWhenNoneIsGiven) {
    // With no positional image, reaching the cycle limit with status 0 shows that the variable was
    // used. Five cycles are 0.0000001 s, which prints as 0.000000.
    CliRun r = run_boardsim("run --max-cycles 5", "", "BOARDSIM_IMAGE=" + image("tiny_image"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_lines(r.err, 1), "boardsim: stopped at the limit, cycle 5 (0.000000 s of board time)\n");
    // The variable names a file that does not exist, so a run that looked at it would fail with
    // status 2. No limit is given: the run ends by the firmware's own halt.
    r = run_boardsim("run " + image("tiny_image"), "", "BOARDSIM_IMAGE=/nonexistent.elf");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_lines(r.err, 1),
              "boardsim: firmware halted at 0x4000001c <finished> (jump to itself, interrupts disabled)\n");
}

// --- ELF images made here, damaged on purpose -----------------------------

struct TestSegment {
    // Written as both the virtual and the physical address of the segment.
    uint32_t addr;
    std::vector<uint8_t> bytes;
    // Kept apart from bytes.size() and not checked against it, so a test can ask for zero-filled
    // memory after the bytes (larger) or for an invalid segment (smaller).
    uint32_t mem_size;
};

// Overwrites two bytes in place, high byte first, whatever the host's byte order. The string must
// already reach at + 2. The casts keep the low 8 bits, so bits of v above 16 are dropped.
void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}
// The high half goes first: 0x40000080 is stored as 40 00 00 80.
void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v >> 16);
    put16(s, at + 2, v & 0xFFFF);
}

// make_elf fills these fields and the damage cases overwrite them, so both must use the same
// offsets.
constexpr size_t kPhoff = 28, kPhentsize = 42, kPhnum = 44;  // offsets in the ELF header

// A big-endian MIPS executable: the ELF header, the program headers right
// after it, then each segment's bytes. No sections, so no symbols.
std::string make_elf(uint32_t entry, const std::vector<TestSegment>& segments) {
    // 52 bytes of ELF header and 32 for each program header, all zero at first. Fields not set
    // below, such as the section table's offset and count, stay 0, which says there are no
    // sections.
    std::string f(52 + 32 * segments.size(), '\0');
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F';
    f[4] = 1;  // ELFCLASS32
    f[5] = 2;  // ELFDATA2MSB
    f[6] = 1;  // EV_CURRENT
    put16(f, 16, 2);  // ET_EXEC
    put16(f, 18, 8);  // EM_MIPS
    put32(f, 20, 1);
    put32(f, 24, entry);
    put32(f, kPhoff, 52);
    put16(f, 40, 52);
    put16(f, kPhentsize, 32);
    put16(f, kPhnum, static_cast<uint32_t>(segments.size()));
    put16(f, 46, 40);
    // The headers' space is already reserved, so appending a segment's bytes does not move them,
    // and put32 can still write to the later headers.
    for (size_t i = 0; i < segments.size(); ++i) {
        const TestSegment& s = segments[i];
        const size_t ph = 52 + 32 * i;
        put32(f, ph, 1);  // PT_LOAD
        // The file's present size is where this segment's bytes will land, so it must be read
        // before the append below. With two segments of 8 bytes the headers end at 116, and the
        // offsets are 116 and 124.
        put32(f, ph + 4, static_cast<uint32_t>(f.size()));
        put32(f, ph + 8, s.addr);
        put32(f, ph + 12, s.addr);
        put32(f, ph + 16, static_cast<uint32_t>(s.bytes.size()));
        put32(f, ph + 20, s.mem_size);
        // Read, write and execute permission: 4 + 2 + 1.
        put32(f, ph + 24, 7);
        put32(f, ph + 28, 4);
        f.append(s.bytes.begin(), s.bytes.end());
    }
    return f;
}

// b . ; nop
const std::vector<uint8_t> kSpin = {0x10, 0x00, 0xFF, 0xFF, 0, 0, 0, 0};

TEST(CliBadInput, DamagedElfImagesAreNamedForWhatIsWrong) {
    // This image is 52 + 32 + 8 = 92 bytes long, and its segment's bytes start at 84 (0x54). The
    // messages below quote these numbers, so a change to kSpin's length or to the headers changes
    // them too.
    const std::string good = make_elf(0x40000000, {{0x40000000, kSpin, 0x100}});
    const std::string two = make_elf(0x40000000, {{0x40000000, kSpin, 0x100}, {0x40001000, kSpin, 8}});
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // after "boardsim: PATH: "
    };
    // In phdrs_cut the two headers should span 52 to 116 (0x34 to 0x74), but the file stops at 92,
    // inside the second. garbage_after_header keeps a valid ELF header, so the first bad value met
    // is the program header's type. The ranges in the overlap messages include their last byte:
    // 0x40000000 with size 0x100 ends at 0x400000ff. In past_the_address_space, 0xfffffff0 + 0x20
    // would wrap to 0x10 in 32 bits.
    std::vector<Case> cases = {
        {"header_cut", good.substr(0, 40), "cut short inside its ELF header (40 of 52 bytes)"},
        {"phdrs_cut", two.substr(0, 52 + 40),
         "cut short inside its program headers (2 of 32 bytes from offset 0x34 end at 0x74, the file has 92 "
         "bytes)"},
        {"garbage_after_header", good.substr(0, 52) + std::string(200, '\xA5'),
         "program header 0 has type 0xa5a5a5a5, which no ELF defines (damaged program headers)"},
        {"overlap", make_elf(0x40000000, {{0x40000000, kSpin, 0x100}, {0x40000080, kSpin, 0x100}}),
         "segments 0 (0x40000000..0x400000ff) and 1 (0x40000080..0x4000017f) overlap in memory"},
        {"overlap_inside", make_elf(0x40000000, {{0x40000000, kSpin, 0x1000}, {0x40000800, kSpin, 8}}),
         "segments 0 (0x40000000..0x40000fff) and 1 (0x40000800..0x40000807) overlap in memory"},
        {"more_in_file_than_memory", make_elf(0x40000000, {{0x40000000, kSpin, 4}}),
         "segment 0 at 0x40000000 holds more bytes in the file (0x8) than in memory (0x4)"},
        {"outside_ram", make_elf(0x40000000, {{0x20000000, kSpin, 8}}),
         "the segment at 0x20000000..0x20000007 lies outside RAM (0x40000000..0x7fffffff)"},
        {"past_the_address_space", make_elf(0x40000000, {{0xFFFFFFF0u, kSpin, 0x20}}),
         "segment 0 at 0xfffffff0 of 0x20 bytes runs past the end of the address space"},
    };
    {
        std::string f = good;
        put32(f, kPhoff, 0x100000);
        cases.push_back({"phoff_past_end", f, "e_phoff 0x100000 points past the end of the file (92 bytes)"});
        // Overwrites the same field as the case before, so f need not be restored. The vector
        // holds its own copy of the bytes, which this leaves alone.
        put32(f, kPhoff, 8);
        cases.push_back({"phoff_in_header", f, "e_phoff 0x8 points into the ELF header (a damaged ELF header)"});
    }
    {
        std::string f = good;
        put16(f, kPhentsize, 40);
        cases.push_back({"phentsize", f, "program header entries of 40 bytes, not 32 (a damaged ELF header)"});
        // Starts again from the good image so that each case carries a single kind of damage and
        // its message can have only one cause.
        f = good;
        put16(f, kPhnum, 0);
        cases.push_back({"no_phdrs", f, "has no program headers, so nothing to load"});
        f = good;
        put32(f, 52 + 16, 0x1000);  // p_filesz beyond the file
        // The memory size is raised as well. Left at 0x100, it would be smaller than the file
        // size, and the image would also be wrong in the way more_in_file_than_memory tests.
        put32(f, 52 + 20, 0x1000);
        cases.push_back({"segment_past_end", f,
                         "segment 0 at 0x40000000 is truncated: its 0x1000 bytes from offset 0x54 run past the "
                         "end of the file (92 bytes)"});
        f = good;
        put16(f, 16, 1);  // ET_REL
        cases.push_back({"relocatable", f, "not an executable (relocatable or shared object)"});
        f = good;
        f[5] = 1;  // little-endian
        cases.push_back({"little_endian", f, "not a 32-bit big-endian MIPS image"});
    }
    for (const Case& c : cases) {
        const std::string path = temp_path(std::string(c.name) + ".elf");
        // The string's length decides how much is written, so the zero bytes in the image do not
        // end it early. The file is closed before the run starts.
        std::ofstream(path, std::ios::binary) << c.bytes;
        CliRun r = run_cli(path);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "boardsim: " + path + ": " + c.message + "\n") << c.name;
    }

    // The undamaged image runs, and says nothing but where it halted.
    const std::string path = temp_path("good.elf");
    // The control for the cases above: they are built by the same make_elf, so if it produced a
    // bad image itself, this run would fail.
    std::ofstream(path, std::ios::binary) << good;
    CliRun r = run_cli(path);
    EXPECT_EQ(r.status, 0) << r.err;
    // No <name> follows the address, because the image has no symbols.
    EXPECT_EQ(first_lines(r.err, 1), "boardsim: firmware halted at 0x40000000 (jump to itself, interrupts disabled)\n");
}

// The board starts every image at 0x40000000; an image that names another
// entry point still runs from there, with a warning.
TEST(CliBadInput, AnEntryPointElsewhereIsWarnedAbout) {
    const std::string path = temp_path("entry.elf");
    // The named entry lies inside the segment's 0x200 bytes of memory but beyond the 8 bytes of
    // code, which sit at 0x40000000. The halt address therefore tells which of the two the run
    // started from.
    std::ofstream(path, std::ios::binary) << make_elf(0x40000100, {{0x40000000, kSpin, 0x200}});
    CliRun r = run_cli(path);
    EXPECT_EQ(r.status, 0) << r.err;
    // Two lines, as the warning is printed before the run's own halt line.
    EXPECT_EQ(first_lines(r.err, 2),
              "boardsim: warning: " + path +
                  ": the entry point is 0x40000100, but the board starts every image at 0x40000000\n"
                  "boardsim: firmware halted at 0x40000000 (jump to itself, interrupts disabled)\n");
}

// A raw binary is refused, and the message names the ELF to give instead
// when it lies beside it.
TEST(CliBadInput, RawBinariesAreRefusedForTheirElf) {
    const std::string bin = std::string(FIRMWARE_IMAGE_DIR) + "/demo.bin";
    CliRun r = run_cli(bin);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "boardsim: " + bin + ": is a raw binary, not an ELF file: give the ELF image, " +
                         FIRMWARE_IMAGE_DIR + "/demo.elf\n");

    const std::string alone = temp_path("alone.bin");
    // The same bytes under a name with no ELF beside it, so the two runs differ only in what
    // boardsim can suggest.
    std::ofstream(alone, std::ios::binary) << slurp(bin);
    r = run_cli(alone);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "boardsim: " + alone + ": is a raw binary, not an ELF file: give the ELF image it was made from\n");
}

// A fault with nothing to handle it ends in the jump to itself at the
// exception address; the halt names the exception that led there.
TEST(CliBadInput, AHaltNamesTheLastException) {
    struct Case {
        const char* image;
        const char* err;
    };
    // The first three halt at the same address, so only the part after "last exception" tells them
    // apart. MIPS sets BadVAddr for address errors but not for bus errors, so the DBE line has
    // none. For a fault in a delay slot EPC holds the branch's address, not that of the faulting
    // instruction, which is why the message adds where it happened. The fourth halts with no
    // exception to name.
    const Case cases[] = {
        {"fault_image_1",
         "boardsim: firmware halted at 0x40000080 <no_handler> (jump to itself, interrupts disabled); last "
         "exception: AdEL (address error on a load or fetch) at EPC 0x40000008 <_start+0x8>, BadVAddr "
         "0x00000003\n"},
        {"fault_image_2",
         "boardsim: firmware halted at 0x40000080 <no_handler> (jump to itself, interrupts disabled); last "
         "exception: DBE (bus error on a load or store) at EPC 0x40000008 <_start+0x8>\n"},
        {"fault_image_3",
         "boardsim: firmware halted at 0x40000080 <no_handler> (jump to itself, interrupts disabled); last "
         "exception: AdES (address error on a store) at EPC 0x40000008 <_start+0x8> (in the delay slot of the "
         "branch there), BadVAddr 0x00000003\n"},
        {"fault_image_4",
         "boardsim: firmware halted at 0x40000010 <_start+0x10> (jump to itself, interrupts enabled but no "
         "source armed)\n"},
    };
    for (const Case& c : cases) {
        // Both engines must give the same text, down to EPC and the delay slot. The space before
        // --no-jit separates it from the image path.
        for (const char* engine : {"", " --no-jit"}) {
            // The limit only keeps a run that fails to halt from hanging the test.
            CliRun r = run_cli(image(c.image) + engine + " --max-cycles 10000000");
            EXPECT_EQ(r.status, 0) << c.image << engine;
            EXPECT_EQ(first_lines(r.err, 1), c.err) << c.image << engine;
        }
    }
}

// UART 1's file holds each byte as it is sent: a run that never ends, killed
// from outside, leaves what the firmware printed.
TEST(CliBadInput, UartOneFileKeepsWhatWasSentWhenKilled) {
    const std::string uart1 = temp_path("uart1"), out = temp_path("out");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    // The child inherits the write end too. Closed there, it leaves the test as the pipe's only
    // writer, in control of when the input ends.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv takes pointers to non-const char, so the arguments are held in strings of their own,
    // which must live until the spawn below has returned.
    std::string path = BOARDSIM_PATH, run = "run", img = echo_image(), opt = "--uart1";
    char* argv[] = {path.data(), run.data(), img.data(), opt.data(), const_cast<char*>(uart1.c_str()), nullptr};
    pid_t pid = 0;
    // Started directly and not through a shell, so pid is boardsim itself and the signal below
    // reaches it. posix_spawn returns the error number, 0 on success.
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // The input stays open: the firmware echoes it and then waits for more.
    ASSERT_EQ(write(in[1], "hello\n", 6), 6);
    std::string seen;
    // 600 waits of 50 ms allow up to 30 s, and the loop ends as soon as the text is complete.
    // Seeing it here, before the kill, shows that it reaches the file while the run is still
    // going.
    for (int i = 0; i < 600 && seen != "hello\n"; ++i) {  // a bound against a hang, not a speed check
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = slurp(uart1);
    }
    // SIGKILL cannot be caught, so boardsim gets no chance to flush or close anything. It is sent
    // even when the loop ran out, so no process is left behind.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only once the child is gone: ended input would let the run finish by itself, and the
    // test would no longer be about a kill.
    close(in[1]);
    // Fails if boardsim had already exited on its own, since the status would then be that of a
    // normal exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(slurp(uart1), "hello\n");
}

}  // namespace
