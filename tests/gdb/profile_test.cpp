// Profiles and coverage of the gdb_target image: what its code implies
// (four calls of scale, three timer interrupts, the branch_probe word its
// taken branch skips), as the report files show it.
#include "host/profile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/dwarf_lines.h"
#include "host/elf_image.h"

namespace boardsim {
namespace {

// The row of `name` in a report: its fields after the name.
std::string row(const std::string& report, const std::string& name) {
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first != name) continue;
        std::string rest, f;
        while (fields >> f) rest += (rest.empty() ? "" : " ") + f;
        return rest;
    }
    return "<no row " + name + ">";
}

TEST(Profile, GdbTargetShowsItsCallsInterruptsAndUnreachedWords) {
    ElfImage image = ElfImage::read_file(GDB_TARGET_IMAGE);
    Board board;
    ASSERT_TRUE(image.load_into(board.bus()));
    board.reset();
    Profiler profiler(board, image);
    EXPECT_FALSE(board.cpu().jit());  // traced in the interpreter
    ASSERT_EQ(board.run(50'000'000), StopReason::Halted);

    const std::string profile = profiler.profile();
    // scale is called four times by main's loop, main once by the start-up.
    const std::string scale = row(profile, "scale");
    EXPECT_EQ(scale.substr(0, 2), "4 ") << scale;
    EXPECT_EQ(row(profile, "main").substr(0, 2), "1 ") << profile;
    EXPECT_EQ(profiler.calls(*image.symbol("scale")), 4u);
    // The timer on line 7 interrupted three times (g_limit) before main went
    // on; no other line did.
    EXPECT_EQ(row(profile, "7").substr(0, 2), "3 ") << profile;
    EXPECT_EQ(profiler.line(7).count, 3u);
    EXPECT_GT(profiler.line(7).max, 20u);
    EXPECT_LE(profiler.line(7).total, 3 * profiler.line(7).max);
    EXPECT_EQ(profiler.line(5).count, 0u);
    EXPECT_NE(profile.find("idle loop 0.0 % of the cycles"), std::string::npos) << profile;

    // branch_probe: five words; the addiu its taken branch jumps over never ran.
    const uint32_t probe = *image.symbol("branch_probe");
    char skipped[32];
    std::snprintf(skipped, sizeof skipped, "0x%08x-0x%08x", probe + 8, probe + 11);
    EXPECT_EQ(row(profiler.coverage(), "branch_probe"), std::string("5 4 80.0 ") + skipped);
    // Every word of main ran: as many run as it has.
    std::istringstream main_row(row(profiler.coverage(), "main"));
    unsigned words = 0, run = 0;
    std::string share;
    main_row >> words >> run >> share;
    EXPECT_GT(words, 20u);
    EXPECT_EQ(run, words);
    EXPECT_EQ(share, "100.0");
}

// The record of one source file in an lcov text.
std::string record(const std::string& lcov, const std::string& file_suffix) {
    size_t at = 0;
    while ((at = lcov.find("SF:", at)) != std::string::npos) {
        size_t eol = lcov.find('\n', at);
        size_t end = lcov.find("end_of_record", at);
        std::string name = lcov.substr(at + 3, eol - at - 3);
        if (name.size() >= file_suffix.size() &&
            name.compare(name.size() - file_suffix.size(), std::string::npos, file_suffix) == 0)
            return lcov.substr(at, end - at);
        at = end;
    }
    return "<no record for " + file_suffix + ">";
}

TEST(Profile, LcovBySourceLineFromTheLineTable) {
    ElfImage image = ElfImage::read_file(GDB_TARGET_IMAGE);
    const std::vector<LineRow> rows = read_line_table(GDB_TARGET_IMAGE);
    ASSERT_FALSE(rows.empty());
    Board board;
    ASSERT_TRUE(image.load_into(board.bus()));
    board.reset();
    Profiler profiler(board, image);
    ASSERT_EQ(board.run(50'000'000), StopReason::Halted);
    const std::string lcov = profiler.lcov(rows);
    // branch_probe.S: line 8 beq, 9 its delay slot, 10 the addiu it skips, 11 jr, 12 nop.
    const std::string probe = record(lcov, "/firmware/tests/gdb/branch_probe.S");
    for (const char* line : {"FN:8,branch_probe\n", "FNDA:1,branch_probe\n", "DA:8,1\n", "DA:9,1\n", "DA:10,0\n",
                             "DA:11,1\n", "DA:12,1\n", "LF:5\n", "LH:4\n"})
        EXPECT_NE(probe.find(line), std::string::npos) << line << " in\n" << probe;
    const std::string target = record(lcov, "/firmware/tests/gdb/gdb_target.cpp");
    EXPECT_NE(target.find("FNDA:4,scale\n"), std::string::npos) << target;
}

TEST(Profile, MalformedLineTablesGiveNoRows) {
    // A unit header cut short, a length past the end, an unknown version,
    // an extended opcode longer than the unit: nothing read, nothing broken.
    const std::string cases[] = {
        // clang-format off
        std::string(""), std::string("\x00\x00", 2), std::string("\x00\x00\x00\x40\x00\x05", 6),
        // clang-format on
        std::string("\x00\x00\x00\x04\x00\x09\x00\x00", 8),
        std::string("\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x10", 12),
        std::string("\x00\x00\x00\x10\x00\x02\x00\x00\x00\x05\x01\x01\xfb\x0e\x00\x00\x00\x00\x00\x00", 20),
    };
    for (const std::string& c : cases) EXPECT_TRUE(parse_line_table(c, "", "").empty()) << c.size();
    EXPECT_TRUE(read_line_table("/nonexistent.elf").empty());
}

TEST(Profile, CountsOfAProgramWithoutSymbolsAndTheTranslatorBackAfter) {
    // addiu t0, zero, 3; loop: addiu t0, t0, -1; bne t0, zero, loop; nop;
    // then b . with a nop, where the board halts (nothing can interrupt).
    Board board;
    uint32_t at = Board::kEntry;
    for (uint32_t w : {0x24080003u, 0x2508FFFFu, 0x1500FFFEu, 0u, 0x1000FFFFu, 0u}) {
        board.bus().poke_word(at, w);
        at += 4;
    }
    board.reset();
    const bool jit = board.cpu().jit();
    ElfImage none = ElfImage::read_file(GDB_TARGET_IMAGE);  // its symbols do not cover this code
    {
        Profiler profiler(board, none);
        EXPECT_EQ(board.run(1000), StopReason::Halted);
        const std::string p = profiler.profile();
        EXPECT_NE(p.find("cycles 10, instructions 11"), std::string::npos)
            << p;  // the halting branch is counted, not run
    }
    EXPECT_EQ(board.cpu().jit(), jit);
}

}  // namespace
}  // namespace boardsim
