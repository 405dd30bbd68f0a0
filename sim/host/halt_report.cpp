/*
 * Builds the text shown for a halted firmware: halt_report() joins the pc, the interrupt-enable
 * bit and the last exception into one line, using code_location() for addresses and
 * exception_description() for codes. It only reads the CPU and the image.
 */
#include "host/halt_report.h"

#include "core/hex.h"
#include "cpu/cop0.h"

namespace boardsim {

std::string code_location(const ElfImage& image, uint32_t addr) {
    std::string s = hex32(addr);
    std::string sym = image.describe_address(addr);
    if (!sym.empty()) s += " <" + sym + ">";
    return s;
}

std::string exception_description(uint32_t code) {
    // Indexed by exception code, so the order is fixed: entry 4 is AdEL, and 13 or above falls
    // through to the reserved text.
    static const char* const kNames[] = {
        "Int (interrupt)",
        "Mod (TLB modified)",
        "TLBL (TLB miss on a load or fetch)",
        "TLBS (TLB miss on a store)",
        "AdEL (address error on a load or fetch)",
        "AdES (address error on a store)",
        "IBE (bus error on an instruction fetch)",
        "DBE (bus error on a load or store)",
        "Sys (syscall)",
        "Bp (break)",
        "RI (reserved instruction)",
        "CpU (coprocessor unusable)",
        "Ov (arithmetic overflow)",
    };
    if (code < sizeof kNames / sizeof kNames[0]) return kNames[code];
    return "code " + std::to_string(code) + " (reserved)";
}

std::string halt_report(const Cpu& cpu, const ElfImage& image) {
    std::string s = "firmware halted at " + code_location(image, cpu.pc()) + " (jump to itself, ";
    s += (cpu.cp0(Cop0::kStatus) & Cop0::kStatusIEc) ? "interrupts enabled but no source armed)"
                                                     : "interrupts disabled)";
    uint64_t taken = 0;
    // Taken interrupts count too, as code 0; a zero sum means last_exception() has nothing to
    // describe, so the report ends early.
    for (unsigned code = 0; code < 32; ++code) taken += cpu.exceptions(code);
    if (taken == 0) return s;
    const ExceptionRecord& e = cpu.last_exception();
    s += "; last exception: " + exception_description(e.code) + " at EPC " + code_location(image, e.epc);
    if (e.in_delay_slot) s += " (in the delay slot of the branch there)";
    if (e.code == kExcAdEL || e.code == kExcAdES) s += ", BadVAddr " + hex32(e.badvaddr);
    return s;
}

}  // namespace boardsim
