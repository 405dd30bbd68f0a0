/*
 * Turns a batch of sequence prefixes into one assembly program and reads the results back.
 * program_source() lays the code of the prefixes end to end, so that each runs into the next and
 * the last into the report code, which writes out the results area and exits. Each prefix has its
 * own record there: the register words, then the data area that the base register points to.
 * end_state() decodes one record by the same layout, and describe_difference() prints two decoded
 * states side by side.
 */
#include "test_program.h"

#include <cstdio>
#include <stdexcept>

#include "core/hex.h"

namespace boardsim::diff {
namespace {

std::string reg(unsigned r) { return "$" + std::to_string(r); }

// lui/ori: two real instructions whatever the value (no assembler macros).
std::string load_constant(unsigned r, uint32_t value) {
    // ori zero-extends, so the halves are independent: 0x8000FFFE gives lui 32768 and ori 65534.
    return "    lui " + reg(r) + "," + std::to_string(value >> 16) + "\n    ori " + reg(r) + "," + reg(r) + "," +
           std::to_string(value & 0xffffu) + "\n";
}

std::string unit_label(size_t n, size_t unit) { return "s" + std::to_string(n) + "_u" + std::to_string(unit); }
std::string end_label(size_t n) { return "s" + std::to_string(n) + "_end"; }
std::string data_label(size_t n) { return "s" + std::to_string(n) + "_data"; }

// Offset of a record's register words from its data area (the base register).
int register_offset(unsigned word) { return static_cast<int>(word * 4) - static_cast<int>(kRecordRegisterWords * 4); }

// units must not exceed the sequence's length. The registers are loaded anew, so nothing left in
// them by the previous sequence matters.
std::string sequence_code(size_t n, const Sequence& s, size_t units) {
    std::string out = "# " + std::string(s.profile) + " seed " + std::to_string(s.seed) + "\n";
    // HI and LO first, through $1, long before any mfhi/mflo of this sequence.
    out += load_constant(1, s.initial_hi) + "    mthi $1\n";
    out += load_constant(1, s.initial_lo) + "    mtlo $1\n";
    for (unsigned r = 1; r < 32; r++) {
        if (r == kDataBaseRegister) continue;
        out += load_constant(r, s.initial_gprs[r]);
    }
    out += "    lui " + reg(kDataBaseRegister) + ",%hi(" + data_label(n) + ")\n";
    out += "    addiu " + reg(kDataBaseRegister) + "," + reg(kDataBaseRegister) + ",%lo(" + data_label(n) + ")\n";
    for (size_t u = 0; u < units; u++) {
        const Unit& unit = s.units[u];
        // With only three units kept, a branch to unit 5 goes to the end label, so a shortened
        // sequence still links and runs to its end.
        std::string target = unit.target && *unit.target < units ? unit_label(n, *unit.target) : end_label(n);
        out += unit_label(n, u) + ":\n" + unit_text(unit, target);
    }
    // The nop lets a load at the very end land before its register is stored.
    out += end_label(n) + ":\n    nop\n";
    // Relies on the sequence leaving the base register alone. $1 is saved here before the lines
    // below reuse it for HI and LO.
    for (unsigned r = 0; r < 32; r++)
        out += "    sw " + reg(r) + "," + std::to_string(register_offset(r)) + "(" + reg(kDataBaseRegister) + ")\n";
    out += "    mfhi $1\n    sw $1," + std::to_string(register_offset(32)) + "(" + reg(kDataBaseRegister) + ")\n";
    out += "    mflo $1\n    sw $1," + std::to_string(register_offset(33)) + "(" + reg(kDataBaseRegister) +
           ")\n    nop\n    nop\n";
    return out;
}

}  // namespace

std::string program_source(const std::vector<SequencePrefix>& prefixes) {
    // noreorder keeps delay slots as written, and noat allows $1 to be used without complaint.
    std::string out = "    .set noreorder\n    .set noat\n    .set nomacro\n    .text\n    .globl _start\n_start:\n";
    for (size_t p = 0; p < prefixes.size(); p++) out += sequence_code(p, *prefixes[p].sequence, prefixes[p].units);
    size_t bytes = prefixes.size() * kRecordBytes;
    out += "    .globl " + std::string(kReportSymbol) + "\n" + std::string(kReportSymbol) + ":\n";
    out += "    ori $4,$0,1\n    lui $5,%hi(" + std::string(kResultsSymbol) + ")\n";
    out += "    addiu $5,$5,%lo(" + std::string(kResultsSymbol) + ")\n";
    out += load_constant(6, static_cast<uint32_t>(bytes));
    out += "    ori $2,$0,4004\n    syscall\n    nop\n";  // write(1, results, bytes)
    out += "    ori $4,$0,0\n    ori $2,$0,4001\n    syscall\n    nop\n";  // exit(0)
    // .align 4 means 16 bytes here; the aligned load and store offsets count on the data areas
    // starting at a word boundary.
    out += "    .data\n    .align 4\n    .globl " + std::string(kResultsSymbol) + "\n" + std::string(kResultsSymbol) +
           ":\n";
    for (size_t p = 0; p < prefixes.size(); p++) {
        out += "    .space " + std::to_string(kRecordRegisterWords * 4) + "\n" + data_label(p) + ":\n";
        for (uint32_t w : prefixes[p].sequence->initial_data) out += "    .word " + hex32(w) + "\n";
    }
    return out;
}

EndState end_state(const std::vector<uint8_t>& results, size_t index) {
    size_t at = index * kRecordBytes;
    // Checked once for the full record, so the reads below stay in range.
    if (results.size() < at + kRecordBytes) throw std::runtime_error("results too short");
    auto word = [&](unsigned n) {
        const uint8_t* b = &results[at + 4 * n];
        // Words are big-endian: the bytes 12 34 56 78 give 0x12345678.
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
    };
    EndState s;
    for (unsigned r = 0; r < 32; r++) s.gprs[r] = word(r);
    s.hi = word(32);
    s.lo = word(33);
    for (unsigned i = 0; i < kDataBytes; i++) s.data[i] = results[at + kRecordRegisterWords * 4 + i];
    return s;
}

std::string describe_difference(const EndState& qemu, const EndState& ours) {
    std::string out = "  reg   qemu-mips   ours\n";
    auto row = [&](const std::string& name, uint32_t a, uint32_t b) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-4s  %s  %s%s\n", name.c_str(), hex32(a).c_str(), hex32(b).c_str(),
                      a != b ? "  <-- differs" : "");
        out += line;
    };
    for (unsigned r = 0; r < 32; r++) row(reg(r), qemu.gprs[r], ours.gprs[r]);
    row("hi", qemu.hi, ours.hi);
    row("lo", qemu.lo, ours.lo);
    // Registers are listed in full above, data words only where they differ. Bytes join most
    // significant first, so d+8 shows what lw at offset 8 would load.
    for (unsigned i = 0; i < kDataBytes; i += 4) {
        uint32_t a = 0, b = 0;
        for (unsigned k = 0; k < 4; k++) {
            a = a << 8 | qemu.data[i + k];
            b = b << 8 | ours.data[i + k];
        }
        if (a != b) row("d+" + std::to_string(i), a, b);
    }
    return out;
}

}  // namespace boardsim::diff
