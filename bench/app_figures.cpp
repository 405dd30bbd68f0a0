// What the AC'97 test application costs: instructions per sample interrupt,
// from the exception entry to the rfe that ends it, for each sample handler;
// how many times faster than the board each mode runs in the emulator at
// the 50 MHz board clock, with boardsim run's default options (the hazard
// checker warning, line in a 440 Hz tone at -6 dBFS); of the board's
// cycles, the share skipped in wait loops and the share the sample
// interrupts' own instructions took. With RECORD_SECONDS, also the
// host time of a recording that long in mode 1 followed by its playback.
//
//   app_figures [IMAGE] [SECONDS] [RECORD_SECONDS]
//   (default: the build's test_ac97.elf, 5 seconds, no recording)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/audio_port.h"
#include "harness/harness.h"
#include "host/signal_generator.h"

using namespace boardsim;

namespace {

constexpr uint32_t kVector = 0x40000080u;
constexpr uint32_t kRfe = 0x42000010u;
constexpr uint32_t kCauseTimer = 1u << 15;
constexpr uint64_t kSecond = 50'000'000;

// boardsim run's default line in.
SignalSpec default_line_in() {
    SignalSpec tone;
    tone.kind = SignalSpec::Kind::Tone;
    tone.hz = 440;
    tone.dbfs = -6;
    return tone;
}

BoardConfig default_run_config() {
    BoardConfig c;
    c.hazards = HazardMode::Warn;
    return c;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Scenario {
    const char* name;
    const char* choice;  // the menu line
    const char* key;  // mode 1: the key that starts the stream
    const char* until;  // what the choice prints last
    const char* handler;  // the line-5 handler it registers
};

const Scenario kScenarios[] = {
    {"mode 1, no stream yet", "1\r", "", "(Space)\r\n", nullptr},
    {"record (mode 1, r)", "1\r", "r", "Aufnahme\r\n", "ac97_isr_rec"},
    {"playback (mode 1, p)", "1\r", "p", "Wiedergabe\r\n", "ac97_isr_play"},
    {"sine tone (mode 2)", "2\r", "", "2\r\n", "ac97_isr_play"},
    {"pass-through (mode 3)", "3\r", "", "Status         : ", "ac97_isr_pass"},
};

struct Session {
    SignalGenerator line_in{default_line_in()};
    Harness h;
    explicit Session(const std::string& image) : h(default_run_config()) {
        h.board().ac97().set_line_in(&line_in);
        h.load_elf(image);
        h.expect("Eingabe: ");
    }
    void start(const Scenario& s) {
        h.send(s.choice);
        if (*s.key) {
            h.expect("(Space)\r\n");
            h.send(s.key);
        }
        h.expect(s.until);
        h.run_cycles(kSecond / 10);
    }
};

uint32_t find_rfe(Harness& h) {
    for (uint32_t a = h.address_of("_xcpt_call");; a += 4)
        if (h.read_word(a) == kRfe) return a;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string image = argc > 1 ? argv[1] : TEST_AC97_IMAGE;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const double record_seconds = argc > 3 ? std::atof(argv[3]) : 0.0;

    std::printf("%-24s %8s %8s %8s %8s %8s %10s %8s %8s\n", "handler", "median", "min", "max", "to call", "in it",
                "rt factor", "skipped", "in irq");
    for (const Scenario& s : kScenarios) {
        // instructions per sample interrupt
        Session a(image);
        a.start(s);
        const uint32_t rfe = find_rfe(a.h);
        const uint32_t handler = s.handler ? a.h.address_of(s.handler) : 0;
        std::vector<uint64_t> counts, before, inside;
        while (s.handler && counts.size() < 5000) {
            if (!a.h.run_to_pc(kVector)) break;
            bool timer = (a.h.cpu().cp0(13) & kCauseTimer) != 0;
            uint64_t entry = a.h.last_run().instructions;
            if (timer) {
                if (!a.h.run_to_pc(rfe)) break;
                continue;
            }
            if (!a.h.run_to_pc(handler)) break;
            uint64_t called = a.h.last_run().instructions;
            if (!a.h.run_to_pc(a.h.reg(31))) break;
            uint64_t returned = a.h.last_run().instructions;
            if (!a.h.run_to_pc(rfe)) break;
            counts.push_back(a.h.last_run().instructions - entry + 1);
            before.push_back(called - entry);
            inside.push_back(returned - called);
        }
        std::sort(counts.begin(), counts.end());
        std::sort(before.begin(), before.end());
        std::sort(inside.begin(), inside.end());

        // real-time factor: board seconds per wall second
        Session b(image);
        b.start(s);
        Cpu& cpu = b.h.cpu();
        const uint64_t skipped0 = cpu.wait_loop_cycles_skipped();
        const uint64_t interrupts0 = cpu.exceptions(0);
        const Cycle cycles = static_cast<Cycle>(seconds * kSecond);
        auto t0 = std::chrono::steady_clock::now();
        b.h.run_cycles(cycles);
        double wall = seconds_since(t0);
        const uint64_t skipped = cpu.wait_loop_cycles_skipped() - skipped0;
        const uint64_t interrupts = cpu.exceptions(0) - interrupts0;
        const double skipped_share = 100.0 * double(skipped) / double(cycles);

        // the scope's redraw in mode 3: timer_isr with a full capture, entry to return
        uint64_t redraw = 0;
        if (std::string(s.choice) == "3\r") {
            for (int tries = 0; tries < 10 && !redraw; ++tries) {
                if (!a.h.run_to_symbol("timer_isr", 2 * kSecond)) break;
                bool full = a.h.read_word(a.h.address_of("scope_idx")) == 800;
                uint64_t entry = a.h.last_run().instructions;
                if (!a.h.run_to_pc(a.h.reg(31))) break;
                if (full) redraw = a.h.last_run().instructions - entry;
            }
        }

        if (counts.empty()) {
            std::printf("%-24s %53.1fx %7.1f%% (no sample interrupts)\n", s.name, seconds / wall, skipped_share);
            continue;
        }
        auto median = [](const std::vector<uint64_t>& v) { return static_cast<unsigned long long>(v[v.size() / 2]); };
        // The sample interrupts' own instructions (timer interrupts, five a
        // second, are counted with them at the sample handler's length).
        const double in_irq = 100.0 * double(interrupts * median(counts)) / double(cycles);
        std::printf("%-24s %8llu %8llu %8llu %8llu %8llu %9.1fx %7.1f%% %7.1f%%\n", s.name, median(counts),
                    static_cast<unsigned long long>(counts.front()), static_cast<unsigned long long>(counts.back()),
                    median(before), median(inside), seconds / wall, skipped_share, in_irq);
        if (redraw)
            std::printf("%-24s %8llu instructions in timer_isr, %.1f sample frames with interrupts off\n",
                        "  scope redraw", static_cast<unsigned long long>(redraw), double(redraw) * 48000 / kSecond);
    }

    if (record_seconds > 0) {
        // Mode 1: r, the recording, then p and its playback, each as long.
        Session r(image);
        r.h.send("1\r");
        r.h.expect("(Space)\r\n");
        const Cycle span = static_cast<Cycle>(record_seconds * kSecond);
        auto t0 = std::chrono::steady_clock::now();
        r.h.send("r");
        r.h.expect("Aufnahme\r\n");
        r.h.run_cycles(span);
        const double recording = seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        r.h.send("p");
        r.h.expect("Wiedergabe\r\n");
        r.h.run_cycles(span);
        const double playback = seconds_since(t0);
        std::printf("%.0f s recorded in %.1f s (%.1fx), played back in %.1f s (%.1fx): %.1f s in all\n", record_seconds,
                    recording, record_seconds / recording, playback, record_seconds / playback, recording + playback);
    }
    return 0;
}
