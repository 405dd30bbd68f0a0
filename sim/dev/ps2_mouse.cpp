/*
 * Turns mouse movement into three-byte packets and answers the host's commands. move() encodes
 * both axes and hands the packet to queue_input(), while command() replies through send() and
 * returns false for a byte it does not handle. The two commands that take a value finish in
 * argument().
 */
#include "dev/ps2_mouse.h"

#include <algorithm>

namespace boardsim {
namespace {

constexpr uint8_t kCmdScaling1to1 = 0xE6, kCmdScaling2to1 = 0xE7, kCmdResolution = 0xE8, kCmdStreamMode = 0xEA,
                  kCmdIdentify = 0xF2, kCmdSampleRate = 0xF3, kCmdEnable = 0xF4, kCmdDisable = 0xF5,
                  kCmdDefaults = 0xF6;

// First packet byte: buttons in bits 0-2, bit 3 always set, the signs of X
// and Y in bits 4 and 5, their overflow flags in bits 6 and 7.
constexpr uint8_t kAlwaysOne = 0x08;
constexpr int kMinDelta = -256, kMaxDelta = 255;

struct Axis {
    uint8_t low;
    bool negative;
    bool overflow;
};

// The result is nine-bit two's complement: low holds the lower eight bits and negative the ninth.
// A delta of -1 gives FF with negative set; 300 is clamped to 255 and gives FF with overflow set;
// -300 becomes -256, which gives 00 with both flags set.
Axis encode_axis(int delta) {
    int clamped = std::clamp(delta, kMinDelta, kMaxDelta);
    return {static_cast<uint8_t>(clamped & 0xFF), clamped < 0, clamped != delta};
}

}  // namespace

void Ps2Mouse::move(int dx, int dy, MouseButtons buttons) {
    Axis x = encode_axis(dx), y = encode_axis(dy);
    uint8_t head = kAlwaysOne;
    if (buttons.left) head |= 0x01;
    if (buttons.right) head |= 0x02;
    if (buttons.middle) head |= 0x04;
    if (x.negative) head |= 0x10;
    if (y.negative) head |= 0x20;
    if (x.overflow) head |= 0x40;
    if (y.overflow) head |= 0x80;
    queue_input({head, x.low, y.low});
}

bool Ps2Mouse::command(uint8_t cmd) {
    switch (cmd) {
        case kCmdSampleRate:
        case kCmdResolution:
            send(kAck);
            expect_argument(cmd);
            return true;
        case kCmdIdentify: send({kAck, kDeviceId}); return true;
        case kCmdEnable:
            send(kAck);
            // Goes up before pump_input(), so that reporting() already returns true when the
            // waiting movement is taken up.
            reporting_ = true;
            pump_input();
            return true;
        case kCmdDisable:
            send(kAck);
            reporting_ = false;
            return true;
        case kCmdDefaults:
            send(kAck);
            power_on_defaults();
            return true;
        case kCmdScaling1to1:
        case kCmdScaling2to1:
            send(kAck);
            scaling_2to1_ = cmd == kCmdScaling2to1;
            return true;
        case kCmdStreamMode: send(kAck); return true;
        default: return false;
    }
}

void Ps2Mouse::argument(uint8_t cmd, uint8_t byte) {
    if (cmd == kCmdSampleRate) sample_rate_ = byte;
    if (cmd == kCmdResolution) resolution_ = byte;
    send(kAck);
}

void Ps2Mouse::power_on_defaults() {
    reporting_ = false;
    sample_rate_ = kDefaultSampleRate;
    resolution_ = kDefaultResolution;
    scaling_2to1_ = false;
}

void Ps2Mouse::after_self_test() {
    // With no extra bytes set, the identifier goes out alone.
    for (uint8_t b : bytes_before_id_) send(b);
    send(kDeviceId);
}

}  // namespace boardsim
