/*
 * Counts instructions and cycles per address while the CPU runs, then groups them into text
 * reports. The CPU's trace hook feeds on_instruction() from construction to destruction, and it
 * fills the per-address counts, the calls and the interrupt times. The reports only read that
 * state: profile() and coverage() group it by function, lcov() by source line. The searches by
 * address need the function list and the line rows sorted by address.
 */
#include "host/profile.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/hex.h"
#include "cpu/cop0.h"

namespace boardsim {

namespace {

constexpr uint32_t kRfe = 0x42000010u;

// jal, jalr, bltzal, bgezal: the jumps that make a call.
bool is_link(uint32_t w) {
    // The opcode is the top six bits. Under opcode 1 the rt field tells the branches apart: bltzal
    // is 0x10 and bgezal 0x11, so the mask 0x1E drops the bit they differ in.
    const uint32_t op = w >> 26;
    if (op == 3) return true;
    if (op == 0) return (w & 0x3Fu) == 0x09;
    if (op == 1) return ((w >> 16) & 0x1Eu) == 0x10;
    return false;
}

// A branch or jump to its own address: the idle loop.
bool is_self_branch(uint32_t w, uint32_t pc) {
    const uint32_t op = w >> 26;
    // The offset counts words from the delay slot, so 0xFFFF (-1) leads back to the branch: pc + 4
    // - 4.
    if (op == 4 && ((w >> 21) & 31) == ((w >> 16) & 31)) return (w & 0xFFFFu) == 0xFFFFu;  // beq r, r, .
    if (op == 2) return ((pc & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == pc;  // j .
    return false;
}

std::string percent(uint64_t part, uint64_t whole) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return buf;
}

}  // namespace

Profiler::Profiler(Board& board, const ElfImage& image) : board_(board), functions_(image.functions()) {
    // Each function gets an entry, even if never called, so finding a pc in calls_ also tells that
    // a function starts there.
    for (const ElfImage::Function& f : functions_) calls_.emplace(f.addr, 0);
    board_.cpu().set_trace([this](uint32_t pc, Cycle cycle) { on_instruction(pc, cycle); });
}

// The hook holds `this`, so it must be gone before the object is.
Profiler::~Profiler() { board_.cpu().set_trace(nullptr); }

uint64_t Profiler::calls(uint32_t function_addr) const {
    auto it = calls_.find(function_addr);
    return it == calls_.end() ? 0 : it->second;
}

void Profiler::on_instruction(uint32_t pc, Cycle cycle) {
    Cpu& cpu = board_.cpu();
    // An instruction's cost is known only when the next one starts: one begun at cycle 100 and
    // followed at 103 gets 3 cycles.
    if (have_last_) per_pc_[last_pc_].cycles += cycle - last_cycle_;
    ++per_pc_[pc].insns;
    // A function entered by a call: the jump two instructions back (its
    // delay slot between).
    auto call = calls_.find(pc);
    if (call != calls_.end() && have_last_ && is_link(board_.bus().peek_word(before_last_pc_))) ++call->second;
    if (pc == kExceptionVector) {
        const uint32_t cause = cpu.cp0(Cop0::kCause);
        const bool interrupt = ((cause >> 2) & 31) == kExcInt;
        const uint32_t lines = interrupt ? ((cause & cpu.cp0(Cop0::kStatus)) >> 8) & 0xFFu : 0;
        // Other exceptions are pushed too, with no lines, so that their rfe does not close an
        // interrupt they nested in. Past 64 open entries nothing more is pushed.
        if (open_.size() < 64) open_.push_back({cycle, lines});
    } else if (!open_.empty() && board_.bus().peek_word(pc) == kRfe) {
        const Open o = open_.back();
        open_.pop_back();
        const uint64_t took = cycle + 1 - o.start;  // the rfe included
        // Lines pending together are each charged the whole time, so the totals of the lines may
        // overlap.
        for (unsigned n = 0; n < 8; ++n) {
            if (!(o.lines >> n & 1u)) continue;
            LineStats& s = lines_[n];
            ++s.count;
            s.total += took;
            s.max = std::max(s.max, took);
        }
    }
    before_last_pc_ = last_pc_;
    last_pc_ = pc;
    last_cycle_ = cycle;
    have_last_ = true;
}

std::unordered_map<uint32_t, Profiler::Counts> Profiler::settled() const {
    std::unordered_map<uint32_t, Counts> counts = per_pc_;
    // The last instruction has no successor yet, so it is charged up to now, in a copy: the trace
    // goes on undisturbed if the run continues.
    if (have_last_ && board_.now() > last_cycle_) counts[last_pc_].cycles += board_.now() - last_cycle_;
    return counts;
}

bool Profiler::idle_word(uint32_t pc) const {
    Bus& bus = board_.bus();
    // The second test catches the delay slot, which runs on each turn of the loop.
    return is_self_branch(bus.peek_word(pc), pc) || is_self_branch(bus.peek_word(pc - 4), pc - 4);
}

std::string Profiler::profile() const {
    const auto counts = settled();
    struct Row {
        std::string name;
        uint64_t calls = 0, insns = 0, cycles = 0;
    };
    // Row i belongs to functions_[i] until the sort below; the extra last row takes every address
    // outside them.
    std::vector<Row> rows(functions_.size() + 1);
    rows.back().name = "(outside the functions)";
    uint64_t insns = 0, cycles = 0, idle = 0;
    for (const auto& [pc, c] : counts) {
        insns += c.insns;
        cycles += c.cycles;
        if (idle_word(pc)) idle += c.cycles;
        auto it = std::upper_bound(functions_.begin(), functions_.end(), pc,
                                   [](uint32_t a, const ElfImage::Function& f) { return a < f.addr; });
        size_t row = functions_.size();
        // The candidate is the last function starting at or before pc; its size decides. With one
        // at 0x1000 of 0x20 bytes, 0x1010 falls in it and 0x1024 goes to the last row.
        if (it != functions_.begin() && pc - (it - 1)->addr < (it - 1)->size) row = size_t(it - 1 - functions_.begin());
        rows[row].insns += c.insns;
        rows[row].cycles += c.cycles;
    }
    for (size_t i = 0; i < functions_.size(); ++i) {
        rows[i].name = functions_[i].name;
        rows[i].calls = calls(functions_[i].addr);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.cycles > b.cycles; });

    std::string out = "boardsim profile\n";
    char buf[256];
    std::snprintf(buf, sizeof buf, "cycles %llu, instructions %llu, idle loop %s %% of the cycles\n\n",
                  (unsigned long long)cycles, (unsigned long long)insns, percent(idle, cycles).c_str());
    out += buf;
    std::snprintf(buf, sizeof buf, "%-40s %10s %14s %14s %8s\n", "function", "calls", "instructions", "cycles",
                  "cycles %");
    out += buf;
    for (const Row& r : rows) {
        if (r.insns == 0 && r.calls == 0) continue;
        std::snprintf(buf, sizeof buf, "%-40s %10llu %14llu %14llu %8s\n", r.name.c_str(), (unsigned long long)r.calls,
                      (unsigned long long)r.insns, (unsigned long long)r.cycles, percent(r.cycles, cycles).c_str());
        out += buf;
    }
    out += "\n";
    std::snprintf(buf, sizeof buf, "%-14s %10s %14s %14s\n", "interrupt line", "taken", "mean cycles", "max cycles");
    out += buf;
    for (unsigned n = 0; n < 8; ++n) {
        const LineStats& s = lines_[n];
        if (!s.count) continue;
        std::snprintf(buf, sizeof buf, "%-14u %10llu %14.1f %14llu\n", n, (unsigned long long)s.count,
                      double(s.total) / double(s.count), (unsigned long long)s.max);
        out += buf;
    }
    return out;
}

std::string Profiler::coverage() const {
    std::string out = "boardsim coverage: instruction words run, per function\n\n";
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-40s %8s %8s %7s  %s\n", "function", "words", "run", "run %", "never run");
    out += buf;
    uint64_t all = 0, all_run = 0;
    for (const ElfImage::Function& f : functions_) {
        const uint32_t words = (f.size + 3) / 4;
        uint32_t run = 0;
        std::string gaps;
        uint32_t gap_start = 0;
        bool in_gap = false;
        // One step past the last word closes a gap that reaches the function's end: with words at
        // 0x100, 0x104 and 0x108 and only the first run, the step at 0x10C adds 0x104 to 0x10B.
        for (uint32_t k = 0; k <= words; ++k) {
            const uint32_t pc = f.addr + 4 * k;
            const bool ran = k < words && per_pc_.count(pc) != 0;
            if (k < words && ran) ++run;
            const bool gap = k < words && !ran;
            if (gap && !in_gap) gap_start = pc;
            if (!gap && in_gap) gaps += (gaps.empty() ? "" : " ") + hex32(gap_start) + "-" + hex32(pc - 1);
            in_gap = gap;
        }
        all += words;
        all_run += run;
        std::snprintf(buf, sizeof buf, "%-40s %8u %8u %7s  ", f.name.c_str(), words, run, percent(run, words).c_str());
        out += buf;
        out += gaps + "\n";
    }
    std::snprintf(buf, sizeof buf, "\n%-40s %8llu %8llu %7s\n", "all functions", (unsigned long long)all,
                  (unsigned long long)all_run, percent(all_run, all).c_str());
    out += buf;
    return out;
}

std::string Profiler::lcov(const std::vector<LineRow>& rows) const {
    struct Fn {
        std::string name;
        uint32_t line;
        uint64_t calls;
    };
    struct File {
        std::map<uint32_t, uint64_t> lines;  // line -> times run
        std::vector<Fn> functions;
    };
    std::map<std::string, File> files;
    // The row that holds addr: the last one at or before it.
    auto row_of = [&](uint32_t addr) -> const LineRow* {
        auto it =
            std::upper_bound(rows.begin(), rows.end(), addr, [](uint32_t a, const LineRow& r) { return a < r.addr; });
        if (it == rows.begin()) return nullptr;
        --it;
        // An empty file name counts as no row, so such code is left out of the report.
        return it->file.empty() ? nullptr : &*it;
    };
    for (const ElfImage::Function& f : functions_) {
        const LineRow* start = row_of(f.addr);
        if (!start) continue;
        files[start->file].functions.push_back({f.name, start->line, calls(f.addr)});
        for (uint32_t pc = f.addr; pc - f.addr < f.size; pc += 4) {
            const LineRow* r = row_of(pc);
            if (!r) continue;
            auto it = per_pc_.find(pc);
            uint64_t& hits = files[r->file].lines[r->line];
            // The largest count, not the sum: a line of four instructions run 10 times reads 10,
            // not 40. Words that never ran still create their line, with 0, so that it counts in
            // LF.
            hits = std::max(hits, it == per_pc_.end() ? 0 : it->second.insns);
        }
    }
    std::string out;
    for (const auto& [name, file] : files) {
        out += "TN:\nSF:" + name + "\n";
        unsigned hit_functions = 0, hit_lines = 0;
        for (const Fn& f : file.functions) out += "FN:" + std::to_string(f.line) + "," + f.name + "\n";
        for (const Fn& f : file.functions) {
            out += "FNDA:" + std::to_string(f.calls) + "," + f.name + "\n";
            hit_functions += f.calls > 0;
        }
        out += "FNF:" + std::to_string(file.functions.size()) + "\nFNH:" + std::to_string(hit_functions) + "\n";
        for (const auto& [line, hits] : file.lines) {
            out += "DA:" + std::to_string(line) + "," + std::to_string(hits) + "\n";
            hit_lines += hits > 0;
        }
        out += "LF:" + std::to_string(file.lines.size()) + "\nLH:" + std::to_string(hit_lines) + "\nend_of_record\n";
    }
    return out;
}

}  // namespace boardsim
