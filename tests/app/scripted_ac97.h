// A stand-in for the AC'97 controller while the board has none: a codec
// register file behind the controller's windows, never busy, every answer
// ready at once, and the control word kept. It raises no interrupt.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/device.h"

namespace boardsim::app_test {

class ScriptedAc97 : public Device {
public:
    static constexpr uint32_t kAnswerReady = 0x02;
    ScriptedAc97() {
        regs_[0x2C / 2] = 0xBB80;
        regs_[0x32 / 2] = 0xBB80;
    }
    std::string_view name() const override { return "scripted ac97"; }
    bool read(uint32_t offset, unsigned size, uint32_t& value) override {
        if (size != 4) return false;
        if (offset == 0) value = kAnswerReady;
        else if (offset == 0x400) value = answer_;
        else if (offset == 0x80C || offset == 0x810) value = 0;
        else return false;
        return true;
    }
    bool write(uint32_t offset, unsigned size, uint32_t value) override {
        if (size != 4) return false;
        if (offset == 0) control_ = value;
        else if (offset >= 0x400 && offset < 0x500) answer_ = regs_[(offset - 0x400) / 8];
        else if (offset >= 0x600 && offset < 0x700) regs_[(offset - 0x600) / 8] = value & 0xFFFF;
        else if (offset == 0x800) out_.push_back(value);
        else return false;
        return true;
    }
    uint32_t control() const { return control_; }
    uint16_t reg(unsigned r) const { return regs_[r / 2]; }

private:
    std::array<uint16_t, 64> regs_{};
    uint32_t answer_ = 0;
    uint32_t control_ = 0;
    std::vector<uint32_t> out_;
};

}  // namespace boardsim::app_test
