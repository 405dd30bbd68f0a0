// The test harness: one board, one loaded image, and the handful of things a
// test does with them — run to a condition, talk on the console, call a
// firmware function, look at memory, registers and devices.
//
// Typical use:
//
//     Harness h;                          // hazards fail loudly (Error mode)
//     h.load_elf(image_path);             // throws std::runtime_error on failure
//     ASSERT_TRUE(h.run_until_output("> ")) << h.last_run().describe();
//     h.send("help\r");
//     EXPECT_EQ(h.expect("> "), "help\r\n...> ");
//     auto r = h.call("add3", {1, 2, 3});
//     ASSERT_TRUE(r) << r.describe();
//     EXPECT_EQ(r.value, 6u);
//
// Every run has a limit in cycles (kDefaultLimit unless given); a run that
// hits it returns StopWhy::Limit rather than hanging the test.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/board_config.h"
#include "bus/bus.h"
#include "core/audio_port.h"
#include "core/frame_sink.h"
#include "cpu/cpu.h"
#include "host/audio_file_source.h"

namespace boardsim {

class ElfImage;

// Line in for tests: frames the test queues, taken one per ADC conversion;
// when the queue is empty, `fill` (if set) makes the next frame from its
// index, otherwise silence. Values are as the host port carries them
// (left-justified 32 bits: an 18-bit value v is v << 14).
class TestAudioSource : public AudioSource {
public:
    void set_rate(unsigned hz) override { rate = hz; }
    AudioFrame next(uint64_t cycle) override;
    void push(const AudioFrame& f) { queued.push_back(f); }

    std::deque<AudioFrame> queued;
    std::function<AudioFrame(uint64_t index)> fill;
    unsigned rate = 0;
    uint64_t taken = 0;  // frames given so far
};

// Line out for tests: every frame the DAC side produced, with its cycle.
class TestAudioSink : public AudioSink {
public:
    void set_rate(unsigned hz) override { rate = hz; }
    void put(uint64_t cycle, const AudioFrame& f) override {
        frames.push_back(f);
        cycles.push_back(cycle);
    }
    std::vector<AudioFrame> frames;
    std::vector<uint64_t> cycles;
    unsigned rate = 0;
};

enum class StopWhy {
    Pc,  // reached the requested pc / symbol (before executing it)
    Text,  // the awaited console text arrived
    Cycles,  // ran the requested number of cycles
    Instructions,  // retired the requested number of instructions
    Returned,  // call(): the function returned to the harness
    Halted,  // the firmware jumped to itself with no way out
    Hazard,  // the hazard checker (Error mode) stopped the run
    Limit,  // the run's cycle limit passed before its condition held
    Stopped,  // something called Cpu::stop() (a device, a host hook)
};

std::string_view to_string(StopWhy why);
// So that gtest failure messages name the reason instead of a number.
std::ostream& operator<<(std::ostream& os, StopWhy why);

struct RunResult {
    StopWhy why = StopWhy::Stopped;
    bool met = false;  // the condition the run asked for holds
    uint32_t pc = 0;  // pc when the run stopped
    Cycle cycle = 0;  // board time when the run stopped
    uint64_t instructions = 0;  // retired instructions since reset
    std::string hazard;  // StopWhy::Hazard: the checker's message
    uint32_t value = 0;  // call(): v0 on return

    explicit operator bool() const { return met; }
    // One line for test failure messages, e.g.
    // "hazard at 0x40000124: reads $v0 in the load delay slot of 0x40000120 (cycle 812)".
    std::string describe() const;
};
std::ostream& operator<<(std::ostream& os, const RunResult& r);

class Harness {
public:
    // Ten seconds of board time at the default clock.
    static constexpr Cycle kDefaultLimit = 500'000'000;
    // call() sets ra here and stops on a breakpoint at it: the top word of
    // RAM, above the initial stack, which no image uses.
    static constexpr uint32_t kReturnSentinel = 0x7FFFFFF0u;
    // call() leaves this much room below the caller's stack: the four
    // argument home words the o32 convention reserves for the callee, and spare.
    static constexpr uint32_t kCallFrame = 64;

    // The harness defaults to HazardMode::Error (tests prove the image safe);
    // a config passed in is used as given.
    Harness();
    explicit Harness(const BoardConfig& config);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // ---- images -----------------------------------------------------------
    // Loads the PT_LOAD segments into RAM, keeps the symbol table and resets
    // the CPU as the board starts: pc 0x40000000, stack pointer 0x7FFFEFF0. Throws std::runtime_error with the reason
    // on failure.
    void load_elf(const std::string& path);
    // A hand-made image: big-endian words at addr; the CPU is reset at entry
    // (defaults to addr).
    void load_words(uint32_t addr, const std::vector<uint32_t>& words, std::optional<uint32_t> entry = std::nullopt);
    // Address of a symbol of the loaded ELF, global or local (a C++ name of
    // internal linkage by its plain name; see ElfImage::symbol); nullopt if
    // unknown or ambiguous.
    std::optional<uint32_t> symbol(std::string_view name) const;
    // Like symbol(), but throws std::runtime_error naming the missing symbol.
    uint32_t address_of(std::string_view name) const;
    // Resets the CPU at `entry` (devices and RAM keep their state).
    void reset(uint32_t entry);

    // ---- running ----------------------------------------------------------
    // Each returns why it stopped; the result converts to true when the
    // requested condition was met. The last result is kept in last_run().
    // `limit` counts cycles from now. run_to_pc() stops the next time pc is
    // about to execute: standing on pc already, it executes it first.
    RunResult run_to_pc(uint32_t pc, Cycle limit = kDefaultLimit);
    RunResult run_to_symbol(std::string_view name, Cycle limit = kDefaultLimit);
    // Until `text` appears in the unread output of the UART (see take_output).
    RunResult run_until_output(std::string_view text, unsigned uart = 0, Cycle limit = kDefaultLimit);
    RunResult run_cycles(Cycle n);
    RunResult run_instructions(uint64_t n, Cycle limit = kDefaultLimit);
    // Until the firmware halts; met only for StopWhy::Halted.
    RunResult run_to_halt(Cycle limit = kDefaultLimit);
    const RunResult& last_run() const { return last_; }

    // Calls a firmware function with up to four word arguments in a0..a3 on a
    // fresh frame below the current stack, with ra = kReturnSentinel. When
    // it returns, every register, HI/LO, pc and Status are restored as they
    // were and value holds v0; if it does not (limit, hazard, halt), the
    // state is left where it stopped, for the test to look at. Call it from
    // a clean stop (not in a branch delay slot), and after start-up if the
    // function relies on gp. Interrupts stay as the firmware has them.
    RunResult call(std::string_view symbol, std::initializer_list<uint32_t> args = {}, Cycle limit = kDefaultLimit);
    RunResult call_address(uint32_t addr, std::initializer_list<uint32_t> args = {}, Cycle limit = kDefaultLimit);

    // ---- console ----------------------------------------------------------
    // Queues bytes on the UART's receive line; they arrive one byte time
    // apart (see Uart). May be called before the first run.
    void send(std::string_view bytes, unsigned uart = 0);
    // Everything the UART has transmitted since the harness was made.
    const std::string& output(unsigned uart = 0) const;
    // What was transmitted since the last take_output()/expect(); marks it read.
    std::string take_output(unsigned uart = 0);
    // Runs until `text` is in the unread output, then returns the unread
    // output up to and including it and marks that read. Throws
    // std::runtime_error (with the output seen and why the run stopped) if
    // the text does not come.
    std::string expect(std::string_view text, unsigned uart = 0, Cycle limit = kDefaultLimit);

    // ---- memory and registers ---------------------------------------------
    uint32_t read_word(uint32_t addr);  // RAM only
    void write_word(uint32_t addr, uint32_t value);  // RAM only
    std::vector<uint8_t> read_bytes(uint32_t addr, size_t n);
    void write_bytes(uint32_t addr, const void* src, size_t n);
    std::string read_cstring(uint32_t addr, size_t max = 4096);
    uint32_t reg(unsigned n) const;
    void set_reg(unsigned n, uint32_t v);
    uint32_t pc() const;

    // ---- checking ---------------------------------------------------------
    void set_hazard_mode(HazardMode mode);
    // Every hazard the checker reported (Warn mode keeps running past them).
    const std::vector<Hazard>& hazards() const { return hazards_; }
    void enable_access_log(bool on = true);
    const std::vector<BusAccess>& access_log() const;
    void clear_access_log();
    // Calls a firmware function (as call()) with the access log on for that
    // call only, and returns the device accesses it made; the call's own
    // result goes to *result when given.
    std::vector<BusAccess> call_traffic(std::string_view symbol, std::initializer_list<uint32_t> args = {},
                                        RunResult* result = nullptr);

    // ---- sound and pictures -------------------------------------------------
    // The AC'97 line in and line out. line_in() gives frames the test queues
    // (or makes); feed_line_in() a generator ("tone:1000:-6",
    // "sweep:100-8000:2", "noise", "silence") or a sound file of any format
    // and rate (see host/line_in.h), and throws std::runtime_error on one
    // that cannot feed it. The controller hears whichever was called last.
    TestAudioSource& line_in();
    void feed_line_in(const std::string& source, LineInEnd end = LineInEnd::Loop);
    // Every frame the DAC side produced, from the first call on.
    TestAudioSink& line_out();
    // From now on line out also goes to a 24-bit WAV file at the DAC's rate;
    // finish_line_out() completes it (until then it does not exist under its
    // name). Throws std::runtime_error on a path that cannot be written.
    void record_line_out(const std::string& wav_path);
    void finish_line_out();
    // A codec register as the codec holds it (no link traffic, no timing).
    uint16_t codec_register(unsigned reg) const;
    const Ac97Stats& ac97_stats() const;
    // What the display shows now (text screen or framebuffer).
    RgbImage picture() const;
    // A pixel of the picture as 0x00RRGGBB.
    static uint32_t pixel(const RgbImage& img, unsigned x, unsigned y);
    // The picture as a PNG file; throws std::runtime_error on failure.
    void screenshot(const std::string& png_path) const;

    // Devices and the rest of the board, for state the helpers above do not
    // cover: board().leds().history(), board().timer(), board().clock() ...
    Board& board() { return *board_; }
    Cpu& cpu() { return board_->cpu(); }
    Bus& bus() { return board_->bus(); }
    Cycle now() const;

private:
    struct Console;
    RunResult run_loop(Cycle limit, StopWhy on_deadline);
    RunResult finish(StopReason reason, StopWhy on_condition, bool condition_met);

    struct Media;
    Media& media();
    // Line out goes through one fan-out to line_out() and the WAV file.
    void plug_line_out();

    // Before the board: the ports it points at outlive it.
    std::shared_ptr<Media> media_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<ElfImage> image_;
    std::unique_ptr<Console> console_[2];
    std::unique_ptr<TestAudioSource> line_in_;
    std::unique_ptr<TestAudioSink> line_out_;
    AudioSource* line_in_plugged_ = nullptr;  // what the controller hears
    RunResult last_;
    std::vector<Hazard> hazards_;
};

}  // namespace boardsim
