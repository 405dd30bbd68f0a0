// The one host loop: board time in slices, the host's ports serviced between
// slices, and board time paced against the host's.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "board/board.h"

namespace boardsim {

// Something on the host side of the board (a console, a window, live
// audio, a debugger) that the loop services between slices of board time.
class HostPort {
public:
    virtual ~HostPort() = default;
    // Before a slice: bring host input to the board.
    virtual void before_slice() {}
    // After a slice: hand what the board produced to the host.
    virtual void after_slice() {}
    // The user asked to end the run.
    virtual bool quit_requested() const { return false; }
    // In the slice just run, the firmware did nothing but wait for this
    // port's input: the loop may wait for the host instead of spinning.
    virtual bool idle() const { return false; }
    // The run stopped short of its slice for `reason` (a breakpoint, a
    // watchpoint, an exception or a hazard a debugger asked to see): true
    // when this port took the stop and the run goes on.
    virtual bool take_stop(StopReason /*reason*/) { return false; }
    // Waits up to `ms` for host input, returning early when some arrives;
    // false when the port cannot wait (the loop then sleeps).
    virtual bool wait_for_input(int /*ms*/) { return false; }
    // Nothing more can come of the run for this port (the input the
    // firmware waits for has ended): the loop ends with End::Finished.
    virtual bool finished() const { return false; }
    // A cycle this port must see the board stop at (a screenshot's moment):
    // the slice ends there. kNever when there is none.
    virtual Cycle next_stop() const { return kNever; }
};

class Runner;

// Pacing other than flat out or the wall clock (live audio keeps board time
// with the sound card's clock): called after every slice.
class Pacer {
public:
    virtual ~Pacer() = default;
    virtual void pace(Runner& runner) = 0;
};

class Runner {
public:
    // Flat: as fast as the host goes (but with the wall clock while the
    // firmware only waits for input on a terminal). WallClock: board time never runs ahead of the host's.
    enum class Pacing { Flat, WallClock };
    enum class End { Quit, Halted, Hazard, Limit, Finished };

    // The loop hands control back to the host once per millisecond of board
    // time: often enough for a responsive console, rare enough to cost
    // nothing.
    static constexpr uint64_t kSlicesPerSecond = 1000;
    // While the firmware only waits for input, the flat loop keeps board
    // time with the wall clock from the slice the wait began: it waits for
    // a key (at most this long at a time, and input ends the wait at once)
    // while board time is ahead, and not at all while board time is behind,
    // so board time never falls behind the wall clock on its account.
    static constexpr int kIdleWaitMs = 10;

    explicit Runner(Board& board, Pacing pacing = Pacing::Flat);

    // The ports are not owned; they are serviced in the order added.
    void add_port(HostPort& port) { ports_.push_back(&port); }
    // Replaces the pacing (nullptr: back to the one given at construction).
    void set_pacer(Pacer* pacer) { pacer_ = pacer; }

    // Runs until a port asks to quit, the firmware halts or trips the hazard
    // checker (in error mode), or board time reaches `limit`.
    End run(Cycle limit);

    Board& board() { return board_; }
    // Waits up to `ms` for input on a port that can wait, else sleeps.
    void wait(int ms);

private:
    void pace();

    Board& board_;
    Pacing pacing_;
    Pacer* pacer_ = nullptr;
    std::vector<HostPort*> ports_;
    std::chrono::steady_clock::time_point wall_start_ = std::chrono::steady_clock::now();
    // Where the current wait for input began (flat pacing); none while the
    // firmware is busy.
    bool idle_ = false;
    std::chrono::steady_clock::time_point idle_wall_;
    Cycle idle_board_ = 0;
};

}  // namespace boardsim
