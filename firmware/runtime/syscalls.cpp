// The system-call service: code in v0, arguments in a0/a1, result in v0.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "libsys.h"

namespace {

// The 11 characters of -2147483648 and the zero. Private to this source; a
// debugger or test finds it by name among the image's local symbols.
char itoa_buf[12];

enum SyscallCode : uint32_t {
    kPrintInt = 1,
    kPrintString = 4,
    kReadInt = 5,
    kReadString = 8,
    kExit = 10,
};

constexpr int kReadIntLine = 33;

void report_unknown(uint32_t code, uint32_t epc) {
    sputs("\nUnknown syscall (");
    print_word(code);
    sputs(") at ");
    print_word(epc);
    sputs("\n");
}

// fgets on stdin. An end of input (Ctrl-D at the start of a line) is
// reported by this call alone: the stream forgets it, so the next call
// reads the next line instead of finding the end again at once.
char* read_line(char* buf, int size) {
    char* line = fgets(buf, size, stdin);
    if (line == nullptr) clearerr(stdin);
    return line;
}

// End of input before any character: no line, so the result is 0, as for a
// line without digits.
int read_integer() {
    char line[kReadIntLine];
    if (read_line(line, sizeof line) == nullptr) return 0;
    return atoi(line);
}

}  // namespace

extern "C" {

char* itoa(int value) {
    bool negative = value < 0;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (negative) magnitude = 0u - magnitude;
    char* p = &itoa_buf[sizeof itoa_buf - 1];
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    return p;
}

int syscalls_handler(xcpt_frame* frame) {
    uint32_t code = frame->reg[2];
    switch (code) {
        case kPrintInt: sputs(itoa(static_cast<int>(frame->reg[4]))); break;
        case kPrintString: sputs(reinterpret_cast<const char*>(frame->reg[4])); break;
        case kReadInt: frame->reg[2] = static_cast<uint32_t>(read_integer()); break;
        case kReadString: read_line(reinterpret_cast<char*>(frame->reg[4]), static_cast<int>(frame->reg[5])); break;
        case kExit: _exit(0);
        default: report_unknown(code, frame->epc); break;
    }
    frame->epc += 4;
    return 0;
}

void syscalls_init(void) { xcpt_register(8, syscalls_handler); }

}  // extern "C"
