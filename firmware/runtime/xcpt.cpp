// Exception dispatch by cause code, and the fatal report for an exception
// that nothing takes.
#include <unistd.h>

#include "libsys.h"

namespace {

// Private to this source; a debugger or test finds it by name among the
// image's local symbols.
xcpt_handler_t g_xcpt_handler[32];

constexpr uint32_t kCauseBranchDelay = 0x80000000u;
constexpr uint32_t kCodeAdEL = 4;
constexpr uint32_t kCodeIBE = 6;
constexpr uint32_t kRamStart = 0x40000000u;
constexpr uint32_t kRamLast = 0x7FFFFFFCu;  // the last word of RAM

uint32_t exception_code(const xcpt_frame* frame) { return (frame->cr >> 2) & 0x1Fu; }

// "NN (xx) : " for register n, as the register block of the report shows it.
void print_register_label(unsigned n) {
    static const char kNames[32][3] = {
        "ze", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
        "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
    };
    char label[11] = {' ', ' ', ' ', '(', 0, 0, ')', ' ', ':', ' ', 0};
    if (n >= 10) label[0] = static_cast<char>('0' + n / 10);
    label[1] = static_cast<char>('0' + n % 10);
    label[4] = kNames[n][0];
    label[5] = kNames[n][1];
    sputs(label);
}

// Whether the report may load the instruction word at pc. Not when the
// exception was the fetch from pc itself (a bus error on the fetch, or an
// address error at pc): the load would fault again inside the report. Nor
// when pc is no aligned word of RAM, where a load faults or reaches a
// device register.
bool instruction_readable(const xcpt_frame* frame, uint32_t pc) {
    uint32_t code = exception_code(frame);
    if (code == kCodeIBE) return false;
    if (code == kCodeAdEL && frame->badaddr == pc) return false;
    return (pc & 3u) == 0 && pc >= kRamStart && pc <= kRamLast;
}

void print_field(const char* label, uint32_t value) {
    sputs(label);
    print_word(value);
    sputs("   ");
}

// Kept out of line and cold: inlined into _xcpt_deliver, its calls would
// make every interrupt save and reload the callee-saved registers the
// report needs.
[[noreturn]] __attribute__((noinline, cold)) void fatal_report_and_exit(const xcpt_frame* frame) {
    sputs("\n");
    print_field(" Status : ", frame->sr);
    print_field("  Cause : ", frame->cr);
    print_field("    EPC : ", frame->epc);
    print_field("BadAddr : ", frame->badaddr);
    sputs("\n");
    print_field("   MDLO : ", frame->mdlo);
    print_field("   MDHI : ", frame->mdhi);
    sputs("\n");
    sputs("Registers:\n");
    for (unsigned n = 0; n < 32; ++n) {
        print_register_label(n);
        print_word(frame->reg[n]);
        sputs("   ");
        if (n % 4 == 3) sputs("\n");
    }
    sputs("\n");
    // EPC names the branch when the fault sat in its delay slot; the report
    // names the faulting instruction itself.
    uint32_t pc = frame->epc + ((frame->cr & kCauseBranchDelay) ? 4u : 0u);
    sputs("Unhandled exception <");
    sputs(_xcpt_code_str[exception_code(frame)]);
    sputs("> at PC : ");
    print_word(pc);
    sputs("\n");
    sputs("Instruction at exception address : ");
    if (instruction_readable(frame, pc))
        print_word(*reinterpret_cast<const volatile uint32_t*>(pc));
    else
        sputs("cannot be read");
    sputs("\n");
    sputs("Terminate.\n");
    _exit(static_cast<int>(exception_code(frame)));
}

}  // namespace

extern "C" {

const char* const _xcpt_code_str[32] = {
    "Int",     "Mod",     "TLBL",    "TLBS",    "AdEL",    "AdES",    "IBE",      "DBE",
    "Sys",     "Bp",      "RI",      "CpU",     "Ov",      "Tr",      "NCD/VCEI", "MC/FPE",
    "Res(16)", "Res(17)", "Res(18)", "Res(19)", "Res(20)", "Res(21)", "Res(22)",  "WATCH",
    "Res(24)", "Res(25)", "Res(26)", "Res(27)", "Res(28)", "Res(29)", "Res(30)",  "VCED",
};

void xcpt_register(unsigned code, xcpt_handler_t handler) {
    // Code 0 belongs to the interrupt dispatcher; lines get their handlers
    // through interrupt_register.
    if (code == 0 || code >= 32) return;
    g_xcpt_handler[code] = handler;
}

int _xcpt_dispatch(xcpt_frame* frame) {
    uint32_t code = exception_code(frame);
    if (code == 0) return _irq_dispatch(frame);
    xcpt_handler_t handler = g_xcpt_handler[code];
    if (handler == nullptr) return XCPT_UNHANDLED;
    return handler(frame);
}

int _xcpt_deliver(xcpt_frame* frame) {
    if (_xcpt_dispatch(frame) != XCPT_UNHANDLED) return 0;
    fatal_report_and_exit(frame);
}

}  // extern "C"
