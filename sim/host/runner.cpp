/*
 * Runs the board in slices and lets the host ports act around each one. run() calls every port
 * before and after a slice, ends the slice where a port asks, turns the stop reason into an End,
 * and otherwise calls pace(), which may sleep when board time is ahead of wall time.
 */
#include "host/runner.h"

#include <algorithm>
#include <thread>

namespace boardsim {

Runner::Runner(Board& board, Pacing pacing) : board_(board), pacing_(pacing) {}

Runner::End Runner::run(Cycle limit) {
    const Cycle slice = std::max<uint64_t>(1, board_.config().cpu_hz / kSlicesPerSecond);
    for (;;) {
        for (HostPort* p : ports_) p->before_slice();
        for (HostPort* p : ports_) {
            if (!p->quit_requested()) continue;
            // The ports have had before_slice(), so they get their after_slice() even though no
            // slice ran.
            for (HostPort* q : ports_) q->after_slice();
            return End::Quit;
        }
        // Comparing the distance left avoids adding to now() near the top of the range, where the
        // sum could wrap.
        Cycle end = limit - board_.now() > slice ? board_.now() + slice : limit;
        // At least one cycle on, so that a stop already reached still lets the board advance.
        for (HostPort* p : ports_) end = std::min(end, std::max(p->next_stop(), board_.now() + 1));
        StopReason reason = board_.run(end);
        for (HostPort* p : ports_) p->after_slice();
        if (reason != StopReason::Deadline &&
            std::any_of(ports_.begin(), ports_.end(), [&](HostPort* p) { return p->take_stop(reason); }))
            continue;
        switch (reason) {
            case StopReason::Halted: return End::Halted;
            case StopReason::Hazard: return End::Hazard;
            case StopReason::Breakpoint:
            case StopReason::Stopped:
            case StopReason::Exception:  // only a debugger asks for these two
            case StopReason::Watchpoint:
            case StopReason::Deadline: break;
        }
        if (board_.now() >= limit) return End::Limit;
        if (std::any_of(ports_.begin(), ports_.end(), [](HostPort* p) { return p->finished(); })) return End::Finished;
        pace();
    }
}

void Runner::wait(int ms) {
    if (ms <= 0) return;
    for (HostPort* p : ports_)
        if (p->wait_for_input(ms)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Runner::pace() {
    if (pacer_) {
        pacer_->pace(*this);
        return;
    }
    if (pacing_ == Pacing::WallClock) {
        auto board_time = std::chrono::microseconds(board_.now() * 1'000'000 / board_.config().cpu_hz);
        auto ahead = wall_start_ + board_time - std::chrono::steady_clock::now();
        wait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count()));
        return;
    }
    if (std::none_of(ports_.begin(), ports_.end(), [](HostPort* p) { return p->idle(); })) {
        idle_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!idle_) {
        idle_ = true;
        // The first idle slice only sets the reference, so time the run gained or lost before it
        // does not count.
        idle_wall_ = now;
        idle_board_ = board_.now();
        return;
    }
    auto board_time = std::chrono::microseconds((board_.now() - idle_board_) * 1'000'000 / board_.config().cpu_hz);
    auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(idle_wall_ + board_time - now).count();
    // A negative lead returns from wait() at once; a long one is cut to kIdleWaitMs.
    wait(static_cast<int>(std::min<decltype(ahead)>(ahead, kIdleWaitMs)));
}

}  // namespace boardsim
