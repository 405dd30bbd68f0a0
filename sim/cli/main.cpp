// boardsim: run a firmware image on the emulated board.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"
#include "core/number_text.h"

namespace {

// Usage errors and unusable images end the run with this status (the help
// text says so), each with one line on stderr.
constexpr int kUsageStatus = 2;

// Returns the status as well as printing, so a caller can end main() with `return
// usage_error(...)`. A bad --hazards gives: boardsim: --hazards: 'loud' is not off, warn or error.
int usage_error(const std::string& option, const std::string& value, const std::string& why) {
    std::fprintf(stderr, "boardsim: %s: '%s' %s\n", option.c_str(), value.c_str(), why.c_str());
    return kUsageStatus;
}

}  // namespace

// Works in three stages: options are bound to variables, app.parse() fills them, and the text ones
// are then checked and converted into `o`. run_session() is reached only when these checks have
// passed, so a bad argument ends the run before the session begins.
int main(int argc, char** argv) {
    using namespace boardsim;
    CLI::App app{"boardsim: the board emulator (MIPS R3000, UARTs, PS/2 ports, text screen, timer, clock, LEDs)"};
    // Exactly one subcommand is required, so a bare `boardsim` is a parse error and ends with
    // status 2.
    app.require_subcommand(1);
    app.set_version_flag("--version", "boardsim " BOARDSIM_VERSION);
    app.footer("Exit status: 2 on a usage error; boardsim run --help has the rest.");

    // CLI11 keeps references to the variables bound below and writes them during parse(), so they
    // must live in this scope until then.
    RunOptions o;
    // These defaults pass through the same parsers as typed text, so each must be a spelling its
    // parser accepts; capture_default_str() also shows them in the help.
    std::string hazards = "warn";
    std::string ram_fill = "zero";
    CLI::App* run = app.add_subcommand("run", "Run an ELF image; UART 0 is this terminal (Ctrl-A x quits)");
    // The image's file is checked when it is read, with the reason it is
    // unusable (missing, a directory, not a board ELF). BOARDSIM_IMAGE names
    // the image to run when none is given (run.sh sets it), so the
    // arguments stay exactly as the user typed them.
    run->add_option("IMAGE", o.image, "Firmware ELF image (default: $BOARDSIM_IMAGE)");
    run->add_option("--uart1", o.uart1, "Where UART 1's output goes: a file, or off")->capture_default_str();
    // Numbers are taken as text and read by core/number_text.h, which refuses
    // what CLI11 would wrap (-5), read as octal (010) or take as no limit (nan).
    std::string max_cycles, seconds;
    run->add_option("--max-cycles", max_cycles, "Stop after this many CPU cycles (decimal, or hex after 0x)");
    run->add_option("--seconds", seconds, "Stop after this much board time, in seconds (0 < S <= 1000000)");
    run->add_option("--hazards", hazards, "Load-delay and HI/LO hazards: off, warn or error")->capture_default_str();
    run->add_option("--ram-fill", ram_fill, "Fresh RAM holds: zero, 0xWORD or random[:SEED]")->capture_default_str();
    run->add_flag("--realtime", o.realtime, "Pace board time to the wall clock");
    run->add_flag("--stay-after-input", o.stay_after_input,
                  "Keep running when piped input has ended and the firmware only waits for more");
    std::string clock_start = "0";
    run->add_option("--clock-start", clock_start, "The clock's seconds at power-on: a number, or now")
        ->capture_default_str();
    run->add_flag("--leds", o.trace_leds, "Print every store to the LED word on stderr");
    // The leading ! makes --no-screen-echo store false in the same variable.
    run->add_flag("--screen-echo,!--no-screen-echo", o.screen_echo,
                  "Write each line the firmware completes on the text screen to stderr, marked 'screen| ' "
                  "(the default when BOARDSIM_SCREEN_ECHO=1, as run.sh sets it)");
    run->add_flag("--no-jit", o.board.interpret_only,
                  "Interpret every instruction (slower; the same results as the translator)");
    std::string gdb_port;
    // expected(0, 1) lets --gdb stand without a port. gdb_port is then empty, which
    // parse_gdb_port() turns into 1234.
    CLI::Option* gdb = run->add_option("--gdb", gdb_port,
                                       "Serve a GDB remote debugger on 127.0.0.1:PORT (default 1234; 0: any free "
                                       "port, reported on stderr)")
                           ->expected(0, 1);
    run->add_flag("--gdb-wait", o.gdb_wait,
                  "Stand still before the first instruction until a debugger attaches (implies --gdb)");
    run->add_option("--profile", o.profile_file,
                    "At the end, write instructions and cycles per function, per interrupt line and the idle "
                    "share to FILE (runs the interpreter)");
    run->add_option("--coverage", o.coverage_file,
                    "At the end, write which instruction words of each function ran to FILE (runs the "
                    "interpreter)");
    std::string line_in_end = "loop";
    std::vector<std::string> screenshots_at;
    run->add_option("--line-in", o.media.line_in,
                    "Line in: a sound file (WAV, FLAC ...), or tone:HZ[:DBFS], sweep:F1-F2:SECONDS, "
                    "noise[:SEED], silence")
        ->capture_default_str();
    run->add_option("--line-in-end", line_in_end, "At the end of a line-in file: loop, or pad with silence")
        ->capture_default_str();
    run->add_option("--line-out", o.media.line_out, "Write line out to this WAV file (24-bit, the DAC's rate)");
    run->add_option("--screenshot", o.media.screenshot, "Write the screen to this PNG file at the end of the run");
    // A vector option would otherwise go on taking the arguments after it. With extra arguments
    // off, each --screenshot-at takes one value, and an IMAGE that follows is still read as the
    // image.
    run->add_option("--screenshot-at", screenshots_at, "SECONDS:FILE.png: the screen at that board time (repeatable)")
        ->allow_extra_args(false);
    std::string ps2;
    run->add_option("--ps2", ps2,
                    "What is plugged into the PS/2 ports: 0=WHAT,1=WHAT with keyboard, mouse or none "
                    "(default: nothing; with --window 0=keyboard,1=mouse)");
    run->add_flag("--window", o.desk.window,
                  "Show the board in a window: the screen, the LEDs, the audio levels; the host's keyboard "
                  "and mouse are the board's; line out plays on the sound device");
    // Two separate flags, so that giving both can be told from giving neither: the first is
    // refused below, the second leaves the choice to --window.
    bool sound = false, no_sound = false;
    run->add_flag("--sound", sound, "Play line out on the host's sound device (paces the board to real time)");
    run->add_flag("--no-sound", no_sound, "With --window: do not play line out");
    run->add_flag("--capture", o.desk.capture, "Line in from the host's capture device (instead of --line-in)");
    run->footer(
        "The console: keys go to UART 0 (Ctrl-C too); Ctrl-A x quits, Ctrl-A Ctrl-A sends\n"
        "Ctrl-A, Ctrl-A h lists the keys. Piped standard input feeds UART 0 the same way;\n"
        "when it has ended and the firmware only waits for more, the run ends.\n"
        "Exit status: 0 when the firmware halts, a limit passes or you quit; 1 on a hazard\n"
        "with --hazards error; 2 on a usage error or when the image cannot be run.");

    // BOARDSIM_SCREEN_ECHO=1 (run.sh sets it) makes --screen-echo the default.
    if (const char* echo = std::getenv("BOARDSIM_SCREEN_ECHO")) o.screen_echo = *echo && std::strcmp(echo, "0") != 0;
    // The environment's echo setting is already in o.screen_echo, so parse() overwrites it only
    // when a flag was typed; parsing first would let the environment win.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions with exit code 0, and app.exit() prints
        // their text. Real errors skip app.exit(), which would return CLI11's own codes and not 2.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::fprintf(stderr, "boardsim: %s (boardsim --help lists the usage)\n", e.what());
        return kUsageStatus;
    }

    // An image on the command line wins over the environment, and a variable set to nothing counts
    // as not set.
    if (o.image.empty()) {
        const char* image = std::getenv("BOARDSIM_IMAGE");
        if (!image || !*image) {
            std::fprintf(stderr, "boardsim: run: give the firmware's ELF image (boardsim run IMAGE [options])\n");
            return kUsageStatus;
        }
        o.image = image;
    }
    // count() tells an option that was not given from one given bad text. When it is absent,
    // o.max_cycles is left alone and no error is raised.
    if (run->count("--max-cycles")) {
        WholeNumber n = parse_whole_number(max_cycles, UINT64_MAX);
        if (!n.ok) return usage_error("--max-cycles", max_cycles, n.error);
        o.max_cycles = n.value;
    }
    if (run->count("--seconds")) {
        Seconds s = parse_seconds(seconds);
        if (!s.ok) return usage_error("--seconds", seconds, s.error);
        o.seconds = s.value;
    }

    auto fill = parse_ram_fill(ram_fill);
    if (!fill) return usage_error("--ram-fill", ram_fill, "is not zero, 0xWORD or random[:SEED]");
    auto mode = parse_hazard_mode(hazards);
    if (!mode) return usage_error("--hazards", hazards, "is not off, warn or error");
    auto start = parse_clock_start(clock_start);
    if (!start) {
        // parse_clock_start() says only that the text failed, so it is parsed again for the
        // reason: 4294967296, one past UINT32_MAX, gets the number parser's own message, while
        // "noon" gets the general one.
        WholeNumber n = parse_whole_number(clock_start, UINT32_MAX);
        return usage_error(
            "--clock-start", clock_start,
            n.too_large ? n.error : "is not now or a whole number of seconds (decimal, or hex after 0x)");
    }
    // --gdb-wait alone also asks for a port: gdb_port is empty then, so it becomes 1234. The test
    // below asks whether a port was parsed, not whether it is nonzero, so port 0 passes.
    if (gdb->count() > 0 || o.gdb_wait) {
        o.gdb_port = parse_gdb_port(gdb_port);
        if (!o.gdb_port) {
            std::fprintf(stderr, "boardsim: --gdb: '%s' is not a port number (0 to 65535)\n", gdb_port.c_str());
            return 2;
        }
    }
    auto end = parse_line_in_end(line_in_end);
    if (!end) {
        std::fprintf(stderr, "boardsim: --line-in-end: '%s' is not loop or pad\n", line_in_end.c_str());
        return 2;
    }
    o.media.line_in_end = *end;
    for (const std::string& text : screenshots_at) {
        auto shot = parse_screenshot_at(text);
        if (!shot) {
            std::fprintf(stderr, "boardsim: --screenshot-at: '%s' is not SECONDS:FILE.png\n", text.c_str());
            return 2;
        }
        o.media.screenshots_at.push_back(*shot);
    }
    // The defaults also fill in ports that --ps2 leaves out: with --window, `--ps2 1=none` removes
    // the mouse and keeps the keyboard in port 0.
    const Ps2Plugs ps2_defaults = o.desk.window ? Ps2Plugs{Ps2Plug::Keyboard, Ps2Plug::Mouse} : o.ps2;
    if (ps2.empty()) {
        o.ps2 = ps2_defaults;
    } else if (auto plugs = parse_ps2_plugs(ps2, ps2_defaults)) {
        o.ps2 = *plugs;
    } else {
        std::fprintf(stderr,
                     "boardsim: --ps2: '%s' is not PORT=WHAT[,PORT=WHAT] with port 0 or 1 and "
                     "keyboard, mouse or none\n",
                     ps2.c_str());
        return 2;
    }
    if (sound && no_sound) {
        std::fprintf(stderr, "boardsim: --sound and --no-sound contradict each other\n");
        return 2;
    }
    // --window turns sound on unless --no-sound is given, and --sound works without a window. This
    // also decides pacing, as Desk::paced() returns the same flag.
    o.desk.sound = sound || (o.desk.window && !no_sound);
    // The optionals can be dereferenced here because an empty one has already returned above.
    o.board.clock_start_seconds = *start;
    o.board.ram_fill = *fill;
    o.board.hazards = *mode;
    return run_session(o);
}
