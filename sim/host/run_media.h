// The sound and pictures of one `boardsim run`: what feeds line in, where
// line out goes, the screenshots and their times, and the summary printed
// at the end. Everything a user can get wrong (a missing or non-sound file,
// a signal that does not parse, a path that cannot be written) is found
// when this is made, before the board runs; files appear only complete.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio_port.h"
#include "core/frame_sink.h"
#include "host/audio_file_source.h"
#include "host/audio_level.h"
#include "host/line_in.h"
#include "host/runner.h"

namespace boardsim {

class WavFileSink;

struct TimedScreenshot {
    double seconds = 0;  // of board time
    std::string path;
};

struct MediaOptions {
    std::string line_in = kDefaultLineIn;  // a generator or a sound file
    LineInEnd line_in_end = LineInEnd::Loop;
    std::string line_out;  // a WAV file; "" for none
    std::string screenshot;  // a PNG at the end; "" for none
    std::vector<TimedScreenshot> screenshots_at;
};

// "SECONDS:FILE.png" (the first colon splits; SECONDS a number >= 0).
std::optional<TimedScreenshot> parse_screenshot_at(std::string_view text);

// A port of the host loop: the loop ends a slice at each screenshot's
// cycle, and the picture is taken after it.
class RunMedia : public HostPort {
public:
    // Opens line in, creates line out's temporary file and checks that each
    // screenshot can be written. Throws std::runtime_error with one line
    // starting with the option at fault ("--line-in: ...").
    RunMedia(const MediaOptions& options, Board& board);
    ~RunMedia() override;
    RunMedia(const RunMedia&) = delete;
    RunMedia& operator=(const RunMedia&) = delete;

    // Plugs line in and line out into the board's AC'97 controller (and
    // unplugs them again in finish()).
    void attach();
    // HostPort: the screenshots whose time has come are taken after the
    // slice that reached it. A failure is reported on stderr and makes
    // finish() return false.
    Cycle next_stop() const override;
    void after_slice() override;
    // At the end of the run: the screenshots due, the end screenshot, the
    // line-out file, and the summary on `err`. False when a file could not
    // be completed.
    bool finish(std::FILE* err);

    AudioSource* line_in() { return line_in_.get(); }
    AudioSink* line_out() { return &level_; }
    const AudioLevel& level() const { return level_; }

private:
    struct Pending {
        uint64_t cycle;
        std::string path;
        double seconds;
    };
    void take_due(std::FILE* err);
    void shoot(const RgbImage& picture, const std::string& path, double seconds, std::FILE* err);

    MediaOptions o_;
    Board& board_;
    uint64_t cpu_hz_;
    std::unique_ptr<AudioSource> line_in_;
    std::unique_ptr<WavFileSink> wav_;
    AudioLevel level_;
    std::vector<Pending> pending_;  // by time, earliest last
    bool ok_ = true;
};

// The summary's level, as printed: "-6.0 dBFS", or "silent".
std::string format_dbfs(double dbfs);

}  // namespace boardsim
