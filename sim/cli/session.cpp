#include "cli/session.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "board/board.h"
#include "cli/desk.h"
#include "core/byte_sink.h"
#include "core/hex.h"
#include "host/console_port.h"
#include "host/elf_image.h"
#include "host/gdb_server.h"
#include "host/halt_report.h"
#include "host/input_end.h"
#include "host/profile.h"
#include "host/run_media.h"
#include "host/runner.h"
#include "host/screen_echo.h"
#include "host/terminal.h"

namespace boardsim {

namespace {

std::string where(const ElfImage& image, uint32_t pc) { return code_location(image, pc); }

// The coverage report: by source line (lcov) when the image has a line
// table, else by address range.
std::string coverage_text(const Profiler* profiler, const RunOptions& o) {
    if (!profiler || o.coverage_file.empty()) return {};
    std::vector<LineRow> rows = read_line_table(o.image);
    return rows.empty() ? profiler->coverage() : profiler->lcov(rows);
}

// --trace-leds: each store to the LED word, on stderr, after its slice.
class LedTrace : public HostPort {
public:
    LedTrace(Board& board, bool print) : board_(board), print_(print) {}
    void after_slice() override {
        if (print_) {
            for (const LedWord::Change& c : board_.leds().history())
                std::fprintf(stderr, "boardsim: leds %s at %.6f s\n", hex32(c.value).c_str(),
                             static_cast<double>(c.cycle) / static_cast<double>(board_.config().cpu_hz));
        }
        board_.leds().clear_history();
    }

private:
    Board& board_;
    bool print_;
};

// --realtime keeps board time from running ahead of the wall clock. Without
// it the board runs flat out, except that on a terminal board time keeps
// with the wall clock while the firmware only polls an empty console. Piped
// input that has ended, with the firmware only waiting for more, ends the
// run unless --stay-after-input is given, a window is open (keys can
// still come from there) or a debugger may attach.
int run_board(const RunOptions& o, Board& board, const ElfImage& image, RunMedia& media, Desk& desk, GdbServer* gdb) {
    const Cycle limit = run_limit(o);
    ConsolePort console(board.uart(0), STDIN_FILENO, stdout);
    LedTrace leds(board, o.trace_leds);
    std::unique_ptr<ScreenEcho> screen;
    if (o.screen_echo) screen = std::make_unique<ScreenEcho>(board, stderr);
    InputEndWatch input_end(board, console);
    Runner runner(board, o.realtime || desk.paced() ? Runner::Pacing::WallClock : Runner::Pacing::Flat);
    runner.add_port(console);
    if (!o.stay_after_input && !o.desk.window && !gdb) runner.add_port(input_end);
    runner.add_port(leds);
    if (screen) runner.add_port(*screen);
    runner.add_port(media);
    desk.attach(runner);
    if (gdb) runner.add_port(*gdb);
    const Runner::End end = runner.run(limit);
    if (screen) screen->finish();
    switch (end) {
        case Runner::End::Quit:
            std::fprintf(stderr, "\nboardsim: quit at cycle %llu\n", static_cast<unsigned long long>(board.now()));
            return 0;
        case Runner::End::Halted:
            std::fprintf(stderr, "boardsim: %s\n", halt_report(board.cpu(), image).c_str());
            return 0;
        case Runner::End::Hazard: {
            const Hazard& h = board.cpu().last_hazard();
            std::fprintf(stderr, "boardsim: hazard at %s: %s\n", where(image, h.pc).c_str(), h.message.c_str());
            return 1;
        }
        case Runner::End::Finished:
            std::fprintf(stderr,
                         "%sboardsim: input ended; the firmware waits for more at %s, cycle %llu "
                         "(--stay-after-input keeps it running)\n",
                         isatty(STDOUT_FILENO) && !console.at_line_start() ? "\n" : "",
                         where(image, input_end.waiting_pc()).c_str(), static_cast<unsigned long long>(board.now()));
            return 0;
        case Runner::End::Limit: break;
    }
    std::fprintf(stderr, "boardsim: stopped at the limit, cycle %llu (%.6f s of board time)\n",
                 static_cast<unsigned long long>(board.now()),
                 static_cast<double>(board.now()) / static_cast<double>(board.config().cpu_hz));
    return 0;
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
    if (!image->load_into(board.bus())) {
        for (const ElfImage::Segment& s : image->segments()) {
            uint64_t end = uint64_t{s.addr} + s.mem_size;
            if (Bus::is_ram(s.addr) && end <= Bus::kRamEnd) continue;
            std::fprintf(stderr, "boardsim: %s: the segment at %s..%s lies outside RAM (%s..%s)\n", o.image.c_str(),
                         hex32(s.addr).c_str(), hex32(static_cast<uint32_t>(end - 1)).c_str(),
                         hex32(Bus::kRamBase).c_str(), hex32(Bus::kRamEnd - 1).c_str());
            break;
        }
        return 2;
    }
    board.reset();
    if (image->entry() != Board::kEntry)
        std::fprintf(stderr, "boardsim: warning: %s: the entry point is %s, but the board starts every image at %s\n",
                     o.image.c_str(), where(*image, image->entry()).c_str(), hex32(Board::kEntry).c_str());

    // The window and live sound, before any file is made.
    Desk desk(board, o);
    if (!desk.open(stderr)) return 2;

    // Line in, line out and the screenshots: all their files checked
    // before the board runs.
    std::unique_ptr<RunMedia> media;
    try {
        media = std::make_unique<RunMedia>(o.media, board);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return 2;
    }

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

    // Code running where the image loaded nothing is a runaway: say so once.
    std::vector<std::pair<uint32_t, uint32_t>> loaded;
    for (const ElfImage::Segment& s : image->segments()) loaded.emplace_back(s.addr, s.addr + s.mem_size);
    board.cpu().watch_code(std::move(loaded), [](uint32_t pc, const std::string& how) {
        // clang-format off
        std::fprintf(stderr, "boardsim: warning: the CPU runs code at 0x%08x, outside the image's loaded segments, "
                     "reached by %s\n", pc, how.c_str());
        // clang-format on
    });

    board.cpu().set_hazard_handler([&](const Hazard& h) {
        if (board.cpu().hazard_mode() == HazardMode::Warn)
            std::fprintf(stderr, "boardsim: warning: hazard at %s: %s\n", where(*image, h.pc).c_str(),
                         h.message.c_str());
    });

    std::unique_ptr<GdbServer> gdb;
    if (o.gdb_port) {
        std::string error;
        gdb = GdbServer::listen(board, *o.gdb_port, error);
        if (!gdb) {
            std::fprintf(stderr, "boardsim: --gdb: %s\n", error.c_str());
            if (uart1_file) std::fclose(uart1_file);
            return 2;
        }
        gdb->set_image(image.get());
        std::fprintf(stderr, "boardsim: %s on 127.0.0.1:%u\n", o.gdb_wait ? "waiting for a debugger" : "debugger port",
                     static_cast<unsigned>(gdb->port()));
        if (o.gdb_wait) gdb->wait_for_debugger();
    }

    // The report files are opened before the run, so a bad path fails at once.
    std::FILE* profile_file = nullptr;
    std::FILE* coverage_file = nullptr;
    std::unique_ptr<Profiler> profiler;
    for (auto [path, file] : {std::pair{&o.profile_file, &profile_file}, std::pair{&o.coverage_file, &coverage_file}}) {
        if (path->empty()) continue;
        *file = std::fopen(path->c_str(), "w");
        if (!*file) {
            std::perror(("boardsim: " + *path).c_str());
            for (std::FILE* f : {uart1_file, profile_file, coverage_file})
                if (f) std::fclose(f);
            return 2;
        }
        if (!profiler) profiler = std::make_unique<Profiler>(board, *image);
    }

    int status;
    media->attach();
    // The window's meters and live sound between the codec and the files.
    desk.plug_audio(media->line_out(), media->line_in());
    {
        RawTerminal terminal(STDIN_FILENO);
        status = run_board(o, board, *image, *media, desk, gdb.get());
    }
    gdb.reset();  // an attached debugger hears the run is over
    for (auto [text, file, path] : {std::tuple{profiler ? profiler->profile() : "", profile_file, &o.profile_file},
                                    std::tuple{coverage_text(profiler.get(), o), coverage_file, &o.coverage_file}}) {
        if (!file) continue;
        bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || !ok) {
            std::fprintf(stderr, "boardsim: %s: cannot write the report\n", path->c_str());
            if (status == 0) status = 2;
        }
    }
    if (!media->finish(stderr) && status == 0) status = 2;
    desk.unplug_audio();
    desk.summary(stderr);
    if (uart1_file) std::fclose(uart1_file);
    return status;
}

}  // namespace boardsim
