#include "cli/session.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "board/board.h"
#include "host/byte_sink.h"
#include "host/console_escape.h"
#include "host/elf_image.h"
#include "host/halt_report.h"
#include "host/terminal.h"

namespace boardsim {

namespace {

// The loop hands control back to the host once per millisecond of board
// time: often enough for a responsive console, rare enough to cost nothing.
constexpr uint64_t kSlicesPerSecond = 1000;
// The line holds at most this much unsent input, so a never-ending pipe
// does not pile up in memory.
constexpr size_t kMaxPendingInput = 256;
constexpr int kIdleWaitMs = 10;

std::string where(const ElfImage& image, uint32_t pc) { return code_location(image, pc); }

// Waits up to `ms` for input on fd (returns early when some arrives).
void wait_for_input(int fd, bool fd_open, int ms) {
    if (ms <= 0) return;
    pollfd p{fd, POLLIN, 0};
    poll(&p, fd_open ? 1 : 0, ms);
}

class Session {
public:
    Session(const RunOptions& o, Board& board, const ElfImage& image)
        : o_(o), board_(board), image_(image), interactive_(isatty(STDIN_FILENO) != 0) {
        board_.uart(0).set_sink(&console_);
    }
    ~Session() { board_.uart(0).set_sink(nullptr); }

    int run();

private:
    void read_input();
    void pace(uint64_t polls_before, uint64_t sent_before);
    void flush_output();
    void report_leds();

    const RunOptions& o_;
    Board& board_;
    const ElfImage& image_;
    bool interactive_;
    bool input_open_ = true;
    bool quit_ = false;
    ConsoleEscape escape_;
    std::string out_;
    CallbackSink console_{[this](uint8_t b) { out_.push_back(static_cast<char>(b)); }};
    std::chrono::steady_clock::time_point wall_start_ = std::chrono::steady_clock::now();
};

void Session::read_input() {
    Uart& uart = board_.uart(0);
    if (!input_open_ || uart.line_pending() >= kMaxPendingInput) return;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    char buf[kMaxPendingInput];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        input_open_ = false;  // end of the pipe (or the terminal went away)
        return;
    }
    if (!interactive_) {
        uart.receive(std::string_view(buf, static_cast<size_t>(n)));
        return;
    }
    std::string keys;
    for (ssize_t i = 0; i < n; ++i) {
        ConsoleEscape::Result r = escape_.feed(static_cast<uint8_t>(buf[i]));
        if (r.action == ConsoleEscape::Action::Send) keys.push_back(static_cast<char>(r.byte));
        if (r.action == ConsoleEscape::Action::Help) out_ += ConsoleEscape::help();
        if (r.action == ConsoleEscape::Action::Quit) quit_ = true;
    }
    uart.receive(keys);
}

// --realtime keeps board time from running ahead of the wall clock. Without
// it the board runs flat out, except on a terminal: after a slice in which
// the firmware only polled an empty console, the session waits up to
// kIdleWaitMs for a key, so waiting for input does not burn a core. While it
// waits like that, board time runs at about a tenth of wall-clock speed;
// a key ends the wait at once.
void Session::pace(uint64_t polls_before, uint64_t sent_before) {
    const uint64_t hz = board_.config().cpu_hz;
    if (o_.realtime) {
        auto board_time = std::chrono::microseconds(board_.now() * 1'000'000 / hz);
        auto ahead = wall_start_ + board_time - std::chrono::steady_clock::now();
        wait_for_input(STDIN_FILENO, input_open_,
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count()));
        return;
    }
    Uart& uart = board_.uart(0);
    bool idle = uart.empty_polls() > polls_before && uart.bytes_sent() == sent_before &&
                uart.line_pending() == 0 && uart.fifo_level() == 0;
    if (interactive_ && idle) wait_for_input(STDIN_FILENO, input_open_, kIdleWaitMs);
}

void Session::flush_output() {
    if (out_.empty()) return;
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    std::fflush(stdout);
    out_.clear();
}

void Session::report_leds() {
    if (o_.trace_leds) {
        for (const LedWord::Change& c : board_.leds().history())
            std::fprintf(stderr, "boardsim: leds 0x%08x at %.6f s\n", c.value,
                         static_cast<double>(c.cycle) / static_cast<double>(board_.config().cpu_hz));
    }
    board_.leds().clear_history();
}

int Session::run() {
    const Cycle limit = run_limit(o_);
    const Cycle slice = std::max<uint64_t>(1, board_.config().cpu_hz / kSlicesPerSecond);
    Uart& uart = board_.uart(0);
    for (;;) {
        read_input();
        if (quit_) {
            flush_output();
            std::fprintf(stderr, "\nboardsim: quit at cycle %llu\n",
                         static_cast<unsigned long long>(board_.now()));
            return 0;
        }
        uint64_t polls = uart.empty_polls(), sent = uart.bytes_sent();
        Cycle end = limit - board_.now() > slice ? board_.now() + slice : limit;
        StopReason reason = board_.run(end);
        flush_output();
        report_leds();
        switch (reason) {
            case StopReason::Halted:
                std::fprintf(stderr, "boardsim: %s\n", halt_report(board_.cpu(), image_).c_str());
                return 0;
            case StopReason::Hazard: {
                const Hazard& h = board_.cpu().last_hazard();
                std::fprintf(stderr, "boardsim: hazard at %s: %s\n", where(image_, h.pc).c_str(),
                             h.message.c_str());
                return 1;
            }
            case StopReason::Breakpoint:
            case StopReason::Stopped:
            case StopReason::Deadline:
                break;
        }
        if (board_.now() >= limit) {
            std::fprintf(stderr, "boardsim: stopped at the limit, cycle %llu (%.6f s of board time)\n",
                         static_cast<unsigned long long>(board_.now()),
                         static_cast<double>(board_.now()) / static_cast<double>(board_.config().cpu_hz));
            return 0;
        }
        pace(polls, sent);
    }
}

}  // namespace

int run_session(const RunOptions& o) {
    std::unique_ptr<ElfImage> image;
    try {
        image = std::make_unique<ElfImage>(ElfImage::read_file(o.image));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return 2;
    }
    Board board(o.board);
    if (!board.load(*image)) {
        for (const ElfImage::Segment& s : image->segments()) {
            uint64_t end = uint64_t{s.addr} + s.mem_size;
            if (Bus::is_ram(s.addr) && end <= Bus::kRamEnd) continue;
            std::fprintf(stderr, "boardsim: %s: the segment at 0x%08x..0x%08llx lies outside RAM (0x%08x..0x%08x)\n",
                         o.image.c_str(), s.addr, static_cast<unsigned long long>(end - 1), Bus::kRamBase,
                         Bus::kRamEnd - 1);
            break;
        }
        return 2;
    }
    if (image->entry() != Board::kEntry)
        std::fprintf(stderr, "boardsim: warning: %s: the entry point is %s, but the board starts every image at 0x%08x\n",
                     o.image.c_str(), where(*image, image->entry()).c_str(), Board::kEntry);

    std::FILE* uart1_file = nullptr;
    if (o.uart1 != "off") {
        uart1_file = std::fopen(o.uart1.c_str(), "wb");
        if (!uart1_file) {
            std::perror(("boardsim: " + o.uart1).c_str());
            return 2;
        }
        // Unbuffered: each byte reaches the file as the firmware sends it,
        // so a run that is killed keeps what it printed.
        std::setvbuf(uart1_file, nullptr, _IONBF, 0);
    }
    CallbackSink uart1_sink([uart1_file](uint8_t b) { std::fputc(b, uart1_file); });
    if (uart1_file) board.uart(1).set_sink(&uart1_sink);

    board.cpu().set_hazard_handler([&](const Hazard& h) {
        if (board.cpu().hazard_mode() == HazardMode::Warn)
            std::fprintf(stderr, "boardsim: warning: hazard at %s: %s\n", where(*image, h.pc).c_str(),
                         h.message.c_str());
    });

    int status;
    {
        Session session(o, board, *image);
        RawTerminal terminal(STDIN_FILENO);
        status = session.run();
    }
    if (uart1_file) std::fclose(uart1_file);
    return status;
}

}  // namespace boardsim
