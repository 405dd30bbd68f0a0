/*
 * Drives the window from the run loop: events are polled before a slice, and after it a new
 * picture is drawn if board time has entered another display frame and the host is ready for one.
 * A redraw gathers the feeds that are set, composes them on the canvas and shows the result.
 */
#include "window/window_front_end.h"

#include <cstdio>

namespace boardsim {

namespace {
// The host shows at most about this many pictures a second.
constexpr auto kMinPresentGap = std::chrono::milliseconds(14);
constexpr auto kSpeedWindow = std::chrono::milliseconds(500);
}  // namespace

std::string time_and_speed_line(uint64_t cycle, uint64_t cpu_hz, double speed) {
    char buf[96];
    double seconds = static_cast<double>(cycle) / static_cast<double>(cpu_hz ? cpu_hz : 1);
    if (speed > 0)
        std::snprintf(buf, sizeof buf, "TIME %.3f S   SPEED %.2fX REAL TIME", seconds, speed);
    else
        std::snprintf(buf, sizeof buf, "TIME %.3f S   SPEED -", seconds);
    return buf;
}

// frames_ reads the rate from the member feeds_, which is declared before it and so already
// initialised.
WindowFrontEnd::WindowFrontEnd(std::unique_ptr<BoardWindow> window, Feeds feeds)
    : window_(std::move(window)), feeds_(std::move(feeds)), frames_(feeds_.cpu_hz, kFramesPerSecond) {}

void WindowFrontEnd::before_slice() { window_->poll(); }

void WindowFrontEnd::after_slice() {
    if (window_->closed()) return;
    const uint64_t cycle = feeds_.now ? feeds_.now() : 0;
    const uint64_t frame = frames_.events_by(cycle);
    if (frame == last_frame_) return;
    const Clock::time_point now = Clock::now();
    if (now - speed_since_ >= kSpeedWindow) {
        double wall = std::chrono::duration<double>(now - speed_since_).count();
        // 25,000,000 cycles at 50 MHz are 0.5 s of board time; over 0.5 s of wall time that is a
        // speed of 1.0.
        speed_ = static_cast<double>(cycle - speed_cycle_) / static_cast<double>(feeds_.cpu_hz) / wall;
        speed_since_ = now;
        speed_cycle_ = cycle;
    }
    // Returns before last_frame_ is updated, so the frame stays due and a later slice can show it.
    if (now - last_present_ < kMinPresentGap) return;
    last_frame_ = frame;
    last_present_ = now;
    redraw(cycle);
}

void WindowFrontEnd::redraw(uint64_t cycle) {
    std::optional<CursorCell> cursor;
    // Frames 0 to 15 show the cursor, 16 to 31 hide it.
    if (feeds_.cursor && (frames_.events_by(cycle) / kCursorBlinkFrames) % 2 == 0) cursor = feeds_.cursor();
    if (feeds_.picture) canvas_.set_screen(feeds_.picture(), cursor);
    PanelState p;
    if (feeds_.leds) p.leds = feeds_.leds();
    // Taking resets the peaks, so each redraw shows those since the previous one.
    std::array<float, 2> in = in_meter_.take(), out = out_meter_.take();
    p.line_in[0] = in[0];
    p.line_in[1] = in[1];
    p.line_out[0] = out[0];
    p.line_out[1] = out[1];
    p.text.push_back(time_and_speed_line(cycle, feeds_.cpu_hz, speed_));
    if (feeds_.counters)
        for (std::string& line : feeds_.counters()) p.text.push_back(std::move(line));
    canvas_.set_panel(p);
    window_->show(canvas_.image());
    ++pictures_;
}

}  // namespace boardsim
