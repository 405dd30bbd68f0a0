// What the AC'97 test application costs: instructions per sample interrupt,
// from the exception entry to the rfe that ends it, for each sample handler;
// and how many times faster than the board each mode runs in the emulator
// at the 50 MHz board clock.
//
//   app_figures [IMAGE] [SECONDS]     (default: the build's test_ac97.elf, 5)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/audio_port.h"
#include "harness/harness.h"

using namespace boardsim;

namespace {

constexpr uint32_t kVector = 0x40000080u;
constexpr uint32_t kRfe = 0x42000010u;
constexpr uint32_t kCauseTimer = 1u << 15;
constexpr uint64_t kSecond = 50'000'000;

// A 1 kHz sine on both channels, so every mode has something to move.
class ToneLineIn : public AudioSource {
public:
    void set_rate(unsigned) override {}
    AudioFrame next(uint64_t) override {
        int32_t v = static_cast<int32_t>(100000 * std::sin(2 * M_PI * double(n_++ % 48) / 48));
        int32_t port = static_cast<int32_t>(static_cast<uint32_t>(v) << 14);
        return {port, port};
    }

private:
    uint64_t n_ = 0;
};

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
    ToneLineIn line_in;
    Harness h;
    explicit Session(const std::string& image) : h(BoardConfig{}) {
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

    std::printf("%-24s %8s %8s %8s %8s %8s %10s\n", "handler", "median", "min", "max", "to call", "in it", "rt factor");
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
        auto t0 = std::chrono::steady_clock::now();
        b.h.run_cycles(static_cast<Cycle>(seconds * kSecond));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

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
            std::printf("%-24s %53.1fx (no sample interrupts)\n", s.name, seconds / wall);
            continue;
        }
        auto median = [](const std::vector<uint64_t>& v) { return static_cast<unsigned long long>(v[v.size() / 2]); };
        std::printf("%-24s %8llu %8llu %8llu %8llu %8llu %9.1fx\n", s.name, median(counts),
                    static_cast<unsigned long long>(counts.front()), static_cast<unsigned long long>(counts.back()),
                    median(before), median(inside), seconds / wall);
        if (redraw)
            std::printf("%-24s %8llu instructions in timer_isr, %.1f sample frames with interrupts off\n",
                        "  scope redraw", static_cast<unsigned long long>(redraw), double(redraw) * 48000 / kSecond);
    }
    return 0;
}
