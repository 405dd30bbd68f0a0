/*
 * Runs the byte dialogue between a host and a plugged-in device. host_sent() routes each byte to a
 * fault rule, a pending argument, Reset, Resend or the derived class's command(), and answers go
 * through send() into the output queue. The port drains that queue with take_output(), which also
 * makes room for waiting input events. Reset blocks those events until the scheduled self-test
 * ends.
 */
#include "dev/ps2_device.h"

#include <utility>

namespace boardsim {

Ps2Device::~Ps2Device() {
    cancel_self_test();
    if (line_) line_->device_gone();
}

void Ps2Device::attach(Ps2Line* line) {
    line_ = line;
    if (line) sched_ = &line->scheduler();
}

void Ps2Device::set_faults(Ps2Faults faults) {
    faults_ = std::move(faults);
    refusal_seen_.assign(faults_.refusals.size(), 0);
}

void Ps2Device::host_sent(uint8_t byte) {
    received_.push_back(byte);
    if (faults_.silent) return;

    // Taken out before the refusal check, so a refused argument also ends its command and the next
    // byte counts as a new command.
    std::optional<uint8_t> argument_of = std::exchange(pending_command_, std::nullopt);
    if (!argument_of && byte != kCmdResend) output_.clear();
    if (refused(byte)) return;

    if (argument_of) {
        argument(*argument_of, byte);
    } else if (byte == kCmdReset) {
        reset();
    } else if (byte == kCmdResend) {
        // The repeated byte goes to the front, ahead of answers still queued.
        if (last_sent_) {
            output_.push_front(*last_sent_);
            if (line_) line_->device_has_output();
        }
    } else if (!command(byte)) {
        send(kResend);
    }
}

bool Ps2Device::refused(uint8_t byte) {
    for (size_t i = 0; i < faults_.refusals.size(); ++i) {
        const Ps2Faults::Refusal& r = faults_.refusals[i];
        if (r.byte != byte) continue;
        ++refusal_seen_[i];
        if (r.occurrence != 0 && r.occurrence != refusal_seen_[i]) continue;
        if (r.answer) send(*r.answer);
        return true;
    }
    return false;
}

uint8_t Ps2Device::take_output() {
    // The queue must not be empty here, so the caller checks has_output() first.
    uint8_t byte = output_.front();
    output_.pop_front();
    last_sent_ = byte;
    sent_.push_back(byte);
    pump_input();
    return byte;
}

void Ps2Device::send(uint8_t byte) {
    output_.push_back(byte);
    if (line_) line_->device_has_output();
}

void Ps2Device::send(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) send(b);
}

void Ps2Device::queue_input(std::vector<uint8_t> event) {
    if (event.empty()) return;
    input_.push_back(std::move(event));
    pump_input();
}

void Ps2Device::pump_input() {
    if (faults_.silent || self_testing_ || !reporting()) return;
    bool moved = false;
    // With 14 bytes queued, a 3-byte event waits (17 > 16) until one byte is taken.
    while (!input_.empty() && output_.size() + input_.front().size() <= kOutputDepth) {
        for (uint8_t b : input_.front()) output_.push_back(b);
        input_.pop_front();
        moved = true;
    }
    if (moved && line_) line_->device_has_output();
}

void Ps2Device::reset() {
    cancel_self_test();
    power_on_defaults();
    send(kAck);
    self_testing_ = true;
    // self_testing_ stays true on this path, which holds back host input until a later Reset
    // completes.
    if (faults_.self_test_hangs || !line_) return;
    self_test_event_ = sched_->schedule_in(line_->cycles_for_us(self_test_us_), [this] {
        self_test_event_ = 0;
        self_test_done();
    });
}

void Ps2Device::self_test_done() {
    self_testing_ = false;
    send(faults_.self_test_result);
    if (faults_.self_test_result == kSelfTestPassed) after_self_test();
    // Comes last so that waiting input follows the result and any identifier.
    pump_input();
}

void Ps2Device::cancel_self_test() {
    if (self_test_event_ && sched_) sched_->cancel(self_test_event_);
    self_test_event_ = 0;
}

}  // namespace boardsim
