// `boardsim run --window`: the window, the live sound and the meters around
// one board, asked in by the run loop after every slice.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/frame_sink.h"
#include "core/rate.h"
#include "host/slice_hook.h"
#include "window/board_window.h"
#include "window/level_meter.h"
#include "window/window_canvas.h"

namespace boardsim {

class WindowFrontEnd : public SliceHook {
public:
    // What the window reads from the board.
    struct Feeds {
        uint64_t cpu_hz = 50'000'000;
        std::function<RgbImage()> picture;                 // the display as it shows now
        std::function<uint32_t()> leds;                    // the LED word
        std::function<std::vector<std::string>()> counters;  // status lines after time and speed
    };

    static constexpr unsigned kFramesPerSecond = 60;

    WindowFrontEnd(std::unique_ptr<BoardWindow> window, Feeds feeds);

    // The meters the session puts on line in and line out.
    PeakMeter& line_in_meter() { return in_meter_; }
    PeakMeter& line_out_meter() { return out_meter_; }
    BoardWindow& window() { return *window_; }

    // Shows a new picture each time board time passes a frame of the
    // display (60 a second), but no more often than the host can see
    // (a board running faster than real time skips pictures), and handles
    // the window's events on every call.
    bool after_slice(uint64_t cycle) override;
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
