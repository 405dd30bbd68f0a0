// Ends a run whose piped console input is used up while the firmware only
// waits for more: without it such a run would poll the empty UART for ever.
#pragma once
#include <cstdint>

#include "board/board.h"
#include "host/console_port.h"
#include "host/runner.h"

namespace boardsim {

// The run ends when, after the console's input (not a terminal) has reached
// its end and every byte of it has been taken from UART 0's FIFO, the
// firmware has spent kQuietMs of board time doing nothing but reading UART 0's
// empty receiver: every slice in that span reads the empty status at least
// once, and nothing is sent on either UART and no AC'97 stream moves a frame
// (the interval timer and its interrupts may run on: a periodic tick is no
// sign of work to wait for). The run then goes on to the
// next read of the empty status and stops after that load, so the pc names
// the wait itself, not an interrupt handler the slice happened to end in.
// Everything counted is board time and board events: the end comes at the
// same cycle on every run with the same input.
class InputEndWatch : public HostPort {
public:
    static constexpr uint64_t kQuietMs = 500;

    InputEndWatch(Board& board, const ConsolePort& console);
    ~InputEndWatch() override;
    InputEndWatch(const InputEndWatch&) = delete;
    InputEndWatch& operator=(const InputEndWatch&) = delete;

    void before_slice() override;
    void after_slice() override;
    bool finished() const override { return finished_; }
    // The pc after the load that read the empty status last.
    uint32_t waiting_pc() const { return waiting_pc_; }

private:
    struct Counts {
        uint64_t empty_polls, sent0, sent1, frames_out, frames_in;
    };
    Counts counts() const;
    bool slice_only_waited() const;
    void arm(bool on);

    Board& board_;
    const ConsolePort& console_;
    const Cycle quiet_cycles_;
    Counts before_{};
    Cycle slice_start_ = 0;
    Cycle quiet_ = 0;  // board time spent only waiting, so far
    bool armed_ = false;  // stop at the next empty poll
    bool stopped_ = false;  // ... and it came
    bool finished_ = false;
    uint32_t waiting_pc_ = 0;
};

}  // namespace boardsim
