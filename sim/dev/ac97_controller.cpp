#include "dev/ac97_controller.h"

#include <algorithm>

namespace boardsim {

using R = Register<Ac97Controller>;

// One word per codec register address 0 .. 0x7F in each codec window.
constexpr uint32_t kCodecWindowWords = 0x80;

const R Ac97Controller::kRegisters[] = {
    R::single<nullptr, &Ac97Controller::write_out>("out", kOut),
    R::single<&Ac97Controller::read_status, &Ac97Controller::write_control>("status", kStatus),
    R::range<&Ac97Controller::read_answer, &Ac97Controller::codec_read_request>("codec_read", kCodecRead,
                                                                                kCodecWindowWords, 4),
    R::range<nullptr, &Ac97Controller::codec_write>("codec_write", kCodecWrite, kCodecWindowWords, 4),
    R::single<&Ac97Controller::read_in_left, nullptr>("in_left", kInLeft),
    R::single<&Ac97Controller::read_in_right, nullptr>("in_right", kInRight),
};

Ac97Controller::Ac97Controller(Scheduler& sched, IrqLines& irq, unsigned line, uint64_t cpu_hz)
    : RegisterDevice("ac97", kRegisters), sched_(sched), irq_(irq), line_(line), line_bit_(IrqLines::bit(line)),
      cpu_hz_(cpu_hz ? cpu_hz : 1), busy_cycles_((cpu_hz_ + kLinkHz - 1) / kLinkHz),
      link_(sched.add_recurring<&Ac97Controller::link_frame>(this)), rate_epoch_(codec_.rate_epoch()),
      dac_clock_(cpu_hz_, codec_.dac_rate()), adc_clock_(cpu_hz_, codec_.adc_rate()) {}

void Ac97Controller::set_line_in(AudioSource* source) {
    line_in_ = source;
    if (line_in_) line_in_->set_rate(codec_.adc_rate());
    line_in_held_ = {};
    retime();
}

void Ac97Controller::set_line_out(AudioSink* sink) {
    line_out_ = sink;
    if (line_out_) line_out_->set_rate(codec_.dac_rate());
    retime();
}

// ---- status and control ---------------------------------------------------

uint32_t Ac97Controller::status() const {
    Cycle now = sched_.now();
    uint32_t s = kCodecReady | (control_ & (kOutRunning | kInRunning));
    // clang-format off
    if (now < busy_until_) s |= kBusy;
    else if (answer_pending_) s |= kAnswerReady;
    // clang-format on
    if (new_input_) s |= kNewInput;
    if (out_running() && words_wanted_ > 0) s |= kOutRequest;
    if (in_running() && in_unread_) s |= kInRequest;
    return s;
}

uint32_t Ac97Controller::read_status() {
    uint32_t s = status();
    new_input_ = false;
    if (line_level_) {
        if (service_open_) ++stats_.empty_calls;
        service_open_ = true;
    }
    return s;
}

void Ac97Controller::write_control(uint32_t v) {
    uint32_t old = control_;
    control_ = v & (kOutIrq | kInIrq | kOutStream | kInStream);
    out_irq_ = (control_ & (kOutIrq | kOutStream)) == (kOutIrq | kOutStream);
    in_irq_ = (control_ & (kInIrq | kInStream)) == (kInIrq | kInStream);
    uint32_t changed = old ^ control_;
    if (changed & kOutStream) {  // started or stopped: the FIFO starts empty
        fifo_head_ = fifo_count_ = 0;
        words_wanted_ = 0;
        out_primed_ = false;
    }
    if (changed & kInStream) {
        in_unread_ = false;
        new_input_ = false;
    }
    retime();
    update_line();
}

// ---- codec access ---------------------------------------------------------

bool Ac97Controller::start_access() {
    Cycle now = sched_.now();
    if (now < busy_until_) {
        ++stats_.busy_accesses;
        return false;
    }
    if (answer_pending_) answer_ = incoming_;  // had arrived: it stays readable
    answer_pending_ = false;
    busy_until_ = now + busy_cycles_;
    return true;
}

void Ac97Controller::codec_write(unsigned reg, uint32_t v) {
    ++stats_.codec_writes;
    if (!start_access()) return;
    codec_.write(reg, static_cast<uint16_t>(v));
    if (codec_.rate_epoch() != rate_epoch_) retime();
}

void Ac97Controller::codec_read_request(unsigned reg, uint32_t) {
    ++stats_.codec_read_requests;
    if (!start_access()) return;
    answer_pending_ = true;
    incoming_ = codec_.read(reg);
}

uint32_t Ac97Controller::read_answer(unsigned) {
    bool ready = answer_pending_ && sched_.now() >= busy_until_;
    if (!ready) ++stats_.early_answer_reads;
    return ready ? incoming_ : answer_;
}

// ---- samples --------------------------------------------------------------

uint32_t Ac97Controller::read_in_left() {
    service_open_ = false;
    if (in_unread_) {
        in_unread_ = false;
        ++stats_.input.frames;
        if (in_irq_) ++stats_.input.irq_served;
        update_line();
    }
    return static_cast<uint32_t>(in_.left);
}

uint32_t Ac97Controller::read_in_right() {
    uint32_t v = static_cast<uint32_t>(in_.right);
    if (in_unread_) read_in_left();
    service_open_ = false;
    return v;
}

// ---- the link -------------------------------------------------------------

void Ac97Controller::retime() {
    bool need = line_in_ || line_out_ || out_running() || in_running();
    Cycle now = sched_.now();
    if (clocks_joined_) adc_clock_ = dac_clock_;
    if (codec_.rate_epoch() != rate_epoch_) {
        rate_epoch_ = codec_.rate_epoch();
        if (dac_clock_.rate().event_hz() != codec_.dac_rate()) {
            dac_clock_ = FrameClock(cpu_hz_, codec_.dac_rate());
            dac_clock_.start(dac_clock_.rate().next_after(now));
            if (line_out_) line_out_->set_rate(codec_.dac_rate());
        }
        if (adc_clock_.rate().event_hz() != codec_.adc_rate()) {
            adc_clock_ = FrameClock(cpu_hz_, codec_.adc_rate());
            adc_clock_.start(adc_clock_.rate().next_after(now));
            if (line_in_) line_in_->set_rate(codec_.adc_rate());
        }
    }
    if (need && !link_on_) {  // starting again after a pause: from the next frame on
        dac_clock_.start(dac_clock_.rate().next_after(now));
        adc_clock_.start(adc_clock_.rate().next_after(now));
    }
    clocks_joined_ =
        adc_clock_.rate().event_hz() == dac_clock_.rate().event_hz() && adc_clock_.index() == dac_clock_.index();
    link_on_ = need;
    output_only_ = clocks_joined_ && out_running() && !in_running() && !line_in_ && !line_out_;
    if (output_only_)
        sched_.set_call<&Ac97Controller::output_frame>(link_, this);
    else
        sched_.set_call<&Ac97Controller::link_frame>(link_, this);
    if (!need) {
        sched_.disarm(link_);
        return;
    }
    arm_link();
}

void Ac97Controller::arm_link() {
    sched_.arm(link_, clocks_joined_ ? dac_clock_.cycle() : std::min(dac_clock_.cycle(), adc_clock_.cycle()));
}

void Ac97Controller::close_service() {
    if (service_open_) {  // the last look before this frame moved nothing
        ++stats_.empty_calls;
        service_open_ = false;
    }
}

// As link_frame and output_conversion do it, for a conversion whose samples
// go nowhere, with the output stream running.
void Ac97Controller::output_frame() {
    close_service();
    if (out_primed_) take_output_frame(nullptr);
    request_output_words();
    dac_clock_.step();
    sched_.arm(link_, dac_clock_.cycle());
}

void Ac97Controller::link_frame() {
    Cycle at = sched_.now();
    close_service();
    bool dac_due = true;
    if (clocks_joined_) {  // both converters take this frame
        if (line_in_ || in_running()) input_conversion(at);
    } else {
        if (adc_clock_.cycle() <= at) {
            if (line_in_ || in_running()) input_conversion(at);  // else it has nothing to do
            adc_clock_.step();
        }
        dac_due = dac_clock_.cycle() <= at;
    }
    if (dac_due) {
        output_conversion(at);
        dac_clock_.step();
    }
    arm_link();
}

void Ac97Controller::input_conversion(Cycle at) {
    if (line_in_) {
        AudioFrame f = line_in_->next(at);
        line_in_held_ = {from_host(f.left), from_host(f.right)};
    }
    if (!in_running()) return;
    if (in_unread_) ++stats_.input.overruns;
    in_ = codec_.record(line_in_held_, mix_held_);
    in_unread_ = true;
    new_input_ = true;
    if (in_irq_) ++stats_.input.irq_raised;
    update_line();
}

// The analogue mix of a DAC conversion, and line out: apart from the
// conversion, which without them has no call to make.
__attribute__((noinline)) void Ac97Controller::mix(Ac97Frame pcm, Cycle at) {
    mix_held_ = codec_.stereo_mix(pcm, line_in_held_);
    if (line_out_) {
        Ac97Frame out = codec_.line_out(mix_held_);
        line_out_->put(at, AudioFrame{to_host(out.left), to_host(out.right)});
    }
}

void Ac97Controller::take_output_frame(Ac97Frame* pcm) {
    if (fifo_count_ < 2) {
        ++stats_.output.underruns;
        return;
    }
    if (pcm) {
        pcm->left = word_to_sample(fifo_[fifo_head_]);
        pcm->right = word_to_sample(fifo_[(fifo_head_ + 1) % kFifoWords]);
    }
    fifo_head_ = (fifo_head_ + 2) % kFifoWords;
    fifo_count_ -= 2;
    ++stats_.output.frames;
}

void Ac97Controller::output_conversion(Cycle at) {
    const bool mixed = line_out_ || in_running();  // else the samples go nowhere
    Ac97Frame pcm;
    if (out_running() && out_primed_) take_output_frame(mixed ? &pcm : nullptr);
    if (mixed) mix(pcm, at);
    if (out_running()) request_output_words();
}

void Ac97Controller::request_output_words() {
    out_primed_ = true;
    // The request is for the next conversion only: what the FIFO lacks of
    // one frame. Words asked for earlier and never stored are not asked for
    // again, since the conversion they were for has gone by (it played
    // silence); otherwise a pass-through handler that has nothing to give
    // after a gap would find line 5 held for ever and be called again and
    // again for nothing.
    unsigned want = fifo_count_ >= 2 ? 0 : 2 - fifo_count_;
    if (out_irq_) stats_.output.irq_raised += want - std::min(want, words_wanted_);
    words_wanted_ = want;
    update_line();
}

}  // namespace boardsim
