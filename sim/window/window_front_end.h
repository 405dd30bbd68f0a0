// `boardsim run --window`: the window and the meters around one board, a
// port of the run loop.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/frame_sink.h"
#include "core/rate.h"
#include "host/runner.h"
#include "window/board_window.h"
#include "window/level_meter.h"
#include "window/window_canvas.h"

namespace boardsim {

class WindowFrontEnd : public HostPort {
public:
    // What the window reads from the board.
    struct Feeds {
        uint64_t cpu_hz = 50'000'000;
        std::function<uint64_t()> now;  // board time, in cycles
        std::function<RgbImage()> picture;  // the display as it shows now
        std::function<std::optional<CursorCell>()> cursor;  // the text cursor, when text is shown
        std::function<uint32_t()> leds;  // the LED word
        std::function<std::vector<std::string>()> counters;  // status lines after time and speed
    };

    static constexpr unsigned kFramesPerSecond = 60;
    // The cursor blinks as a PC's text cursor does: 16 frames on, 16 off.
    static constexpr unsigned kCursorBlinkFrames = 16;

    WindowFrontEnd(std::unique_ptr<BoardWindow> window, Feeds feeds);

    // The meters the session puts on line in and line out.
    PeakMeter& line_in_meter() { return in_meter_; }
    PeakMeter& line_out_meter() { return out_meter_; }
    BoardWindow& window() { return *window_; }

    // Before each slice: the window's events (keys, mouse, closing).
    void before_slice() override;
    // After each slice: a new picture each time board time has passed a
    // frame of the display (60 a second), but no more often than the host
    // can show them (a board running faster than real time skips pictures).
    void after_slice() override;
    // The window has been closed.
    bool quit_requested() const override { return window_->closed(); }
    // Takes the picture and shows it now.
    void redraw(uint64_t cycle);

    uint64_t pictures_shown() const { return pictures_; }

private:
    using Clock = std::chrono::steady_clock;

    std::unique_ptr<BoardWindow> window_;
    Feeds feeds_;
    Rate frames_;
    uint64_t last_frame_ = 0;
    uint64_t pictures_ = 0;
    WindowCanvas canvas_;
    PeakMeter in_meter_, out_meter_;
    Clock::time_point last_present_{};
    // Speed: board time over wall time, measured over about half a second.
    Clock::time_point speed_since_ = Clock::now();
    uint64_t speed_cycle_ = 0;
    double speed_ = 0;
};

// The status line of board time and speed, e.g. "TIME 12.345 S  SPEED 1.00X".
std::string time_and_speed_line(uint64_t cycle, uint64_t cpu_hz, double speed);

}  // namespace boardsim
