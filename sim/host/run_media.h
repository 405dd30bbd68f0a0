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

namespace boardsim {

class Board;
class WavFileSink;

struct TimedScreenshot {
    double seconds = 0;  // of board time
    std::string path;
};

struct MediaOptions {
    std::string line_in = kDefaultLineIn;  // a generator or a sound file
    LineInEnd line_in_end = LineInEnd::Loop;
    std::string line_out;                  // a WAV file; "" for none
    std::string screenshot;                // a PNG at the end; "" for none
    std::vector<TimedScreenshot> screenshots_at;
};

// "SECONDS:FILE.png" (the first colon splits; SECONDS a number >= 0).
std::optional<TimedScreenshot> parse_screenshot_at(std::string_view text);

class RunMedia {
public:
    // Opens line in, creates line out's temporary file and checks that each
    // screenshot can be written. Throws std::runtime_error with one line
    // starting with the option at fault ("--line-in: ...").
    RunMedia(const MediaOptions& options, uint64_t cpu_hz);
    ~RunMedia();
    RunMedia(const RunMedia&) = delete;
    RunMedia& operator=(const RunMedia&) = delete;

    // Plugs line in and line out into the board's AC'97 controller (and
    // unplugs them again in finish()).
    void attach(Board& board);
    // The cycle of the next screenshot still to take; UINT64_MAX when none.
    uint64_t next_screenshot() const;
    // Takes the screenshots whose time has come (call when the board has
    // stopped at or after next_screenshot()). Failures are reported on
    // `err` and make finish() return false.
    void take_due(Board& board, std::FILE* err);
    // At the end of the run: the end screenshot, the line-out file, and the
    // summary on `err`. False when a file could not be completed.
    bool finish(Board& board, std::FILE* err);

    AudioSource* line_in() { return line_in_.get(); }
    AudioSink* line_out() { return &level_; }
    const AudioLevel& level() const { return level_; }

private:
    struct Pending {
        uint64_t cycle;
        std::string path;
        double seconds;
    };
    void shoot(const RgbImage& picture, const std::string& path, double seconds, std::FILE* err);

    MediaOptions o_;
    uint64_t cpu_hz_;
    std::unique_ptr<AudioSource> line_in_;
    std::unique_ptr<WavFileSink> wav_;
    AudioLevel level_;
    std::vector<Pending> pending_;   // by time, earliest last
    bool ok_ = true;
};

// The summary's level, as printed: "-6.0 dBFS", or "silent".
std::string format_dbfs(double dbfs);

}  // namespace boardsim
