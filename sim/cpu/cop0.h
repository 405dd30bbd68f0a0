// Coprocessor 0 of the board's R3000: the registers the board implements and
// the rules for writing them. No TLB and no address translation: the board
// is flat, so only the exception and identification registers remain.
#pragma once
#include <cstdint>

namespace boardsim {

struct Cop0 {
    enum Reg : unsigned { kBadVAddr = 8, kStatus = 12, kCause = 13, kEpc = 14, kPrid = 15, kTr = 31 };

    // Status: CU3..0 (28..31), BEV (22), the cache control bits PE/CM/PZ/SwC/
    // IsC (16..20), IM (8..15) and the KU/IE stack (0..5). TS (21) is a TLB
    // status bit; without a TLB it stays clear.
    static constexpr uint32_t kStatusWritable = 0xF05FFF3Fu;
    static constexpr uint32_t kStatusIEc = 0x1u;
    static constexpr uint32_t kStatusIM = 0xFF00u;
    // Cause: only the software interrupt bits IP0/IP1 take writes; IP2..7
    // follow the interrupt lines, ExcCode/CE/BD are set by exceptions.
    static constexpr uint32_t kCauseSoftware = 0x300u;
    static constexpr uint32_t kCauseHardware = 0xFC00u;
    static constexpr uint32_t kCauseBD = 0x80000000u;

    uint32_t status = 0;
    uint32_t cause = 0;  // without the hardware IP bits, which come from the lines
    uint32_t epc = 0;
    uint32_t badvaddr = 0;
    uint32_t tr = 0;

    void reset() { *this = Cop0{}; }

    uint32_t read(unsigned reg, uint32_t line_bits, uint32_t prid) const {
        switch (reg) {
            case kBadVAddr: return badvaddr;
            case kStatus: return status;
            case kCause: return (cause & ~kCauseHardware) | (line_bits & kCauseHardware);
            case kEpc: return epc;
            case kPrid: return prid;
            case kTr: return tr;
            default: return 0;
        }
    }

    // A write as mtc0/lwc0 does it. BadVAddr and PRId ignore software writes;
    // EPC takes them (handlers that step past a syscall rewrite it). The host
    // (a debugger, a test) may also set BadVAddr.
    void write(unsigned reg, uint32_t v, bool from_host) {
        switch (reg) {
            // clang-format off
            case kBadVAddr: if (from_host) badvaddr = v; break;
            // clang-format on
            case kStatus: status = v & kStatusWritable; break;
            case kCause: cause = (cause & ~kCauseSoftware) | (v & kCauseSoftware); break;
            case kEpc: epc = v; break;
            case kTr: tr = v; break;
            default: break;
        }
    }

    // Exception entry: push the KU/IE stack (bits 0..3 move to 2..5, KUc and
    // IEc clear) and record why and where.
    void enter(uint32_t code, uint32_t cop_number, uint32_t epc_value, bool in_delay_slot) {
        status = (status & ~0x3Fu) | ((status << 2) & 0x3Cu);
        cause = (cause & kCauseSoftware) | ((code & 0x1Fu) << 2) | ((cop_number & 3u) << 28) |
                (in_delay_slot ? kCauseBD : 0u);
        epc = epc_value;
    }

    // rfe: pop the stack (bits 2..5 move to 0..3; KUo/IEo stay).
    void return_from_exception() { status = (status & ~0xFu) | ((status >> 2) & 0xFu); }

    // Some enabled interrupt is requested and interrupts are on.
    bool interrupt_pending(uint32_t line_bits) const {
        uint32_t requested = (cause & kCauseSoftware) | (line_bits & kCauseHardware);
        return (status & kStatusIEc) && (requested & status & kStatusIM);
    }
};

}  // namespace boardsim
