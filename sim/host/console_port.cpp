#include "host/console_port.h"

#include <poll.h>
#include <unistd.h>

namespace boardsim {

ConsolePort::ConsolePort(Uart& uart, int in_fd, std::FILE* out)
    : uart_(uart), in_fd_(in_fd), out_file_(out), interactive_(isatty(in_fd) != 0) {
    uart_.set_sink(&sink_);
}

ConsolePort::~ConsolePort() { uart_.set_sink(nullptr); }

void ConsolePort::before_slice() {
    read_input();
    polls_before_ = uart_.empty_polls();
    sent_before_ = uart_.bytes_sent();
}

void ConsolePort::read_input() {
    if (!input_open_ || uart_.line_pending() >= kMaxPendingInput) return;
    // Piped input is typed once the firmware first looks for input and
    // finds none. Start-up throws away whatever the receiver holds before the
    // program runs (stale bytes on a real line), so a pipe fed from cycle 0
    // would lose its first bytes there; a person at a terminal types after
    // the prompt anyway.
    if (!interactive_ && uart_.empty_polls() == 0) return;
    pollfd p{in_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    char buf[kMaxPendingInput];
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n <= 0) {
        input_open_ = false;  // end of the pipe (or the terminal went away)
        return;
    }
    if (!interactive_) {
        uart_.receive(std::string_view(buf, static_cast<size_t>(n)));
        return;
    }
    std::string keys;
    for (ssize_t i = 0; i < n; ++i) {
        ConsoleEscape::Result r = escape_.feed(static_cast<uint8_t>(buf[i]));
        if (r.action == ConsoleEscape::Action::Send) keys.push_back(static_cast<char>(r.byte));
        if (r.action == ConsoleEscape::Action::Help) out_ += ConsoleEscape::help();
        if (r.action == ConsoleEscape::Action::Quit) quit_ = true;
    }
    uart_.receive(keys);
}

void ConsolePort::after_slice() {
    if (out_.empty()) return;
    std::fwrite(out_.data(), 1, out_.size(), out_file_);
    std::fflush(out_file_);
    at_line_start_ = out_.back() == '\n';
    out_.clear();
}

bool ConsolePort::idle() const {
    return interactive_ && uart_.empty_polls() > polls_before_ && uart_.bytes_sent() == sent_before_ &&
           uart_.line_pending() == 0 && uart_.fifo_level() == 0;
}

// With the input at its end, poll() on no descriptor is a plain sleep.
bool ConsolePort::wait_for_input(int ms) {
    if (ms <= 0) return true;
    pollfd p{in_fd_, POLLIN, 0};
    poll(&p, input_open_ ? 1 : 0, ms);
    return true;
}

}  // namespace boardsim
