/*
 * Answers one unframed debugger packet at a time: handle() picks the operation from the first
 * letter, or from the longer names after the switch, and returns a payload, an action for the
 * caller, or both. Registers, memory and breakpoints are changed on the Board directly, while
 * watchpoints live in a list here and reach the CPU through one access hook. prepare_resume()
 * brings that hook into line with the list, so it must run before the target moves. The stopped_by
 * functions record why it halted, for stop_reply() to report and prepare_resume() to step past a
 * watched access.
 */
#include "host/gdb_stub.h"

#include <algorithm>
#include <cstdio>

#include "cpu/cop0.h"
#include "host/gdb_packet.h"

namespace boardsim::gdb {

namespace {

// These numbers must match the regnum values in kTargetXml, since GDB addresses registers by what
// the XML says; f31 is 69, fcsr 70 and fir 71.
constexpr unsigned kRegStatus = 32, kRegLo = 33, kRegHi = 34, kRegBadVAddr = 35, kRegCause = 36, kRegPc = 37;
constexpr unsigned kRegFirstFp = 38, kRegLastFp = 71, kRegEpc = 72, kRegPrid = 73;
constexpr unsigned kRegCount = 74;
constexpr uint32_t kMaxMemoryRead = (kMaxPayload - 16) / 2;
constexpr size_t kMaxWatchpoints = 64;

// A reg without a regnum takes the previous number plus one, so r1 to r31 follow from r0; lo
// restarts at 33 because 32 belongs to status in the cp0 feature.
const char kTargetXml[] = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <feature name="org.gnu.gdb.mips.cpu">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="r13" bitsize="32"/>
    <reg name="r14" bitsize="32"/>
    <reg name="r15" bitsize="32"/>
    <reg name="r16" bitsize="32"/>
    <reg name="r17" bitsize="32"/>
    <reg name="r18" bitsize="32"/>
    <reg name="r19" bitsize="32"/>
    <reg name="r20" bitsize="32"/>
    <reg name="r21" bitsize="32"/>
    <reg name="r22" bitsize="32"/>
    <reg name="r23" bitsize="32"/>
    <reg name="r24" bitsize="32"/>
    <reg name="r25" bitsize="32"/>
    <reg name="r26" bitsize="32"/>
    <reg name="r27" bitsize="32"/>
    <reg name="r28" bitsize="32"/>
    <reg name="r29" bitsize="32" type="data_ptr"/>
    <reg name="r30" bitsize="32"/>
    <reg name="r31" bitsize="32"/>
    <reg name="lo" bitsize="32" regnum="33"/>
    <reg name="hi" bitsize="32" regnum="34"/>
    <reg name="pc" bitsize="32" regnum="37" type="code_ptr"/>
  </feature>
  <feature name="org.gnu.gdb.mips.cp0">
    <reg name="status" bitsize="32" regnum="32"/>
    <reg name="badvaddr" bitsize="32" regnum="35"/>
    <reg name="cause" bitsize="32" regnum="36"/>
    <reg name="epc" bitsize="32" regnum="72" type="code_ptr"/>
    <reg name="prid" bitsize="32" regnum="73"/>
  </feature>
  <feature name="org.gnu.gdb.mips.fpu">
    <reg name="f0" bitsize="32" type="ieee_single" regnum="38"/>
    <reg name="f1" bitsize="32" type="ieee_single"/>
    <reg name="f2" bitsize="32" type="ieee_single"/>
    <reg name="f3" bitsize="32" type="ieee_single"/>
    <reg name="f4" bitsize="32" type="ieee_single"/>
    <reg name="f5" bitsize="32" type="ieee_single"/>
    <reg name="f6" bitsize="32" type="ieee_single"/>
    <reg name="f7" bitsize="32" type="ieee_single"/>
    <reg name="f8" bitsize="32" type="ieee_single"/>
    <reg name="f9" bitsize="32" type="ieee_single"/>
    <reg name="f10" bitsize="32" type="ieee_single"/>
    <reg name="f11" bitsize="32" type="ieee_single"/>
    <reg name="f12" bitsize="32" type="ieee_single"/>
    <reg name="f13" bitsize="32" type="ieee_single"/>
    <reg name="f14" bitsize="32" type="ieee_single"/>
    <reg name="f15" bitsize="32" type="ieee_single"/>
    <reg name="f16" bitsize="32" type="ieee_single"/>
    <reg name="f17" bitsize="32" type="ieee_single"/>
    <reg name="f18" bitsize="32" type="ieee_single"/>
    <reg name="f19" bitsize="32" type="ieee_single"/>
    <reg name="f20" bitsize="32" type="ieee_single"/>
    <reg name="f21" bitsize="32" type="ieee_single"/>
    <reg name="f22" bitsize="32" type="ieee_single"/>
    <reg name="f23" bitsize="32" type="ieee_single"/>
    <reg name="f24" bitsize="32" type="ieee_single"/>
    <reg name="f25" bitsize="32" type="ieee_single"/>
    <reg name="f26" bitsize="32" type="ieee_single"/>
    <reg name="f27" bitsize="32" type="ieee_single"/>
    <reg name="f28" bitsize="32" type="ieee_single"/>
    <reg name="f29" bitsize="32" type="ieee_single"/>
    <reg name="f30" bitsize="32" type="ieee_single"/>
    <reg name="f31" bitsize="32" type="ieee_single"/>
    <reg name="fcsr" bitsize="32" group="float"/>
    <reg name="fir" bitsize="32" group="float"/>
  </feature>
</target>
)";

std::string word_hex(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return to_hex(b, 4);
}

bool hex_word(std::string_view text, uint32_t& v) {
    std::string bytes;
    if (text.size() != 8 || !from_hex(text, bytes)) return false;
    v = uint32_t(uint8_t(bytes[0])) << 24 | uint32_t(uint8_t(bytes[1])) << 16 | uint32_t(uint8_t(bytes[2])) << 8 |
        uint8_t(bytes[3]);
    return true;
}

// "addr,len" as two hex numbers that fit 32 bits.
bool parse_range(std::string_view text, uint32_t& addr, uint32_t& len) {
    size_t comma = text.find(',');
    uint64_t a, l;
    if (comma == std::string_view::npos || !parse_hex(text.substr(0, comma), a) ||
        !parse_hex(text.substr(comma + 1), l) || a > UINT32_MAX || l > UINT32_MAX)
        return false;
    addr = uint32_t(a);
    len = uint32_t(l);
    return true;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

uint32_t exception_stop_mask() {
    uint32_t mask = 0;
    for (uint32_t code : {kExcAdEL, kExcAdES, kExcIBE, kExcDBE, kExcBp, kExcRI, kExcCpU, kExcOv}) mask |= 1u << code;
    return mask;
}

int signal_for_exception(uint32_t code) {
    switch (code) {
        // clang-format off
        case kExcAdEL: case kExcAdES: return kSigSegv;
        case kExcIBE: case kExcDBE: return kSigBus;
        case kExcRI: case kExcCpU: return kSigIll;
        // clang-format on
        case kExcOv: return kSigFpe;
        default: return kSigTrap;
    }
}

std::string_view target_description() { return {kTargetXml, sizeof kTargetXml - 1}; }

GdbStub::GdbStub(Board& board) : board_(board), stop_pc_(board.cpu().pc()) {}

// The installed hook captures this, so it has to come off the CPU before the object dies.
GdbStub::~GdbStub() { clear_points(); }

void GdbStub::clear_points() {
    // Once per address whatever its count, because points() gave the CPU each address only once.
    for (const auto& [addr, count] : breakpoints_) board_.cpu().remove_breakpoint(addr);
    breakpoints_.clear();
    watches_.clear();
    if (watch_installed_) board_.cpu().set_access_watch(nullptr);
    watch_installed_ = false;
    skip_armed_ = false;
}

void GdbStub::stopped_by_signal(int signal) {
    stop_signal_ = signal;
    // Forgets an earlier watchpoint, or stop_reply() would name it again and prepare_resume()
    // could skip an access.
    stop_watch_type_ = 0;
    stop_pc_ = board_.cpu().pc();
}

// Keeps the pc of the access itself, which prepare_resume() and watch_hit() compare against later.
// With a watch at 0x1000 and a 4-byte access at 0x0FFE the reported address is 0x1000; an access
// at 0x1002 reports 0x1002.
void GdbStub::stopped_by_watch(const Watch& w, const MemoryAccess& access) {
    stop_signal_ = kSigTrap;
    stop_pc_ = access.pc;
    stop_watch_type_ = w.type;
    stop_watch_addr_ = std::max(w.addr, access.addr);  // the first watched byte the access touches
}

std::string GdbStub::stop_reply() const {
    char buf[96];
    // Register numbers are in hex: 25 is 37, the pc, and 1d is 29, the stack pointer.
    std::snprintf(buf, sizeof buf, "T%02x25:%s;1d:%s;", stop_signal_ & 0xFF, word_hex(board_.cpu().pc()).c_str(),
                  word_hex(board_.cpu().gpr(29)).c_str());
    std::string r = buf;
    if (stop_watch_type_) {
        static const char* const kNames[] = {"", "", "watch", "rwatch", "awatch"};
        std::snprintf(buf, sizeof buf, "%s:%08x;", kNames[stop_watch_type_], stop_watch_addr_);
        r += buf;
    }
    return r;
}

bool GdbStub::watch_hit(const MemoryAccess& m) {
    // The pass is used up by the first access after a resume, even one from another pc, which is
    // then checked normally. A loop that returns to the same instruction therefore stops again.
    if (skip_armed_) {
        skip_armed_ = false;
        if (m.pc == stop_pc_) return false;
    }
    for (const Watch& w : watches_) {
        // Type 4 takes both directions; for the others the write flag must agree, so type 2 takes
        // writes and type 3 reads.
        bool kind = w.type == 4 || (w.type == 2) == m.write;
        // Two half-open ranges overlap when each starts before the other ends: a watch on 0x1000
        // of length 4 is hit by a byte at 0x1003 but not at 0x1004. The 64-bit sums cannot wrap at
        // the top of the address space.
        if (kind && m.addr < uint64_t{w.addr} + w.len && w.addr < uint64_t{m.addr} + m.size) {
            stopped_by_watch(w, m);
            return true;
        }
    }
    return false;
}

void GdbStub::prepare_resume() {
    Cpu& cpu = board_.cpu();
    if (!watches_.empty() && !watch_installed_) {
        // The lambda looks at watches_ on each call, so later additions and removals need no new
        // hook while the list is non-empty.
        cpu.set_access_watch([this](const MemoryAccess& m) { return watch_hit(m); });
        watch_installed_ = true;
    } else if (watches_.empty() && watch_installed_) {
        cpu.set_access_watch(nullptr);
        watch_installed_ = false;
    }
    // Only when the last stop was a watchpoint and the pc is still at its instruction; if the
    // debugger moved the pc, the next access is checked as usual.
    skip_armed_ = stop_watch_type_ != 0 && cpu.pc() == stop_pc_;
}

bool GdbStub::read_register(unsigned n, uint32_t& v) const {
    const Cpu& cpu = board_.cpu();
    // clang-format off
    if (n < 32) v = cpu.gpr(n);
    else if (n == kRegStatus) v = cpu.cp0(Cop0::kStatus);
    else if (n == kRegLo) v = cpu.lo();
    else if (n == kRegHi) v = cpu.hi();
    else if (n == kRegBadVAddr) v = cpu.cp0(Cop0::kBadVAddr);
    else if (n == kRegCause) v = cpu.cp0(Cop0::kCause);
    else if (n == kRegPc) v = cpu.pc();
    else if (n == kRegEpc) v = cpu.cp0(Cop0::kEpc);
    else if (n == kRegPrid) v = cpu.cp0(Cop0::kPrid);
    else return false;  // the floating-point block, or no such register
    // clang-format on
    return true;
}

// Serves P, G and the address of a resume packet. PRId reports success though nothing changes, so
// P on it answers OK, while the floating-point block gets E01.
bool GdbStub::write_register(unsigned n, uint32_t v) {
    Cpu& cpu = board_.cpu();
    // clang-format off
    if (n < 32) cpu.set_gpr(n, v);  // $zero ignores it
    else if (n == kRegStatus) cpu.set_cp0(Cop0::kStatus, v);
    else if (n == kRegLo) cpu.set_lo(v);
    else if (n == kRegHi) cpu.set_hi(v);
    else if (n == kRegBadVAddr) cpu.set_cp0(Cop0::kBadVAddr, v);
    else if (n == kRegCause) cpu.set_cp0(Cop0::kCause, v);
    // clang-format on
    else if (n == kRegPc) {
        if (v != cpu.pc()) cpu.set_pc(v);  // also leaves a delay slot: only when it moves
        // clang-format off
    } else if (n == kRegEpc) cpu.set_cp0(Cop0::kEpc, v);
    else if (n == kRegPrid) return true;  // read-only, as for the firmware
    else return false;
    // clang-format on
    return true;
}

std::string GdbStub::read_registers() const {
    std::string r;
    r.reserve(kRegCount * 8);
    for (unsigned n = 0; n < kRegCount; ++n) {
        uint32_t v;
        // Every field is 8 characters wide even when unavailable, since GDB finds a register by
        // position: pc, number 37, starts at character 296.
        r += read_register(n, v) ? word_hex(v) : std::string(8, 'x');
    }
    return r;
}

// Works in two passes: the whole packet is decoded before anything is stored, so a malformed field
// leaves the registers unchanged. A packet shorter than the full set is accepted and writes just
// its leading registers.
bool GdbStub::write_registers(std::string_view hex) {
    if (hex.size() % 8 || hex.size() / 8 > kRegCount) return false;
    std::vector<uint32_t> values(hex.size() / 8);
    for (size_t n = 0; n < values.size(); ++n) {
        std::string_view field = hex.substr(n * 8, 8);
        // clang-format off
        if (field == "xxxxxxxx") values[n] = 0;  // left alone below
        else if (!hex_word(field, values[n])) return false;
        // clang-format on
    }
    for (size_t n = 0; n < values.size(); ++n) {
        // Unavailable fields come back as x from read_registers() and must not be written as the
        // zero put in for them above.
        if (hex.substr(n * 8, 8) == "xxxxxxxx" || (n >= kRegFirstFp && n <= kRegLastFp)) continue;
        write_register(unsigned(n), values[n]);
    }
    return true;
}

// Walks the range piece by piece, RAM in one block and devices a word at a time. A range that
// becomes unreadable part way returns the bytes before that point; ok turns false only if nothing
// at all was read. The caller must keep addr + len within 4 GiB.
std::string GdbStub::read_byte_range(uint32_t addr, uint32_t len, bool& ok) {
    std::string bytes;
    ok = true;
    Bus& bus = board_.bus();
    while (len > 0) {
        uint64_t end = uint64_t{addr} + len;
        if (Bus::is_ram(addr)) {
            uint32_t n = uint32_t(std::min<uint64_t>(end, Bus::kRamEnd) - addr);
            size_t at = bytes.size();
            bytes.resize(at + n);
            bus.read_bytes(addr, &bytes[at], n);
            addr += n;
            len -= n;
            continue;
        }
        // A device: the word holding addr, as the devices decode only words.
        uint32_t word = addr & ~3u, value;
        if (!bus.peek(word, 4, value)) break;
        // Starts at addr's offset in the word, with offset 0 the top byte. For 4 bytes from an
        // address ending in 2, k is 2 and 3, giving value >> 8 and value; the next word supplies
        // the other two.
        for (uint32_t k = addr - word; k < 4 && len > 0; ++k, --len, ++addr)
            bytes.push_back(char(value >> (8 * (3 - k))));
    }
    if (bytes.empty() && len > 0) ok = false;
    return bytes;
}

std::string GdbStub::read_memory(std::string_view args) {
    uint32_t addr, len;
    if (!parse_range(args, addr, len)) return "E01";
    if (len == 0) return "";
    // A long request is shortened, not refused: GDB accepts fewer bytes than it asked for and
    // reads on from there.
    len = std::min(len, kMaxMemoryRead);
    if (uint64_t{addr} + len > 0x100000000ull) len = uint32_t(0x100000000ull - addr);
    bool ok;
    std::string bytes = read_byte_range(addr, len, ok);
    return ok ? to_hex(bytes) : "E14";  // EFAULT
}

bool GdbStub::write_bytes(uint32_t addr, std::string_view bytes) {
    // GDB tests for the X packet with a zero-length write, so this succeeds at any address.
    if (bytes.empty()) return true;
    uint64_t end = uint64_t{addr} + bytes.size();
    if (Bus::is_ram(addr) && end <= Bus::kRamEnd) return board_.bus().write_bytes(addr, bytes.data(), bytes.size());
    // A device: whole words (all the board's devices decode), stored as the
    // CPU would store them.
    if (addr % 4 || bytes.size() % 4) return false;
    // A range that begins in RAM and runs past its end fails on its first word, before anything is
    // stored.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t a = addr + uint32_t(i);
        if (Bus::is_ram(a)) return false;  // straddles RAM and a device: refused
        uint32_t v = 0;
        for (unsigned k = 0; k < 4; ++k) v = v << 8 | uint8_t(bytes[i + k]);
        if (!board_.bus().write(a, 4, v)) return false;
    }
    return true;
}

std::string GdbStub::write_memory(std::string_view args, bool binary) {
    size_t colon = args.find(':');
    uint32_t addr, len;
    if (colon == std::string_view::npos || !parse_range(args.substr(0, colon), addr, len)) return "E01";
    std::string_view data = args.substr(colon + 1);
    std::string bytes;
    if (binary)
        bytes.assign(data);  // the framing already undid the escapes
    else if (!from_hex(data, bytes))
        return "E01";
    if (bytes.size() != len || uint64_t{addr} + len > 0x100000000ull) return "E01";
    return write_bytes(addr, bytes) ? "OK" : "E14";
}

// Handles Z and z alike. The empty reply tells GDB the type is not supported, while E01 means a
// supported request failed. Watchpoint changes touch only the list; prepare_resume() tells the
// CPU.
std::string GdbStub::points(std::string_view packet, bool insert) {
    // Z<type>,<addr>,<kind or length>
    if (packet.size() < 2 || packet[1] < '0' || packet[1] > '4' || (packet.size() > 2 && packet[2] != ',')) return "";
    const int type = packet[1] - '0';
    std::string_view rest = packet.substr(std::min<size_t>(3, packet.size()));
    rest = rest.substr(0, rest.find(';'));  // conditions are not offered
    uint32_t addr, len;
    if (!parse_range(rest, addr, len)) return "E01";
    Cpu& cpu = board_.cpu();
    // Z0 and Z1 share one count per address, and the CPU is told only at the first insertion and
    // the last removal: after Z0 and Z1 at one address, z0 leaves the breakpoint in place and z1
    // takes it off. Removing one that is not there answers OK.
    if (type <= 1) {  // software and hardware breakpoints are the CPU's own
        if (addr & 3) return "E01";
        auto it = breakpoints_.find(addr);
        if (insert) {
            if (it == breakpoints_.end()) {
                cpu.add_breakpoint(addr);
                breakpoints_[addr] = 1;
            } else {
                ++it->second;
            }
        } else if (it != breakpoints_.end() && --it->second == 0) {
            cpu.remove_breakpoint(addr);
            breakpoints_.erase(it);
        }
        return "OK";
    }
    if (len == 0 || uint64_t{addr} + len > Bus::kRamEnd || !Bus::is_ram(addr)) return "E01";  // RAM only
    // Removal needs the same address, length and type. Inserting twice makes two entries, each
    // needing its own z, as erase takes out one.
    auto same = [&](const Watch& w) { return w.addr == addr && w.len == len && w.type == type; };
    if (insert) {
        if (watches_.size() >= kMaxWatchpoints) return "E01";
        watches_.push_back({addr, len, type});
    } else {
        auto it = std::find_if(watches_.begin(), watches_.end(), same);
        if (it != watches_.end()) watches_.erase(it);
    }
    return "OK";
}

std::string GdbStub::features(std::string_view args) const {
    // target.xml:offset,length
    constexpr std::string_view kAnnex = "target.xml:";
    if (!starts_with(args, kAnnex)) return "E00";
    uint32_t offset, len;
    if (!parse_range(args.substr(kAnnex.size()), offset, len)) return "E01";
    std::string_view xml = target_description();
    // substr throws past the end; an offset equal to the size is fine and yields a bare l.
    if (offset > xml.size()) return "E01";
    len = std::min<uint32_t>(len, uint32_t(kMaxPayload - 8));
    std::string_view part = xml.substr(offset, len);
    // l marks the last piece, m says more follows. For a text of 5000 bytes, offset 4800 and
    // length 500 give l and the final 200 bytes.
    return std::string(offset + part.size() >= xml.size() ? "l" : "m") + std::string(part);
}

GdbStub::Result GdbStub::resume(std::string_view packet) {
    // c [addr], s [addr], C sig[;addr], S sig[;addr]. A signal is not sent on:
    // the exception it stood for has been taken already.
    const bool step = packet[0] == 's' || packet[0] == 'S';
    std::string_view rest = packet.substr(1);
    if (packet[0] == 'C' || packet[0] == 'S') {
        size_t semi = rest.find(';');
        uint64_t sig;
        if (!parse_hex(rest.substr(0, semi), sig)) return {Action::Reply, "E01"};
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }
    if (!rest.empty()) {
        uint64_t addr;
        if (!parse_hex(rest, addr) || addr > UINT32_MAX) return {Action::Reply, "E01"};
        // Reached only after all parsing succeeded, so a rejected packet leaves the pc alone.
        // write_register() skips the write when the address is the current pc.
        write_register(kRegPc, uint32_t(addr));
    }
    return {step ? Action::Step : Action::Continue, {}};
}

GdbStub::Result GdbStub::vcont(std::string_view actions) {
    // One thread: the first action that applies to it (all do) decides.
    if (actions.empty() || actions[0] != ';') return {Action::Reply, "E01"};
    // Takes the text between the first and second semicolons: in ";s:1;c" the second is at 4, so 3
    // characters give "s:1". With no second one the huge count is clamped by substr.
    std::string_view first = actions.substr(1, actions.find(';', 1) - 1);
    first = first.substr(0, first.find(':'));
    if (first == "c" || (first.size() == 3 && first[0] == 'C')) return {Action::Continue, {}};
    if (first == "s" || (first.size() == 3 && first[0] == 'S')) return {Action::Step, {}};
    if (first == "t") return {Action::Reply, "OK"};
    return {Action::Reply, "E01"};
}

// Single-letter packets are settled in the switch; those starting with v, q or Q fall through to
// the comparisons below it. An unknown packet gets an empty payload, which the protocol reads as
// unsupported.
GdbStub::Result GdbStub::handle(std::string_view p) {
    auto reply = [](std::string s) { return Result{Action::Reply, std::move(s)}; };
    if (p.empty()) return reply("");
    switch (p[0]) {
        case '?': return reply(stop_reply());
        case 'g': return p.size() == 1 ? reply(read_registers()) : reply("E01");
        case 'G': return reply(write_registers(p.substr(1)) ? "OK" : "E01");
        case 'p': {
            uint64_t n;
            uint32_t v;
            if (!parse_hex(p.substr(1), n)) return reply("E01");
            if (n >= kRegFirstFp && n <= kRegLastFp) return reply("xxxxxxxx");
            // n stays at 64 bits until checked against kRegCount, or 0x100000001 would be narrowed
            // to register 1.
            if (n >= kRegCount || !read_register(unsigned(n), v)) return reply("E01");
            return reply(word_hex(v));
        }
        case 'P': {
            size_t eq = p.find('=');
            uint64_t n;
            uint32_t v;
            if (eq == std::string_view::npos || !parse_hex(p.substr(1, eq - 1), n) || !hex_word(p.substr(eq + 1), v))
                return reply("E01");
            return reply(n < kRegCount && write_register(unsigned(n), v) ? "OK" : "E01");
        }
        case 'm': return reply(read_memory(p.substr(1)));
        case 'M': return reply(write_memory(p.substr(1), false));
        case 'X': return reply(write_memory(p.substr(1), true));
        // clang-format off
        case 'c': case 's': case 'C': case 'S': return resume(p);
        // clang-format on
        case 'Z': return reply(points(p, true));
        case 'z': return reply(points(p, false));
        case 'k': return {Action::Kill, {}};
        // The points stay set here; clear_points() is the caller's to run on detach.
        case 'D': return {Action::Detach, "OK"};
        case 'H': return reply("OK");  // one thread: any selection is it
        case 'T': return reply("OK");
        default: break;
    }
    // Has to precede the prefix test, or vcont() would see "?" and answer E01.
    if (p == "vCont?") return reply("vCont;c;C;s;S");
    if (starts_with(p, "vCont")) return vcont(p.substr(5));
    if (starts_with(p, "vKill")) return {Action::Kill, "OK"};  // unlike k, it wants an answer
    if (starts_with(p, "qSupported")) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+", kMaxPayload);
        return reply(buf);
    }
    if (p == "QStartNoAckMode") {
        no_ack_ = true;
        return reply("OK");
    }
    if (starts_with(p, "qXfer:features:read:")) return reply(features(p.substr(20)));
    if (p == "qAttached") return reply("1");
    if (p == "qC") return reply("QC1");
    if (p == "qfThreadInfo") return reply("m1");
    if (p == "qsThreadInfo") return reply("l");
    if (starts_with(p, "qSymbol")) return reply("OK");
    return reply("");  // not supported
}

}  // namespace boardsim::gdb
