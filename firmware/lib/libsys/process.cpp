// Heap growth, the end of the program, and the fixed answers of the process
// calls for a system without processes or files.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "libsys.h"

// The C library's system-call wrappers read this global, not __errno().
#undef errno
extern "C" int errno;

namespace {

// The program break; null until the first sbrk. Private to this source; a
// debugger or test finds it by name among the image's local symbols.
char* heap_end;

// Room kept free below the live stack pointer: the exception frame 32 KiB
// down, the frame itself, and the handlers' own stack below it.
constexpr uint32_t kHandlerStackReserve = 0x2000;
constexpr uint32_t kStackReserve = XCPT_STACK_GAP + XCPT_FRAME_SIZE + kHandlerStackReserve;
constexpr uint32_t kLimitGranule = 0xFFF;

uint32_t current_stack_pointer() {
    uint32_t sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    return sp;
}

// The highest break the heap may reach now. stack_ptr is the ceiling; below
// it the heap must also stay clear of the live stack and of the exception
// frames that sit 32 KiB under it, or a deep call or an interrupt would
// overwrite heap data. Rounded down to 4 KiB, so the limit does not shift
// by the few bytes of its caller's own stack frame.
uint32_t heap_limit() {
    uint32_t limit = reinterpret_cast<uint32_t>(stack_ptr);
    uint32_t below_stack = (current_stack_pointer() - kStackReserve) & ~kLimitGranule;
    return below_stack < limit ? below_stack : limit;
}

}  // namespace

extern "C" {

void* sbrk(ptrdiff_t increment) {
    if (heap_end == nullptr) heap_end = _end;
    char* prev = heap_end;
    uint32_t next = reinterpret_cast<uint32_t>(prev) + static_cast<uint32_t>(increment);
    // Only growth can exhaust the heap: asking for the break (0) or giving
    // memory back never fails, however close the break is to the stack.
    if (increment > 0 && next > heap_limit()) exit(1);  // exhaustion ends the program, silently
    heap_end = reinterpret_cast<char*>(next);
    return prev;
}

void _exit(int) {
    fflush(stdout);
    fflush(stderr);
    for (;;) {}
}

pid_t getpid(void) { return 1; }

int kill(pid_t, int) {
    errno = EINVAL;
    return -1;
}

int link(const char*, const char*) {
    errno = EMLINK;
    return -1;
}

int unlink(const char*) {
    errno = ENOENT;
    return -1;
}

}  // extern "C"
