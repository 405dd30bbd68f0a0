// The text screen's lines on a terminal, for a run without a window: each
// line the firmware completes on the screen is written to a stream (stderr),
// marked "screen| ", so what the firmware shows there can be read beside the
// serial console.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "host/runner.h"

namespace boardsim {

// A firmware that streams the same line without end (a status line printed
// in a loop) would bury the console under it, so a line that repeats the one
// before is counted instead of written, and the count is written once a
// second of board time and when the line changes or the run ends:
//   screen| Status         : 00008012
//   screen| (the line above 9771 more times)
class ScreenEcho : public HostPort {
public:
    ScreenEcho(Board& board, std::FILE* out);
    ~ScreenEcho() override;
    ScreenEcho(const ScreenEcho&) = delete;
    ScreenEcho& operator=(const ScreenEcho&) = delete;

    void after_slice() override;
    // Writes a pending count (the run's end).
    void finish();

private:
    void line(Cycle at, const std::string& text);
    void write_repeats();

    Board& board_;
    std::FILE* out_;
    std::string pending_;  // written at the end of the slice
    std::string last_;  // the last line written
    bool have_last_ = false;
    uint64_t repeats_ = 0;  // of last_, not yet written
    Cycle repeats_since_ = 0;  // when the count began
};

}  // namespace boardsim
