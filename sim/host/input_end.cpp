/*
 * Decides when the firmware is only waiting for console input that has ended. The caller brackets
 * each run slice with before_slice() and after_slice(); slices that merely polled an empty UART
 * add up to a quiet time, after which a hook stops the CPU at the next empty poll and
 * after_slice() records that pc.
 */
#include "host/input_end.h"

namespace boardsim {

InputEndWatch::InputEndWatch(Board& board, const ConsolePort& console)
    : board_(board), console_(console), quiet_cycles_(board.config().cpu_hz * kQuietMs / 1000) {}

InputEndWatch::~InputEndWatch() { arm(false); }

InputEndWatch::Counts InputEndWatch::counts() const {
    Board& b = board_;
    const Ac97Stats& audio = b.ac97().stats();
    return {b.uart(0).empty_polls(), b.uart(0).bytes_sent(), b.uart(1).bytes_sent(), audio.output.frames,
            audio.input.frames};
}

void InputEndWatch::before_slice() {
    before_ = counts();
    slice_start_ = board_.now();
}

bool InputEndWatch::slice_only_waited() const {
    Uart& uart = board_.uart(0);
    if (!console_.input_ended() || uart.line_pending() != 0 || uart.fifo_level() != 0) return false;
    Counts now = counts();
    return now.empty_polls > before_.empty_polls && now.sent0 == before_.sent0 && now.sent1 == before_.sent1 &&
           now.frames_out == before_.frames_out && now.frames_in == before_.frames_in;
}

void InputEndWatch::after_slice() {
    if (finished_) return;
    const bool waited = slice_only_waited();
    // The stopped slice is judged again: had it sent a byte or moved an audio frame, the quiet
    // time starts over from zero.
    if (stopped_) {
        arm(false);
        finished_ = waited;
        if (finished_) waiting_pc_ = board_.cpu().pc();
        quiet_ = 0;
        return;
    }
    if (!waited) {
        quiet_ = 0;
        arm(false);
        return;
    }
    quiet_ += board_.now() - slice_start_;
    if (quiet_ >= quiet_cycles_) arm(true);
}

void InputEndWatch::arm(bool on) {
    stopped_ = false;
    // Quiet slices can call arm(true) repeatedly; only a change touches the UART hook.
    if (on == armed_) return;
    armed_ = on;
    if (!on) {
        board_.uart(0).set_empty_poll_hook({});
        return;
    }
    board_.uart(0).set_empty_poll_hook([this] {
        stopped_ = true;
        board_.cpu().stop();
    });
}

}  // namespace boardsim
