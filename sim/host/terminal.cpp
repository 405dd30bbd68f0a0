/*
 * Puts a terminal into raw input mode and restores its saved settings on restore(), at exit or on
 * a fatal signal. The settings live in file-level variables because neither an atexit function nor
 * a signal handler can be handed the object.
 */
#include "host/terminal.h"

#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

namespace boardsim {

namespace {

// One terminal at a time: the saved state lives where a signal handler can
// reach it without locks.
int g_fd = -1;
termios g_saved;
volatile sig_atomic_t g_saved_valid = 0;

void restore_saved() {
    if (g_saved_valid) tcsetattr(g_fd, TCSAFLUSH, &g_saved);
}

void on_fatal_signal(int sig) {
    restore_saved();  // tcsetattr is async-signal-safe
    // With the default action back in place, raising the signal again ends the process by that
    // signal, so its parent sees the true cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS};

}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd) {
    if (!isatty(fd) || tcgetattr(fd, &g_saved) != 0) return;
    g_fd = fd;
    g_saved_valid = 1;
    std::atexit(restore_saved);
    for (int sig : kFatalSignals) std::signal(sig, on_fatal_signal);

    termios raw = g_saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    // A blocking read returns as soon as one byte is there, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd, TCSAFLUSH, &raw) == 0;
}

RawTerminal::~RawTerminal() { restore(); }

void RawTerminal::restore() {
    if (!active_) return;
    tcsetattr(fd_, TCSAFLUSH, &g_saved);
    active_ = false;
}

}  // namespace boardsim
