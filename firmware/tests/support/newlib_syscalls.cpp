// The system calls newlib makes (by their plain names: the library is built
// for mips-elf without its own syscalls), for a test image: every file
// descriptor is the UART 0 console; the heap is the RAM between the end of
// the image and the stack.
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uart0_console.h"

extern "C" {
extern char _end[];  // first byte after the image (linker script)

namespace {
// The stack starts here and grows down; the heap keeps this much clear.
constexpr uintptr_t kStackTop = 0x7FFFEFF0u;
constexpr uintptr_t kStackReserve = 1u << 20;
constexpr uintptr_t kHeapLimit = kStackTop - kStackReserve;
char* heap_end = _end;
}  // namespace

_READ_WRITE_RETURN_TYPE write(int, const void* buffer, size_t count) {
    const char* bytes = static_cast<const char*>(buffer);
    for (size_t i = 0; i < count; ++i) {
        // A terminal wants a carriage return before each line feed.
        if (bytes[i] == '\n') {
            uart0_put('\r');
        }
        uart0_put(bytes[i]);
    }
    return static_cast<_READ_WRITE_RETURN_TYPE>(count);
}

// Reads a line the way a plain terminal sends it: echoes each byte, turns
// CR into LF (echoed as CR LF) and returns at the end of the line or when
// the buffer is full.
_READ_WRITE_RETURN_TYPE read(int, void* buffer, size_t count) {
    char* bytes = static_cast<char*>(buffer);
    size_t n = 0;
    while (n < count) {
        char c = uart0_get();
        if (c == '\r') {
            c = '\n';
        }
        write(1, &c, 1);
        bytes[n++] = c;
        if (c == '\n') {
            break;
        }
    }
    return static_cast<_READ_WRITE_RETURN_TYPE>(n);
}

void* sbrk(ptrdiff_t increment) {
    const uintptr_t old_end = reinterpret_cast<uintptr_t>(heap_end);
    const uintptr_t room = kHeapLimit - old_end;
    if (increment > 0 && static_cast<uintptr_t>(increment) > room) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    heap_end += increment;
    return reinterpret_cast<void*>(old_end);
}

int close(int) { return -1; }

int fstat(int, struct stat* status) {
    status->st_mode = S_IFCHR;  // a terminal: newlib line-buffers it
    return 0;
}

int isatty(int) { return 1; }

off_t lseek(int, off_t, int) { return 0; }

pid_t getpid() { return 1; }

// There are no other processes and no signals to deliver.
int kill(pid_t, int) {
    errno = EINVAL;
    return -1;
}

}  // extern "C"
