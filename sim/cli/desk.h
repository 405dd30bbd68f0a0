// What `--window`, `--sound`, `--capture` and `--ps2` add to a run: the
// devices plugged into the PS/2 ports, the board window, and live sound on
// the host's devices.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "dev/ps2_keyboard.h"
#include "dev/ps2_mouse.h"
#include "window/level_meter.h"
#include "window/live_audio.h"
#include "window/window_front_end.h"

namespace boardsim {

class Board;
class Runner;

class Desk {
public:
    Desk(Board& board, const RunOptions& options);
    ~Desk();
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // Opens the window and the sound devices asked for. A window that cannot
    // be opened ends the run before it starts (false, with one line on
    // `err`); a missing sound device is reported once and the run goes on
    // without it.
    bool open(std::FILE* err);
    // The window as a port of the loop; with live sound the board keeps to
    // the wall clock (the jitter buffer takes up the difference).
    void attach(Runner& runner);
    bool paced() const { return opts_.sound; }

    // Line out and line in as the codec should see them: the meters, live
    // sound beside `file_out` (may be nullptr), and the capture device in
    // place of `file_in` when it is asked for.
    AudioSink* line_out(AudioSink* file_out);
    AudioSource* line_in(AudioSource* file_in);

    // Puts line_out(file_out) and line_in(file_in) on the board's AC'97
    // controller; unplug_audio() takes them off again (before the files or
    // this desk go).
    void plug_audio(AudioSink* file_out, AudioSource* file_in);
    void unplug_audio();

    // A line on live sound for the summary at the end (nothing without it).
    void summary(std::FILE* err) const;

private:
    std::vector<std::string> counters() const;
    bool open_out(unsigned hz);
    bool open_in(unsigned hz);

    Board& board_;
    DeskOptions opts_;
    Ps2Plugs plugs_;
    std::string image_;
    // One of each per port; only what --ps2 names is plugged in.
    Ps2Keyboard keyboards_[2];
    Ps2Mouse mice_[2];
    std::unique_ptr<WindowFrontEnd> front_;
    PeakMeter spare_in_, spare_out_;  // meters when there is no window
    std::unique_ptr<SdlAudioDevice> out_device_, in_device_;
    LiveLineOut live_out_{[this](unsigned hz) { return open_out(hz); }};
    LiveLineIn live_in_{[this](unsigned hz) { return open_in(hz); }};
    std::unique_ptr<MeteredSink> metered_out_;
    std::unique_ptr<MeteredSource> metered_in_;
    std::FILE* err_ = stderr;
    bool said_no_out_ = false, said_no_in_ = false;
};

}  // namespace boardsim
