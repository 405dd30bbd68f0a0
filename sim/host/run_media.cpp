/*
 * Handles a run's sound and screenshots around the board. The constructor opens and checks
 * everything, attach() plugs the audio in, after_slice() takes the screenshots whose cycle has
 * come, and finish() unplugs the audio, completes the files and prints the summary, so they must
 * be called in that order. Screenshots wait in pending_, whose earliest entry limits the next
 * slice. A file that fails once the run is going clears ok_, which finish() returns.
 */
#include "host/run_media.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "board/board.h"
#include "core/number_text.h"
#include "host/output_file.h"
#include "host/png_file.h"
#include "host/wav_file_sink.h"

namespace boardsim {

std::optional<TimedScreenshot> parse_screenshot_at(std::string_view text) {
    size_t colon = text.find(':');
    // Both sides must be there; only the first colon splits, so "2.5:a:b.png" is 2.5 s and
    // "a:b.png".
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    const std::optional<double> s = parse_decimal(text.substr(0, colon));
    if (!s || *s > kMaxRunSeconds) return std::nullopt;
    return TimedScreenshot{*s, std::string(text.substr(colon + 1))};
}

std::string format_dbfs(double dbfs) {
    if (!std::isfinite(dbfs)) return "silent";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f dBFS", dbfs);
    return buf;
}

RunMedia::RunMedia(const MediaOptions& options, Board& board)
    : o_(options), board_(board), cpu_hz_(board.config().cpu_hz) {
    try {
        line_in_ = make_line_in(o_.line_in, o_.line_in_end);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("--line-in: ") + e.what());
    }
    if (!o_.line_out.empty()) {
        try {
            wav_ = std::make_unique<WavFileSink>(o_.line_out);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("--line-out: ") + e.what());
        }
        // The board is given only level_, so the WAV sink must get its frames through it.
        level_ = AudioLevel(wav_.get());
    }
    if (!o_.screenshot.empty()) {
        std::string why = OutputFile::check_writable(o_.screenshot);
        if (!why.empty()) throw std::runtime_error("--screenshot: " + why);
    }
    for (const TimedScreenshot& s : o_.screenshots_at) {
        std::string why = OutputFile::check_writable(s.path);
        if (!why.empty()) throw std::runtime_error("--screenshot-at: " + why);
        // At 25 MHz, 0.5 s becomes cycle 12500000.
        auto cycle = static_cast<uint64_t>(std::llround(s.seconds * static_cast<double>(cpu_hz_)));
        pending_.push_back({cycle, s.path, s.seconds});
    }
    // Latest first, so that the next one due is at the back, where pop_back() removes it cheaply.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.cycle > b.cycle; });
}

// Defined here, where WavFileSink is a complete type, as wav_'s deleter needs.
RunMedia::~RunMedia() = default;

void RunMedia::attach() {
    board_.ac97().set_line_in(line_in_.get());
    board_.ac97().set_line_out(&level_);
    take_due(stderr);  // a screenshot at 0 s
}

// kNever leaves the slice length to the others when no screenshot waits.
Cycle RunMedia::next_stop() const { return pending_.empty() ? kNever : pending_.back().cycle; }

void RunMedia::after_slice() { take_due(stderr); }

void RunMedia::shoot(const RgbImage& picture, const std::string& path, double seconds, std::FILE* err) {
    // A failed picture does not stop the run; it is reported, and ok_ stays false from then on.
    try {
        write_png(path, picture);
    } catch (const std::exception& e) {
        std::fprintf(err, "boardsim: screenshot at %.3f s: %s\n", seconds, e.what());
        ok_ = false;
    }
}

void RunMedia::take_due(std::FILE* err) {
    // A loop, since several may be due at once; each then shows the same picture, as the board
    // does not run in between.
    while (!pending_.empty() && pending_.back().cycle <= board_.now()) {
        shoot(board_.display().picture(), pending_.back().path, pending_.back().seconds, err);
        pending_.pop_back();
    }
}

bool RunMedia::finish(std::FILE* err) {
    const double now_s = static_cast<double>(board_.now()) / static_cast<double>(cpu_hz_);
    // The board was given plain pointers to the source and the level, so they are taken out before
    // the sink behind them is finished.
    board_.ac97().set_line_in(nullptr);
    board_.ac97().set_line_out(nullptr);
    take_due(err);
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        std::fprintf(err, "boardsim: no screenshot %s: the run ended at %.3f s, before %.3f s\n", it->path.c_str(),
                     now_s, it->seconds);
    pending_.clear();
    if (!o_.screenshot.empty()) shoot(board_.display().picture(), o_.screenshot, now_s, err);

    const Ac97Stats& st = board_.ac97().stats();
    std::fprintf(
        err, "boardsim: audio in %llu frames (%llu overruns), out %llu frames (%llu underruns, %llu overruns)\n",
        static_cast<unsigned long long>(st.input.frames), static_cast<unsigned long long>(st.input.overruns),
        static_cast<unsigned long long>(st.output.frames), static_cast<unsigned long long>(st.output.underruns),
        static_cast<unsigned long long>(st.output.overruns));
    std::string line = "boardsim: line out " + std::to_string(level_.frames()) + " frames";
    if (level_.frames() > 0) {
        line += " at " + std::to_string(level_.rate()) + " Hz, ";
        line += std::isfinite(level_.peak_dbfs())
                    ? "peak " + format_dbfs(level_.peak_dbfs()) + ", RMS " + format_dbfs(level_.rms_dbfs())
                    : "silent";
    }
    if (wav_) {
        try {
            // If this throws, the summary line goes out without the file's name and finish()
            // returns false.
            wav_->finish();
            line += " -> " + wav_->path();
            if (wav_->rate_changes() > 0)
                line += " (the DAC's rate changed " + std::to_string(wav_->rate_changes()) +
                        " times; converted to the file's " + std::to_string(wav_->file_rate()) + " Hz)";
        } catch (const std::exception& e) {
            std::fprintf(err, "boardsim: --line-out: %s\n", e.what());
            ok_ = false;
        }
    }
    std::fprintf(err, "%s\n", line.c_str());
    return ok_;
}

}  // namespace boardsim
