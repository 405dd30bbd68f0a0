/*
 * Connects the host's window, keyboard, mouse and sound devices to the simulated board for one
 * run. The constructor plugs in the PS/2 devices and open() builds the window and the sound device
 * objects. plug_audio() comes after open(), because the choice of level meter depends on whether
 * the window exists. Sound devices start later, when the live lines call back through open_out()
 * or open_in() with a rate. The board and the callbacks hold pointers into this object, so
 * teardown follows a fixed order.
 */
#include "cli/desk.h"

#include <cstdio>

#include "board/board.h"
#include "host/runner.h"

namespace boardsim {

Desk::Desk(Board& board, const RunOptions& o) : board_(board), opts_(o.desk), plugs_(o.ps2), image_(o.image) {
    for (unsigned port = 0; port < 2; ++port) {
        // A person at the window holds keys down and expects them to repeat.
        keyboards_[port].set_typematic_repeat(opts_.window);
        if (plugs_[port] == Ps2Plug::Keyboard) board_.ps2(port).plug(&keyboards_[port]);
        if (plugs_[port] == Ps2Plug::Mouse) board_.ps2(port).plug(&mice_[port]);
    }
}

Desk::~Desk() {
    // The devices' callbacks use the buffers: close them first.
    out_device_.reset();
    in_device_.reset();
    // The ports were given pointers to keyboards_ and mice_, which die with this object, so the
    // board must still exist here and must let go of them now.
    board_.ps2(0).unplug();
    board_.ps2(1).unplug();
}

// Keeps `err` for open_out() and open_in(), so the stream must stay open after this returns.
bool Desk::open(std::FILE* err) {
    err_ = err;
    if (opts_.window) {
        std::string why;
        // Without a slash find_last_of() gives npos, and npos + 1 wraps to 0, so the whole name is
        // kept; "out/demo.elf" becomes "demo.elf".
        const std::string title = "boardsim: " + image_.substr(image_.find_last_of('/') + 1);
        std::unique_ptr<BoardWindow> w = BoardWindow::open(title, why);
        if (!w) {
            std::fprintf(err, "boardsim: --window: cannot open a window (%s)\n", why.c_str());
            return false;
        }
        // Keys and mouse go to the first keyboard and the first mouse plugged in.
        KeyEvents* keys = nullptr;
        Ps2Mouse* mouse = nullptr;
        // Counts down through 1 and 0 so that port 0 is assigned last and wins: with a keyboard in
        // both ports the window drives the one in port 0. With no such device plugged in, the
        // pointer stays null.
        for (unsigned port = 2; port-- > 0;) {
            if (plugs_[port] == Ps2Plug::Keyboard) keys = &keyboards_[port];
            if (plugs_[port] == Ps2Plug::Mouse) mouse = &mice_[port];
        }
        w->set_inputs(keys, mouse);
        // The feeds capture `this` and read the board when they are called, so they hold only
        // while both the desk and the board live.
        WindowFrontEnd::Feeds feeds;
        feeds.cpu_hz = board_.config().cpu_hz;
        feeds.now = [this] { return board_.now(); };
        feeds.leds = [this] { return board_.leds().value(); };
        feeds.picture = [this] { return board_.display().picture(); };
        feeds.cursor = [this]() -> std::optional<CursorCell> {
            const Display& d = board_.display();
            if (d.shows_framebuffer()) return std::nullopt;
            return CursorCell{d.cursor_column(), d.cursor_row()};
        };
        feeds.counters = [this] { return counters(); };
        front_ = std::make_unique<WindowFrontEnd>(std::move(w), std::move(feeds));
    }
    if (opts_.sound)
        out_device_ = std::make_unique<SdlAudioDevice>(SdlAudioDevice::Direction::Playback,
                                                       [this](int32_t* out, size_t n) { live_out_.fill(out, n); });
    if (opts_.capture)
        in_device_ = std::make_unique<SdlAudioDevice>(SdlAudioDevice::Direction::Capture,
                                                      [this](int32_t* in, size_t n) { live_in_.recorded(in, n); });
    return true;
}

void Desk::attach(Runner& runner) {
    if (front_) runner.add_port(*front_);
}

// Each call tries the device again, perhaps at another rate, but only the first failure is
// printed.
bool Desk::open_out(unsigned hz) {
    if (!out_device_) return false;
    if (out_device_->open(hz)) return true;
    if (!said_no_out_)
        std::fprintf(err_, "boardsim: no sound device (%s); line out is not played\n", out_device_->error().c_str());
    said_no_out_ = true;
    return false;
}

bool Desk::open_in(unsigned hz) {
    if (!in_device_) return false;
    if (in_device_->open(hz)) return true;
    if (!said_no_in_)
        std::fprintf(err_, "boardsim: no capture device (%s); line in is silent\n", in_device_->error().c_str());
    said_no_in_ = true;
    return false;
}

// The returned pointer belongs to metered_out_: a second call destroys the earlier sink, so the
// codec must no longer be using it. Either entry of the sink list may be null.
AudioSink* Desk::line_out(AudioSink* file_out) {
    PeakMeter& meter = front_ ? front_->line_out_meter() : spare_out_;
    metered_out_ =
        std::make_unique<MeteredSink>(meter, std::vector<AudioSink*>{file_out, opts_.sound ? &live_out_ : nullptr});
    return metered_out_.get();
}

AudioSource* Desk::line_in(AudioSource* file_in) {
    PeakMeter& meter = front_ ? front_->line_in_meter() : spare_in_;
    metered_in_ = std::make_unique<MeteredSource>(meter, opts_.capture ? &live_in_ : file_in);
    return metered_in_.get();
}

void Desk::plug_audio(AudioSink* file_out, AudioSource* file_in) {
    board_.ac97().set_line_out(line_out(file_out));
    board_.ac97().set_line_in(line_in(file_in));
}

void Desk::unplug_audio() {
    board_.ac97().set_line_out(nullptr);
    board_.ac97().set_line_in(nullptr);
}

std::vector<std::string> Desk::counters() const {
    std::vector<std::string> lines;
    char buf[128];
    const Ac97Stats& st = board_.ac97().stats();
    std::snprintf(buf, sizeof buf, "LINE OUT UNDERRUNS %llu OVERRUNS %llu   LINE IN OVERRUNS %llu",
                  static_cast<unsigned long long>(st.output.underruns),
                  static_cast<unsigned long long>(st.output.overruns),
                  static_cast<unsigned long long>(st.input.overruns));
    lines.push_back(buf);
    if (opts_.sound) {
        // playing() is asked first, so a device that opens after an earlier failure shows its
        // figures and not NO DEVICE. The buffer time is level * 1000 / rate: 2205 at 44100 Hz is
        // 50 ms, and a rate of 0 divides by 1 instead.
        if (live_out_.playing())
            std::snprintf(buf, sizeof buf, "SOUND %u HZ   BUFFER %zu MS   STARVED %llu   DROPPED %llu",
                          live_out_.rate(), live_out_.fifo().level() * 1000 / (live_out_.rate() ? live_out_.rate() : 1),
                          static_cast<unsigned long long>(live_out_.fifo().starvations()),
                          static_cast<unsigned long long>(live_out_.fifo().dropped()));
        else if (said_no_out_)
            std::snprintf(buf, sizeof buf, "SOUND: NO DEVICE");
        else
            std::snprintf(buf, sizeof buf, "SOUND: LINE OUT NOT RUNNING");
        lines.push_back(buf);
    }
    return lines;
}

void Desk::summary(std::FILE* err) const {
    if (!opts_.sound || !live_out_.playing()) return;
    std::fprintf(err, "boardsim: live sound: %llu frames played at %u Hz, %llu starved, %llu dropped\n",
                 static_cast<unsigned long long>(live_out_.fifo().frames_popped()), live_out_.rate(),
                 static_cast<unsigned long long>(live_out_.fifo().starvations()),
                 static_cast<unsigned long long>(live_out_.fifo().dropped()));
}

}  // namespace boardsim
