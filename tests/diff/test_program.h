// A batch of random sequences as one static MIPS program that runs the same
// way in qemu-mips (Linux user mode) and on our board: each sequence sets
// every register, runs, and stores its registers next to its data area; at
// the end the program write()s all records to stdout and exits.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "random_sequence.h"

namespace boardsim::diff {

// Linked by test_program.ld at the board's entry, 0x40000000: every address
// (link registers, jump targets) is the same in both machines.
constexpr unsigned kRecordRegisterWords = 34;  // $0..$31, HI, LO
constexpr unsigned kRecordBytes = kRecordRegisterWords * 4 + kDataBytes;
// The program stops here (before the system calls) on our board.
constexpr std::string_view kResultsSymbol = "results";
constexpr std::string_view kReportSymbol = "report_results";

struct SequencePrefix {
    const Sequence* sequence;
    size_t units;  // a prefix of the sequence's units; branches past it go to its end
};

std::string program_source(const std::vector<SequencePrefix>& prefixes);

struct EndState {
    std::array<uint32_t, 32> gprs{};
    uint32_t hi = 0;
    uint32_t lo = 0;
    std::array<uint8_t, kDataBytes> data{};
    bool operator==(const EndState& o) const { return gprs == o.gprs && hi == o.hi && lo == o.lo && data == o.data; }
    bool operator!=(const EndState& o) const { return !(*this == o); }
};

// Record `index` of the results bytes (as the program left them: big-endian).
EndState end_state(const std::vector<uint8_t>& results, size_t index);

// A side-by-side listing of the registers (differences marked) and of the
// data words that differ.
std::string describe_difference(const EndState& qemu, const EndState& ours);

}  // namespace boardsim::diff
