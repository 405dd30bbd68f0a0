// The AC'97 controller: the board's link to the audio codec, its codec
// register windows, the two sample streams and their interrupt line.
#pragma once
#include <cstdint>

#include "core/audio_port.h"
#include "core/irq_lines.h"
#include "core/rate.h"
#include "core/scheduler.h"
#include "dev/ac97_codec.h"
#include "dev/register_device.h"

namespace boardsim {

// The events of one converter: event n of a Rate, stepped from one to the
// next with a remainder instead of a 128-bit division per event (the same
// cycles as Rate::cycle_of, exactly). Event n falls at the first cycle at
// or after n * cpu_hz / event_hz; the remainder kept is how far that cycle
// lies past the exact time, in units of 1 / event_hz cycles (0 .. hz - 1).
// Each step moves the exact time on by cpu_hz / event_hz cycles.
class FrameClock {
public:
    FrameClock(uint64_t cpu_hz, uint64_t hz) : rate_(cpu_hz, hz) { start(0); }
    const Rate& rate() const { return rate_; }
    uint64_t index() const { return index_; }
    Cycle cycle() const { return cycle_; }
    // Event n is next.
    void start(uint64_t n) {
        const uint64_t cpu = rate_.cpu_hz(), hz = rate_.event_hz();
        unsigned __int128 p = static_cast<unsigned __int128>(n) * cpu;
        const uint64_t rem = static_cast<uint64_t>(p % hz);
        index_ = n;
        cycle_ = static_cast<uint64_t>(p / hz) + (rem != 0);
        past_ = rem != 0 ? hz - rem : 0;
        step_ = cpu / hz;
        step_rem_ = cpu % hz;
        hz_ = hz;
    }
    void step() {
        ++index_;
        // The exact time moves step_ + step_rem_ / hz_ cycles on: the
        // cycle moves step_ on, and one more when the part of a cycle it
        // lay past the time is used up.
        // Without a branch: the borrow falls in a pattern that spans
        // frames, which the host's predictor does not see.
        const uint64_t borrow = past_ < step_rem_;
        past_ = past_ - step_rem_ + (hz_ & (0 - borrow));
        cycle_ += step_ + borrow;
    }

private:
    Rate rate_;
    uint64_t index_ = 0, past_ = 0, step_ = 0, step_rem_ = 0, hz_ = 1;
    Cycle cycle_ = 0;
};

// What one sample stream did since the board started.
struct Ac97StreamStats {
    uint64_t frames = 0;  // frames moved through the converter to or from the firmware
    uint64_t underruns = 0;  // output: the DAC needed a frame and the FIFO was short
    uint64_t overruns = 0;  // input: a frame replaced before it was read;
                            // output: a word stored into the full FIFO (dropped)
    uint64_t irq_raised = 0;  // requests: output one per word wanted, input one per frame
    uint64_t irq_served = 0;  // requests met by a transfer
};

struct Ac97Stats {
    Ac97StreamStats output;
    Ac97StreamStats input;
    // Calls that moved nothing: status reads made while line 5 was
    // requested that no transfer followed before the next status read or
    // the next link frame (a handler that looked, found nothing to do and
    // returned into a line that is still requested).
    uint64_t empty_calls = 0;
    uint64_t codec_writes = 0;
    uint64_t codec_read_requests = 0;
    // Codec writes and read requests issued while bit 0 (busy) was set:
    // the link slot is taken, so they are dropped.
    uint64_t busy_accesses = 0;
    // Reads of the answer register while bit 1 (answer ready) was clear:
    // they get the previous answer.
    uint64_t early_answer_reads = 0;
};

// Registers (32-bit words; other offsets and sizes are bus errors):
//   +0x000 read: status; write: control.
//   +0x400 read: the answer to the last read request (the register's 16
//          bits, upper bits 0); every word of the read window reads it.
//   +0x400 + 4r write: read request for codec register r (0 to 0x7F; the
//          codec answers odd ones with 0). The value written is ignored.
//   +0x600 + 4r write: the low 16 bits go to codec register r.
//   +0x800 write: the next output word.
//   +0x80C, +0x810 read: left and right word of the latest input frame.
//
// Status bits:
//   0  busy: a codec access is on the link, for one AC-link frame (1/48000 s)
//      after each codec write or read request.
//   1  answer ready: the answer to the last read request has arrived (when
//      busy ends). Cleared by the next codec write or read request.
//   3  new input frame: set when an input frame enters the input registers,
//      cleared by the status read that reports it, so a handler that looks
//      at it once per call takes each frame once.
//   4  output stream running, 5 input stream running (as the control word).
//   6  line 5 requested by the output side (words wanted), 7 by the input
//      side (an unread frame waits).
//   15 codec ready: the codec is up (always, from reset on).
//
// Control word (reset value 0: nothing runs, line 5 low): bit 4 runs the
// output stream, bit 5 the input stream, bit 1 lets the output side request
// line 5, bit 2 the input side. Other bits are ignored. Starting a stream
// empties its FIFO and clears its pending frame; stopping one drops what it
// holds: the DAC plays silence, words stored while it is stopped are
// dropped, and input frames no longer enter the input registers (which keep
// the last frame).
//
// The link: the codec converts at its rates on the board's clock (both 48000
// after the firmware's set-up; frame n of a rate falls at cycle_of(n) of a
// Rate, counted from cycle 0). At a link frame that carries both directions
// the input frame is taken first, then the output side asks for its words,
// so a handler that is paced by the output finds that frame's input ready.
//
// Output: a FIFO of kFifoWords words, left and right alternately from the
// start of the stream. Each conversion after the start asks for one frame
// (two words; the request holds line 5 while words are wanted) and the next
// conversion plays it; so a stream plays, one frame after its first
// request, the words stored for it. A conversion that finds less than a
// whole frame in the FIFO is an underrun: the DAC plays silence and a single
// word left waits as the next frame's left word. Stores are the service: each
// one meets one request. A request is for the next conversion: each
// conversion asks for what the FIFO lacks of one frame, and words asked for
// but not stored by then are not asked for again.
// A word stored into the full FIFO is dropped (an output overrun).
//
// Input: each conversion puts the ADC's frame into the input registers (bit
// 3 set; an input-side request holds line 5 while it is unread). A frame
// that arrives while the previous one was never read counts as an overrun.
// Reading either input register is the service.
//
// Sample words: the converters are 18 bits. An input word is the ADC's
// value sign-extended to 32 bits (-131072 .. 131071); of an output word the
// low 18 bits are taken as a two's-complement value and the bits above are
// dropped. On the host ports a value v crosses as v << 14 (left-justified).
// The line input's low 14 bits are dropped.
//
// Host ports: line in (an AudioSource, told the ADC rate) is pulled once per
// ADC conversion; line out (an AudioSink, told the DAC rate) gets the
// codec's output mix once per DAC conversion. The analogue mix holds the
// latest line-in frame, so line in is heard on line out whether or not a
// stream runs (when its volume is unmuted); a record select of the mix takes
// the mix of the last DAC conversion. With neither a port nor a
// running stream the link is idle and costs nothing.
class Ac97Controller : public RegisterDevice<Ac97Controller> {
public:
    static constexpr uint32_t kStatus = 0x000, kCodecRead = 0x400, kCodecWrite = 0x600, kOut = 0x800, kInLeft = 0x80C,
                              kInRight = 0x810;
    static constexpr uint32_t kWindowSize = 0x814;
    static constexpr unsigned kFifoWords = 8;
    static constexpr unsigned kLinkHz = 48000;

    // Status bits.
    static constexpr uint32_t kBusy = 0x1, kAnswerReady = 0x2, kNewInput = 0x8, kOutRunning = 0x10, kInRunning = 0x20,
                              kOutRequest = 0x40, kInRequest = 0x80, kCodecReady = 0x8000;
    // Control bits.
    static constexpr uint32_t kOutIrq = 0x2, kInIrq = 0x4, kOutStream = 0x10, kInStream = 0x20;

    Ac97Controller(Scheduler& sched, IrqLines& irq, unsigned line, uint64_t cpu_hz);

    // The output word, once per sample, skips the table; everything else
    // goes through it.
    bool write(uint32_t offset, unsigned size, uint32_t value) override {
        if (offset == kOut && size == 4) {
            write_out(value);
            return true;
        }
        return RegisterDevice::write(offset, size, value);
    }

    // The output register's word store, for a CPU that stores to it
    // directly (Cpu::add_store_port). A word meets a request or is dropped:
    // line 5 can only fall and no event moves, so the CPU need not look;
    // nothing here reads the time.
    static bool store_out(void* self, uint32_t v) {
        static_cast<Ac97Controller*>(self)->write_out(v);
        return false;
    }

    Ac97Codec& codec() { return codec_; }
    const Ac97Codec& codec() const { return codec_; }
    // nullptr: silence in / output dropped. Either may change at any time.
    void set_line_in(AudioSource* source);
    void set_line_out(AudioSink* sink);
    const Ac97Stats& stats() const { return stats_; }

    uint32_t control() const { return control_; }
    uint32_t status() const;  // as a read would show it, without clearing bit 3
    unsigned fifo_words() const { return fifo_count_; }
    Ac97Frame input_frame() const { return in_; }
    unsigned line() const { return line_; }
    // One AC-link frame in CPU cycles (rounded up): how long bit 0 stays set.
    Cycle link_frame_cycles() const { return busy_cycles_; }

    // The sample word conversions of the board.
    static int32_t word_to_sample(uint32_t word) { return static_cast<int32_t>(word << 14) >> 14; }
    static int32_t to_host(int32_t sample) { return static_cast<int32_t>(static_cast<uint32_t>(sample) << 14); }
    static int32_t from_host(int32_t v) { return v >> 14; }

private:
    uint32_t read_status();
    void write_control(uint32_t v);
    uint32_t read_answer(unsigned);
    void write_out(uint32_t v) {
        service_open_ = false;
        if (!out_running()) return;  // nothing takes it
        const unsigned count = fifo_count_;
        if (count == kFifoWords) {
            ++stats_.output.overruns;
        } else {
            fifo_[(fifo_head_ + count) % kFifoWords] = v;
            fifo_count_ = count + 1;
        }
        const unsigned wanted = words_wanted_;
        if (wanted == 0) return;
        words_wanted_ = wanted - 1;
        stats_.output.irq_served += out_irq_;
        if (wanted == 1) update_line();  // the last word asked for: only the input side may hold the line
    }
    uint32_t read_in_left();
    uint32_t read_in_right();
    void codec_read_request(unsigned reg, uint32_t ignored);
    void codec_write(unsigned reg, uint32_t v);
    bool start_access();

    bool out_running() const { return (control_ & kOutStream) != 0; }
    bool in_running() const { return (control_ & kInStream) != 0; }
    // Line 5 as the two sides request it; out_irq_ and in_irq_ hold whether
    // each side may request it (its stream runs with its interrupt bit).
    void update_line() {
        bool level = (out_irq_ && words_wanted_ > 0) || (in_irq_ && in_unread_);
        if (level == line_level_) return;
        line_level_ = level;
        irq_.set_bit(line_bit_, level);
    }
    void served();
    // The frame of a link that carries the output stream alone (output_only_),
    // and any other: the link's event calls one of them (retime).
    void output_frame();
    void link_frame();
    void retime();  // the rates or the need for the link changed
    __attribute__((always_inline)) inline void arm_link();
    void input_conversion(Cycle at);
    // Inlined into link_frame, its one caller, where it runs every frame.
    __attribute__((always_inline)) inline void output_conversion(Cycle at);
    // The parts of each frame that output_frame shares with link_frame: the
    // look before it, the DAC taking the FIFO's frame (its samples into
    // *pcm, where given) and the request for the next.
    __attribute__((always_inline)) inline void close_service();
    __attribute__((always_inline)) inline void take_output_frame(Ac97Frame* pcm);
    __attribute__((always_inline)) inline void request_output_words();
    void mix(Ac97Frame pcm, Cycle at);

    static const Register<Ac97Controller> kRegisters[];
    friend class RegisterDevice<Ac97Controller>;

    Scheduler& sched_;
    IrqLines& irq_;
    unsigned line_;
    uint32_t line_bit_;  // its Cause bit
    uint64_t cpu_hz_;
    Ac97Codec codec_;
    Ac97Stats stats_;
    AudioSource* line_in_ = nullptr;
    AudioSink* line_out_ = nullptr;

    uint32_t control_ = 0;
    bool out_irq_ = false, in_irq_ = false;
    bool line_level_ = false;

    // Codec access.
    Cycle busy_cycles_;
    Cycle busy_until_ = 0;
    bool answer_pending_ = false;  // a read request was issued: its answer arrives when busy ends
    uint32_t answer_ = 0;  // the answer readable now
    uint32_t incoming_ = 0;  // the answer on its way (readable once busy ends)

    // The link.
    Scheduler::Recurring link_;
    bool link_on_ = false;
    uint32_t rate_epoch_;
    FrameClock dac_clock_;  // the next DAC conversion
    FrameClock adc_clock_;  // the next ADC conversion, unless joined
    // Both converters at one rate and at the same frame (as after the
    // firmware's set-up): their conversions fall on the same cycles, so
    // dac_clock_ alone is stepped and stands for both.
    bool clocks_joined_ = false;
    // The output stream runs alone, its words going nowhere on the host
    // (no line in, no line out, no input stream) and the clocks joined: a
    // frame only takes the FIFO's words and asks for the next ones.
    bool output_only_ = false;

    // Output side.
    uint32_t fifo_[kFifoWords] = {};
    unsigned fifo_head_ = 0, fifo_count_ = 0;
    unsigned words_wanted_ = 0;  // open requests
    bool out_primed_ = false;  // a frame has been asked for since the start
    Ac97Frame line_in_held_;  // the latest line-in frame, for the mix
    Ac97Frame mix_held_;  // the latest stereo mix, for the record select

    // Input side.
    Ac97Frame in_;
    bool in_unread_ = false;  // the frame in the registers has not been read
    bool new_input_ = false;  // status bit 3
    bool service_open_ = false;  // a status read while requested, no transfer since
};

}  // namespace boardsim
