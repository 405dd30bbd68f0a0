// Execution profiles and coverage of a run (boardsim run --profile FILE,
// --coverage FILE). While it is on, the CPU traces every instruction (in the
// interpreter), so a profiled run is slower; the results are the same.
//
// The profile: per function of the image's symbols, the calls (entries by a
// linking jump: jal, jalr, bltzal, bgezal), the instructions run and the
// cycles they took (an instruction's cycles run until the next one starts,
// so an exception's entry and an idle loop skipped ahead count where they
// happen); per interrupt line, the interrupts taken with it pending, from
// the entry at the exception vector to the rfe that ends that exception
// (count, mean and largest, in cycles); and the share of cycles spent in the
// idle loop (a branch to itself and its delay slot).
//
// The coverage: per function, how many of its instruction words ran, and
// the address ranges that never did; or, for an image with DWARF line
// information, the same by source line in lcov's format.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/board.h"
#include "host/dwarf_lines.h"
#include "host/elf_image.h"

namespace boardsim {

class Profiler {
public:
    Profiler(Board& board, const ElfImage& image);  // starts tracing
    ~Profiler();  // stops
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // The texts as the files hold them, up to the board's present cycle.
    std::string profile() const;
    std::string coverage() const;
    // The coverage in lcov's tracefile format from the image's line table
    // (read_line_table()): per source file its functions with their calls,
    // and each line with code in a function and how often it ran (the most
    // any of its instruction words ran). genhtml makes pages of it.
    std::string lcov(const std::vector<LineRow>& rows) const;

    // Visible for the tests.
    struct LineStats {
        uint64_t count = 0;
        uint64_t total = 0;
        uint64_t max = 0;
    };
    const LineStats& line(unsigned n) const { return lines_[n & 7]; }
    uint64_t calls(uint32_t function_addr) const;

private:
    struct Counts {
        uint64_t insns = 0;
        uint64_t cycles = 0;
    };
    struct Open {
        Cycle start;
        uint32_t lines;  // pending and enabled at the entry (0: not an interrupt)
    };
    void on_instruction(uint32_t pc, Cycle cycle);
    // Per-pc counts with the last instruction's cycles run to `now`.
    std::unordered_map<uint32_t, Counts> settled() const;
    bool idle_word(uint32_t pc) const;

    Board& board_;
    std::vector<ElfImage::Function> functions_;
    std::unordered_map<uint32_t, uint64_t> calls_;  // by function start
    std::unordered_map<uint32_t, Counts> per_pc_;
    uint32_t last_pc_ = 0, before_last_pc_ = 0;
    Cycle last_cycle_ = 0;
    bool have_last_ = false;
    std::vector<Open> open_;
    LineStats lines_[8];
};

}  // namespace boardsim
