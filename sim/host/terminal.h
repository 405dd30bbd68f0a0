// The controlling terminal in raw mode for the console, put back as it was
// on every way out: normal exit, exit(), and fatal signals.
#pragma once

namespace boardsim {

// Input is raw (no line editing, no echo, no signals from keys: Ctrl-C goes
// to the firmware); output keeps its newline translation so that text the
// firmware ends with a bare "\n" still starts at the left margin.
class RawTerminal {
public:
    // Does nothing when fd is not a terminal.
    explicit RawTerminal(int fd);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool active() const { return active_; }
    void restore();

private:
    int fd_;
    bool active_ = false;
};

}  // namespace boardsim
