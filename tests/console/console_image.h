// The console test image booted in the emulator up to console_test_idle,
// from where a test calls library functions by symbol, with PS/2 devices
// to plug in and a device that sends whatever bytes a test scripts.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/address_map.h"
#include "dev/ps2_device.h"
#include "harness/harness.h"
#include "support/image_fixture.h"

namespace boardsim::console_test {

namespace map = address_map;
constexpr uint32_t kPs2Data[2] = {map::kPs2_0.base + Ps2Port::kData, map::kPs2_1.base + Ps2Port::kData};
constexpr uint32_t kPs2Status[2] = {map::kPs2_0.base + Ps2Port::kStatus, map::kPs2_1.base + Ps2Port::kStatus};
constexpr uint32_t kVgaCtrl = map::kDisplay.base + Display::kControl,
                   kVgaData = map::kDisplay.base + Display::kCharacter;
constexpr uint32_t kClockUs = map::kClock.base + Clock::kMicroseconds, kClockS = map::kClock.base + Clock::kSeconds;
constexpr uint32_t kTimeout = 0x81000001u, kNoAck = 0x81010000u;
constexpr uint64_t kCyclesPerMs = 50'000;

// A PS/2 device that sends exactly the bytes it is given and ignores what
// it is sent: raw scan code streams for the decoder.
class ScriptedPs2Device : public Ps2Device {
public:
    void emit(std::vector<uint8_t> bytes) {
        queue_input(std::move(bytes));
        pump_input();
    }

private:
    bool command(uint8_t) override { return true; }
    void argument(uint8_t, uint8_t) override {}
    void power_on_defaults() override {}
    bool reporting() const override { return true; }
};

class ConsoleImage : public test::ImageFixture {
protected:
    ConsoleImage() : ImageFixture(CONSOLE_TEST_IMAGE, "console_test_idle") {}

    // Lets board time pass in a firmware wait (bytes on their way arrive);
    // the idle loop itself counts as halted and would not run on.
    void idle_ms(uint32_t ms) { call("usleep", {ms * 1000}); }

    std::string bytes_at(uint32_t addr, size_t n) {
        std::vector<uint8_t> b = h.read_bytes(addr, n);
        return std::string(b.begin(), b.end());
    }

    uint32_t ps2_record(unsigned port) { return sym("ps2_if") + 12 * port; }
};

}  // namespace boardsim::console_test
