// A PS/2 mouse: the standard three-button device (identifier 00) in stream
// mode.
#pragma once
#include <cstdint>
#include <vector>

#include "dev/ps2_device.h"

namespace boardsim {

struct MouseButtons {
    bool left = false, right = false, middle = false;
};

// Commands: FF Reset (FA, then AA 00 after the self-test), FE Resend,
// F2 Identify (FA 00), F4 enable reporting (FA), F5 disable reporting (FA),
// F6 defaults (FA), F3 n sample rate and E8 n resolution (FA FA), E6/E7
// scaling 1:1 / 2:1 (FA), EA stream mode (FA). Anything else is answered FE.
//
// Decided here:
// - Reporting is off after Reset, F5 and F6, as on real mice; movement made
//   while it is off waits and is reported once it is on.
// - Only stream mode is modelled; scaling, rate and resolution are kept and
//   change nothing about the packets.
class Ps2Mouse : public Ps2Device {
public:
    static constexpr uint8_t kDeviceId = 0x00;

    Ps2Mouse() = default;

    // Host side: one movement packet (x to the right, y upward), each axis
    // clamped to the 9-bit range the packet carries, with the overflow bit set
    // when clamped.
    void move(int dx, int dy, MouseButtons buttons = {});

    // Fault mode: bytes sent between the self-test result and the identifier.
    void set_bytes_before_id(std::vector<uint8_t> bytes) { bytes_before_id_ = std::move(bytes); }

    bool reporting_enabled() const { return reporting_; }
    uint8_t sample_rate() const { return sample_rate_; }
    uint8_t resolution() const { return resolution_; }
    bool scaling_2to1() const { return scaling_2to1_; }

private:
    static constexpr uint8_t kDefaultSampleRate = 100, kDefaultResolution = 2;

    bool command(uint8_t cmd) override;
    void argument(uint8_t cmd, uint8_t byte) override;
    void power_on_defaults() override;
    void after_self_test() override;
    bool reporting() const override { return reporting_; }

    bool reporting_ = false;
    uint8_t sample_rate_ = kDefaultSampleRate;
    uint8_t resolution_ = kDefaultResolution;
    bool scaling_2to1_ = false;
    std::vector<uint8_t> bytes_before_id_;
};

}  // namespace boardsim
