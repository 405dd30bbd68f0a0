// The AC'97 test application (firmware/app) booted in the emulator to its
// menu prompt, and the helpers its tests share.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../firmware/board_for_images.h"
#include "harness/harness.h"

namespace boardsim::app_test {

constexpr uint32_t kAc97Base = 0xA0040000u;
constexpr uint32_t kAc97Stat = kAc97Base, kAc97Read = kAc97Base + 0x400, kAc97Write = kAc97Base + 0x600,
                   kAc97Out = kAc97Base + 0x800;
constexpr uint32_t kLedWord = 0xA0000000u;
constexpr uint32_t kTimerCtrl = 0xA0000018u, kTimerFlag = 0xA000001Cu, kTimerCount = 0xA0000020u,
                   kTimerPeriod = 0xA0000030u;
constexpr uint32_t kDisplayCtrl = 0xA0030000u, kGxBase0 = 0xA0030018u, kGxBase1 = 0xA003001Cu;

constexpr uint32_t kTimerPeriodCycles = 10'000'000;  // the timer counts at the 50 MHz board clock
constexpr uint64_t kCyclesPerFrame = 50'000'000 / 48'000;

inline const std::string kMenu =
    "Aufnehmen und Abspielen (1)\r\n"
    "Sinus Ton               (2)\r\n"
    "Pass through            (3)\r\n"
    "Eingabe: ";
inline const std::string kKeyMenu =
    "Aufnahme   (R)\r\n"
    "Wiedergabe (P)\r\n"
    "Stop       (Space)\r\n";

inline std::string hex8(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

class AppImage : public ::testing::Test {
protected:
    AppImage() : h(board_for_images()) {}

    void SetUp() override {
        h.load_elf(TEST_AC97_IMAGE);
        before_boot();
        boot_output = h.expect("Eingabe: ");
    }
    virtual void before_boot() {}

    uint32_t sym(const char* name) { return h.address_of(name); }
    uint32_t word(const char* name) { return h.read_word(sym(name)); }
    int32_t signed_word(uint32_t addr) { return static_cast<int32_t>(h.read_word(addr)); }

    // Types a menu choice (with its line end) and waits for what it prints.
    std::string choose(const std::string& typed, const std::string& until) {
        h.send(typed);
        return h.expect(until);
    }

    // Runs until a condition on the board holds, in slices; false if it does
    // not within `limit` cycles.
    template <class Condition>
    bool run_until(Condition done, Cycle limit, Cycle slice = 100'000) {
        for (Cycle ran = 0; ran < limit; ran += slice) {
            if (done()) return true;
            RunResult r = h.run_cycles(slice);
            if (r.why != StopWhy::Cycles) {
                ADD_FAILURE() << r.describe();
                return false;
            }
        }
        return done();
    }

    // The writes to the AC'97 controller's control word, in order.
    std::vector<uint32_t> control_writes() const {
        std::vector<uint32_t> out;
        for (const BusAccess& a : h.access_log())
            if (a.write && a.addr == kAc97Stat) out.push_back(a.value);
        return out;
    }
    // The values written to one codec register, in order.
    std::vector<uint32_t> codec_writes(uint32_t reg) const {
        std::vector<uint32_t> out;
        for (const BusAccess& a : h.access_log())
            if (a.write && a.addr == kAc97Write + 4 * reg) out.push_back(a.value);
        return out;
    }

    Harness h;
    std::string boot_output;
};

}  // namespace boardsim::app_test
