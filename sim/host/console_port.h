// The console UART on the host's standard input and output: bytes typed (or
// piped) go to the receive line, bytes sent go to the output, and Ctrl-A
// commands on a terminal reach the emulator instead of the firmware.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/byte_sink.h"
#include "dev/uart.h"
#include "host/console_escape.h"
#include "host/runner.h"

namespace boardsim {

class ConsolePort : public HostPort {
public:
    // The line holds at most this much unsent input, so a never-ending pipe
    // does not pile up in memory.
    static constexpr size_t kMaxPendingInput = 256;

    ConsolePort(Uart& uart, int in_fd, std::FILE* out);
    ~ConsolePort() override;
    ConsolePort(const ConsolePort&) = delete;
    ConsolePort& operator=(const ConsolePort&) = delete;

    void before_slice() override;
    void after_slice() override;
    bool quit_requested() const override { return quit_; }
    // On a terminal only: the firmware polled an empty console and sent
    // nothing during the slice.
    bool idle() const override;
    bool wait_for_input(int ms) override;
    // Piped input (not a terminal) has reached its end: every byte there
    // will ever be has been put on the receive line.
    bool input_ended() const { return !interactive_ && !input_open_; }
    // The last byte written to the output was a line end (or none was).
    bool at_line_start() const { return at_line_start_; }

private:
    void read_input();

    Uart& uart_;
    int in_fd_;
    std::FILE* out_file_;
    bool interactive_;
    bool input_open_ = true;
    bool quit_ = false;
    bool at_line_start_ = true;
    ConsoleEscape escape_;
    std::string out_;
    CallbackSink sink_{[this](uint8_t b) { out_.push_back(static_cast<char>(b)); }};
    uint64_t polls_before_ = 0;
    uint64_t sent_before_ = 0;
};

}  // namespace boardsim
