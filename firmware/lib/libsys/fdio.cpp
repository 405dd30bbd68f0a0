// The C library's descriptor calls on the console: every descriptor is a
// console port (0 and 1 the serial line, all others the keyboard and screen).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libsys.h"

namespace {
constexpr char kEndOfInput = 0x04;  // Ctrl-D
constexpr char kCarriageReturn = 0x0D;
constexpr char kLineFeed = 0x0A;
constexpr int kPorts = 4;

// A line end that met a single byte of room: its carriage return went into
// that read, the line feed waits here for the next read of the same port.
bool line_feed_pending[kPorts];
}  // namespace

extern "C" {

// One line at most, echoed raw; either line-end key ends it as CR LF. The
// pair is never split in the echo: the terminal moves to the next line when
// the key arrives, even when the line feed reaches the buffer one read later.
_READ_WRITE_RETURN_TYPE read(int fd, void* buf, size_t size) {
    int port = GetPort(fd);
    int room = static_cast<int>(size);
    if (room <= 0) return 0;
    char* out = static_cast<char*>(buf);
    if (line_feed_pending[port]) {
        line_feed_pending[port] = false;
        out[0] = kLineFeed;
        return 1;
    }
    int i = 0;
    for (;;) {
        char ch = static_cast<char>(readchar(port));
        if (ch == kEndOfInput) return i;
        if (ch == kCarriageReturn || ch == kLineFeed) {
            writechar(port, kCarriageReturn);
            out[i] = kCarriageReturn;
            writechar(port, kLineFeed);
            if (room - i == 1) {
                line_feed_pending[port] = true;
                return i + 1;
            }
            out[i + 1] = kLineFeed;
            return i + 2;
        }
        writechar(port, ch);
        out[i++] = ch;
        if (i == room) return i;
    }
}

_READ_WRITE_RETURN_TYPE write(int fd, const void* buf, size_t size) {
    int port = GetPort(fd);
    int n = static_cast<int>(size);
    if (n <= 0) return 0;
    const char* in = static_cast<const char*>(buf);
    for (int i = 0; i < n; ++i) _putchar(port, in[i]);
    return n;
}

int isatty(int) { return 1; }

int fstat(int, struct stat* st) {
    st->st_mode = S_IFCHR;
    st->st_blksize = 0;
    return 0;
}

int close(int) { return 0; }

int open(const char*, int, ...) {
    errno = EIO;
    return -1;
}

off_t lseek(int, off_t, int) {
    errno = ESPIPE;
    return -1;
}

}  // extern "C"
