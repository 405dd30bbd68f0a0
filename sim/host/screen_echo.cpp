/*
 * Gathers the lines the display completes into pending_ and writes them to the stream after each
 * slice, folding runs of one line into a count. The display's line sink feeds line(), which only
 * appends text. The stream is touched in after_slice() alone, which finish() also calls.
 */
#include "host/screen_echo.h"

namespace boardsim {

ScreenEcho::ScreenEcho(Board& board, std::FILE* out) : board_(board), out_(out) {
    board_.display().set_line_sink([this](Cycle at, const std::string& text) { line(at, text); });
}

ScreenEcho::~ScreenEcho() {
    // The sink holds this object's address, so it is detached before the members go.
    board_.display().set_line_sink(nullptr);
    finish();
}

void ScreenEcho::line(Cycle at, const std::string& text) {
    if (have_last_ && text == last_) {
        if (repeats_ == 0) repeats_since_ = at;
        ++repeats_;
        if (at - repeats_since_ >= board_.config().cpu_hz) write_repeats();
        return;
    }
    write_repeats();
    pending_ += "screen| " + text + "\n";
    last_ = text;
    have_last_ = true;
}

void ScreenEcho::write_repeats() {
    if (repeats_ == 0) return;
    pending_ +=
        "screen| (the line above " + std::to_string(repeats_) + (repeats_ == 1 ? " more time)\n" : " more times)\n");
    repeats_ = 0;
}

void ScreenEcho::after_slice() {
    if (pending_.empty()) return;
    std::fwrite(pending_.data(), 1, pending_.size(), out_);
    std::fflush(out_);
    pending_.clear();
}

void ScreenEcho::finish() {
    write_repeats();
    after_slice();
}

}  // namespace boardsim
