/*
 * Drives a board on a test's behalf and reports how its runs ended. The run methods set up a
 * condition, let the board run to a deadline, and pass the stop reason with the condition's
 * outcome to finish(), which builds the result and keeps it as the last run. Consoles collect UART
 * bytes and can stop the CPU from inside a run, while a read mark separates consumed output from
 * unread. A firmware call borrows the CPU's registers and puts them back once the function
 * returns.
 */
#include "harness/harness.h"

#include <cstdio>
#include <stdexcept>

#include "core/byte_sink.h"
#include "core/hex.h"
#include "host/elf_image.h"

namespace boardsim {

namespace {

constexpr unsigned kA0 = 4, kV0 = 2, kSp = 29, kRa = 31, kStatus = 12;

BoardConfig error_hazards() {
    BoardConfig c;
    c.hazards = HazardMode::Error;
    return c;
}

}  // namespace

std::string_view to_string(StopWhy why) {
    switch (why) {
        case StopWhy::Pc: return "reached pc";
        case StopWhy::Text: return "console text arrived";
        case StopWhy::Cycles: return "ran the cycles";
        case StopWhy::Instructions: return "ran the instructions";
        case StopWhy::Returned: return "function returned";
        case StopWhy::Halted: return "firmware halted";
        case StopWhy::Hazard: return "hazard";
        case StopWhy::Limit: return "cycle limit reached";
        case StopWhy::Stopped: return "stopped";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& os, StopWhy why) { return os << to_string(why); }
std::ostream& operator<<(std::ostream& os, const RunResult& r) { return os << r.describe(); }

std::string RunResult::describe() const {
    std::string s(to_string(why));
    s += " at " + hex32(pc);
    if (why == StopWhy::Hazard) s += ": " + hazard;
    s += " (cycle " + std::to_string(cycle) + ", " + std::to_string(instructions) + " instructions)";
    if (why == StopWhy::Returned) s += ", v0 = " + hex32(value);
    return s;
}

// The harness's end of a UART: keeps every byte, remembers how far the test
// has read, and stops the CPU the moment an awaited text is complete.
struct Harness::Console : ByteSink {
    Cpu& cpu;
    std::string text;
    size_t read_pos = 0;
    std::string awaited;
    bool arrived = false;

    explicit Console(Cpu& c) : cpu(c) {}

    void put(uint8_t byte) override {
        text.push_back(static_cast<char>(byte));
        // The match must lie wholly in unread text: with read_pos 10 and a two-byte text, nothing
        // is compared before 12 bytes are held. This also keeps the subtraction below from
        // wrapping.
        if (awaited.empty() || arrived || text.size() < read_pos + awaited.size()) return;
        // Bytes come one at a time, so a match can only complete at the tail.
        if (text.compare(text.size() - awaited.size(), awaited.size(), awaited) == 0) {
            arrived = true;
            cpu.stop();
        }
    }
    size_t find(std::string_view t) const { return text.find(t, read_pos); }
};

Harness::Harness() : Harness(error_hazards()) {}

Harness::Harness(const BoardConfig& config) : board_(std::make_unique<Board>(config)) {
    for (unsigned n = 0; n < 2; ++n) {
        console_[n] = std::make_unique<Console>(board_->cpu());
        board_->uart(n).set_sink(console_[n].get());
    }
    board_->cpu().set_hazard_handler([this](const Hazard& h) { hazards_.push_back(h); });
}

// Members are destroyed in reverse order, so the consoles and test line ends go before the board;
// unplugging them first leaves the board no pointer to a dead object. media_ is declared ahead of
// the board and outlives it.
Harness::~Harness() {
    for (unsigned n = 0; n < 2; ++n) board_->uart(n).set_sink(nullptr);
    board_->ac97().set_line_in(nullptr);
    board_->ac97().set_line_out(nullptr);
}

// ---- images ---------------------------------------------------------------

void Harness::load_elf(const std::string& path) {
    auto image = std::make_unique<ElfImage>(ElfImage::read_file(path));
    if (!image->load_into(board_->bus())) throw std::runtime_error(path + ": a segment lies outside RAM");
    board_->reset();
    // Replaced last, so a load that throws leaves the earlier symbol table in use.
    image_ = std::move(image);
}

void Harness::load_words(uint32_t addr, const std::vector<uint32_t>& words, std::optional<uint32_t> entry) {
    for (size_t i = 0; i < words.size(); ++i) bus().poke_word(addr + 4 * static_cast<uint32_t>(i), words[i]);
    reset(entry.value_or(addr));
}

std::optional<uint32_t> Harness::symbol(std::string_view name) const {
    if (!image_) return std::nullopt;
    return image_->symbol(name);
}

uint32_t Harness::address_of(std::string_view name) const {
    auto a = symbol(name);
    // symbol() gives nullopt for unknown and ambiguous names alike; this tells them apart for the
    // message.
    if (!a && image_ && image_->ambiguous(name))
        throw std::runtime_error("symbol '" + std::string(name) + "' names several local symbols of the loaded image");
    if (!a) throw std::runtime_error("no symbol '" + std::string(name) + "' in the loaded image");
    return *a;
}

void Harness::reset(uint32_t entry) { board_->reset(entry); }

// ---- running --------------------------------------------------------------

RunResult Harness::finish(StopReason reason, StopWhy on_condition, bool condition_met) {
    RunResult r;
    r.pc = cpu().pc();
    r.cycle = now();
    r.instructions = cpu().instructions();
    r.met = condition_met;
    if (condition_met) {
        r.why = on_condition;
    } else {
        switch (reason) {
            case StopReason::Deadline: r.why = StopWhy::Limit; break;
            case StopReason::Halted: r.why = StopWhy::Halted; break;
            case StopReason::Hazard:
                r.why = StopWhy::Hazard;
                r.hazard = cpu().last_hazard().message;
                r.pc = cpu().last_hazard().pc;
                break;
            // A breakpoint other than the one asked for, such as one set through cpu(), gives Pc
            // with met false.
            case StopReason::Breakpoint: r.why = StopWhy::Pc; break;
            case StopReason::Stopped:
            case StopReason::Exception:  // only a debugger asks for these two
            case StopReason::Watchpoint: r.why = StopWhy::Stopped; break;
        }
    }
    last_ = r;
    return r;
}

RunResult Harness::run_to_pc(uint32_t pc, Cycle limit) {
    // Standing on the target already means "the next time": leave it first.
    if (cpu().pc() == pc) {
        StopReason first = cpu().step();
        if (first == StopReason::Hazard || first == StopReason::Halted) return finish(first, StopWhy::Pc, false);
    }
    cpu().add_breakpoint(pc);
    StopReason reason = board_->run(now() + limit);
    // Removed whatever the outcome, or later runs would stop here.
    cpu().remove_breakpoint(pc);
    return finish(reason, StopWhy::Pc, reason == StopReason::Breakpoint && cpu().pc() == pc);
}

RunResult Harness::run_to_symbol(std::string_view name, Cycle limit) { return run_to_pc(address_of(name), limit); }

RunResult Harness::run_until_output(std::string_view text, unsigned uart, Cycle limit) {
    Console& c = *console_[uart & 1];
    // Text already in the unread output ends the call without running. An empty text matches here
    // too, so put() can take an empty awaited to mean that nothing is awaited.
    if (c.find(text) != std::string::npos) return finish(StopReason::Stopped, StopWhy::Text, true);
    c.awaited = std::string(text);
    c.arrived = false;
    StopReason reason = board_->run(now() + limit);
    bool arrived = c.arrived;
    c.awaited.clear();
    c.arrived = false;
    return finish(reason, StopWhy::Text, arrived);
}

RunResult Harness::run_cycles(Cycle n) {
    StopReason reason = board_->run(now() + n);
    return finish(reason, StopWhy::Cycles, reason == StopReason::Deadline);
}

RunResult Harness::run_instructions(uint64_t n, Cycle limit) {
    const uint64_t target = cpu().instructions() + n;
    const Cycle end = now() + limit;
    StopReason reason = StopReason::Deadline;
    // At most one instruction retires per cycle, so running the remaining
    // count in cycles never overshoots.
    while (cpu().instructions() < target && now() < end) {
        // For n = 100, a first run of 100 cycles that retires 60 instructions is followed by one
        // of at most 40, and so on until the target or the limit is reached.
        reason = board_->run(std::min(end, now() + (target - cpu().instructions())));
        if (reason != StopReason::Deadline) break;
    }
    // Judged by the count, not the reason, so a stop on the last instruction still counts as met,
    // and n = 0 is met without running.
    return finish(reason, StopWhy::Instructions, cpu().instructions() >= target);
}

RunResult Harness::run_to_halt(Cycle limit) {
    StopReason reason = board_->run(now() + limit);
    return finish(reason, StopWhy::Halted, reason == StopReason::Halted);
}

RunResult Harness::call(std::string_view name, std::initializer_list<uint32_t> args, Cycle limit) {
    return call_address(address_of(name), args, limit);
}

// Runs the function as if the firmware had called it, then winds the registers back. Memory,
// devices, board time and the instruction count keep the effects of the call.
RunResult Harness::call_address(uint32_t addr, std::initializer_list<uint32_t> args, Cycle limit) {
    if (args.size() > 4) throw std::invalid_argument("call(): at most four arguments");
    Cpu& c = cpu();
    uint32_t saved[32];
    for (unsigned n = 0; n < 32; ++n) saved[n] = c.gpr(n);
    const uint32_t saved_hi = c.hi(), saved_lo = c.lo(), saved_pc = c.pc();
    const uint32_t saved_status = c.cp0(kStatus);

    unsigned n = kA0;
    for (uint32_t a : args) c.set_gpr(n++, a);
    // The mask rounds down to a multiple of 8, the stack alignment o32 expects: 0x7FFFEFF4 - 64 is
    // 0x7FFFEFB4, which becomes 0x7FFFEFB0.
    c.set_gpr(kSp, (saved[kSp] - kCallFrame) & ~7u);
    c.set_gpr(kRa, kReturnSentinel);
    c.set_pc(addr);
    c.add_breakpoint(kReturnSentinel);
    StopReason reason = board_->run(now() + limit);
    c.remove_breakpoint(kReturnSentinel);

    bool returned = reason == StopReason::Breakpoint && c.pc() == kReturnSentinel;
    // Taken before the registers are restored, so the result's pc is the sentinel after a normal
    // return, and a failed call reports where it stopped.
    RunResult r = finish(reason, StopWhy::Returned, returned);
    if (!returned) return r;  // left where it stopped, for the test to look at
    r.value = c.gpr(kV0);
    // Register 0 is hardwired to zero on MIPS, so restoring begins at 1. v0 must be read before
    // this loop overwrites it.
    for (unsigned i = 1; i < 32; ++i) c.set_gpr(i, saved[i]);
    c.set_hi(saved_hi);
    c.set_lo(saved_lo);
    c.set_cp0(kStatus, saved_status);
    c.set_pc(saved_pc);
    // finish() stored the result before value was known, so store it again.
    last_ = r;
    return r;
}

// ---- console --------------------------------------------------------------

void Harness::send(std::string_view bytes, unsigned uart) { board_->uart(uart & 1).receive(bytes); }

const std::string& Harness::output(unsigned uart) const { return console_[uart & 1]->text; }

std::string Harness::take_output(unsigned uart) {
    Console& c = *console_[uart & 1];
    std::string unread = c.text.substr(c.read_pos);
    c.read_pos = c.text.size();
    return unread;
}

std::string Harness::expect(std::string_view text, unsigned uart, Cycle limit) {
    RunResult r = run_until_output(text, uart, limit);
    Console& c = *console_[uart & 1];
    // A failure leaves the read mark alone, so the same output can still be taken afterwards.
    if (!r) {
        throw std::runtime_error("expected console text \"" + std::string(text) + "\" did not come: " + r.describe() +
                                 "; unread output: \"" + c.text.substr(c.read_pos) + "\"");
    }
    // With the mark at 10 and a two-byte text found at 25, end is 27: 17 bytes are returned and
    // anything after them stays unread.
    size_t end = c.find(text) + text.size();
    std::string got = c.text.substr(c.read_pos, end - c.read_pos);
    c.read_pos = end;
    return got;
}

// ---- memory and registers -------------------------------------------------

uint32_t Harness::read_word(uint32_t addr) { return bus().peek_word(addr); }
void Harness::write_word(uint32_t addr, uint32_t value) { bus().poke_word(addr, value); }

std::vector<uint8_t> Harness::read_bytes(uint32_t addr, size_t n) {
    std::vector<uint8_t> out(n);
    if (!bus().read_bytes(addr, out.data(), n))
        throw std::out_of_range("read_bytes: " + hex32(addr) + " is not all RAM");
    return out;
}

void Harness::write_bytes(uint32_t addr, const void* src, size_t n) {
    if (!bus().write_bytes(addr, src, n)) throw std::out_of_range("write_bytes: " + hex32(addr) + " is not all RAM");
}

// Reads byte by byte, so a string that ends just before the end of RAM still works. A zero byte,
// an address outside RAM or max characters ends it, with no sign of which.
std::string Harness::read_cstring(uint32_t addr, size_t max) {
    std::string s;
    for (size_t i = 0; i < max; ++i) {
        uint8_t b = 0;
        if (!bus().read_bytes(addr + static_cast<uint32_t>(i), &b, 1) || b == 0) break;
        s.push_back(static_cast<char>(b));
    }
    return s;
}

uint32_t Harness::reg(unsigned n) const { return board_->cpu().gpr(n); }
void Harness::set_reg(unsigned n, uint32_t v) { cpu().set_gpr(n, v); }
uint32_t Harness::pc() const { return board_->cpu().pc(); }
Cycle Harness::now() const { return board_->now(); }

// ---- checking -------------------------------------------------------------

void Harness::set_hazard_mode(HazardMode mode) { cpu().set_hazard_mode(mode); }
void Harness::enable_access_log(bool on) { bus().enable_access_log(on); }
const std::vector<BusAccess>& Harness::access_log() const { return board_->bus().access_log(); }
void Harness::clear_access_log() { bus().clear_access_log(); }

std::vector<BusAccess> Harness::call_traffic(std::string_view symbol, std::initializer_list<uint32_t> args,
                                             RunResult* result) {
    // Drops whatever was logged earlier, so the returned copy holds this call's accesses alone.
    clear_access_log();
    enable_access_log(true);
    RunResult r = call(symbol, args);
    enable_access_log(false);
    if (result) *result = r;
    return access_log();
}

// ---- sound and pictures -----------------------------------------------------

AudioFrame TestAudioSource::next(uint64_t) {
    // Queued frames count towards the index: after three of them, the first call of fill gets 3.
    uint64_t index = taken++;
    if (!queued.empty()) {
        AudioFrame f = queued.front();
        queued.pop_front();
        return f;
    }
    return fill ? fill(index) : AudioFrame{};
}

TestAudioSource& Harness::line_in() {
    if (!line_in_) line_in_ = std::make_unique<TestAudioSource>();
    // feed_line_in() may have plugged in another source since; plug this one back only then, so
    // repeated calls leave the connection alone.
    if (line_in_plugged_ != line_in_.get()) {
        board_->ac97().set_line_in(line_in_.get());
        line_in_plugged_ = line_in_.get();
    }
    return *line_in_;
}

TestAudioSink& Harness::line_out() {
    if (!line_out_) {
        line_out_ = std::make_unique<TestAudioSink>();
        // Must follow the creation above, because plug_line_out() reads line_out_ to find the
        // sink.
        plug_line_out();
    }
    return *line_out_;
}

uint16_t Harness::codec_register(unsigned reg) const { return board_->ac97().codec().read(reg); }

const Ac97Stats& Harness::ac97_stats() const { return board_->ac97().stats(); }

RgbImage Harness::picture() const { return board_->display().picture(); }

// Bytes 0x12, 0x34, 0x56 give 0x123456.
uint32_t Harness::pixel(const RgbImage& img, unsigned x, unsigned y) {
    const uint8_t* p = img.pixel(x, y);
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

}  // namespace boardsim
