// The two PS/2 ports: polled byte transfer with bounded waits, commands with
// their acknowledge, and the set-up that resets the device on a port, tells a
// keyboard from a mouse and brings it into a known state. Set-up reports its
// progress on standard output.
#include <stdio.h>
#include <unistd.h>

#include "libsys.h"

namespace {

constexpr int kAck = 0xFA;
constexpr int kSelfTestPassed = 0xAA;
constexpr int kMouseId = 0x00;
constexpr int kWantedScanCodeSet = 2;

constexpr int kCmdReset = 0xFF;
constexpr int kCmdIdentify = 0xF2;
constexpr int kCmdScanCodeSet = 0xF0;
constexpr int kCmdSetLeds = 0xED;
constexpr int kCmdEnableReporting = 0xF4;
constexpr int kScanCodeSetQuery = 0x00;

// Commands and answers wait about a second; detection and draining give a
// device about 9 ms for each further byte.
constexpr unsigned kAnswerTries = 1000;
constexpr unsigned kDrainTries = 10;
// The transmitter is waited for as long as an answer: a controller that stays
// busy for a second is broken, and the caller gets PS2_ERR_TIMEOUT instead of
// hanging.
constexpr unsigned kTransmitTries = 1000;

constexpr uint8_t kLedSweep[] = {0x02, 0x04, 0x01};  // Num, Caps, Scroll Lock
constexpr int kLedSweepPasses = 4;
constexpr unsigned kLedStepMs = 100;
constexpr int kLedsOff = 0x00;

// Reads the status register up to `tries` times, 1 ms apart, until `bit` is
// set. Tries 1 looks once without waiting; tries 0 waits practically forever.
bool wait_for_status(const ps2_port& port, uint32_t bit, unsigned tries) {
    if (*port.stat & bit) return true;
    for (unsigned left = tries - 1; left != 0;) {
        sleep(1);
        --left;
        if (*port.stat & bit) return true;
    }
    return false;
}

void set_dev_ready(const ps2_port& port, bool ready) {
    uint32_t status = *port.stat;
    *port.stat = ready ? (status | PS2_DEV_READY) : (status & ~PS2_DEV_READY);
}

// A step of the set-up that failed: its message with the result, the port
// drained, the result handed back.
int fail(int port, const char* format, int result) {
    printf(format, static_cast<unsigned>(result));
    PS2_flush(port);
    return result;
}

// The command and its argument of one two-byte exchange, each with the
// message that reports its refusal.
struct CommandPair {
    int first;
    int second;
    const char* first_failed;
    const char* second_failed;
};

// 0 when the device acknowledged both bytes, else the refused one's result
// with its message printed (and the port drained when `drain_on_failure`).
int command_pair(int port, const CommandPair& pair, bool drain_on_failure) {
    int r = PS2_cmd(port, pair.first, kAnswerTries);
    const char* message = pair.first_failed;
    if (r == 0) {
        r = PS2_cmd(port, pair.second, kAnswerTries);
        message = pair.second_failed;
    }
    if (r == 0) return 0;
    if (drain_on_failure) return fail(port, message, r);
    printf(message, static_cast<unsigned>(r));
    return r;
}

const CommandPair kGetScanCodeSet = {kCmdScanCodeSet, kScanCodeSetQuery, "1. Get Scan code error %08X\n",
                                     "2. Get Scan code error %08X\n"};
const CommandPair kSetScanCodeSet = {kCmdScanCodeSet, kWantedScanCodeSet, "1. Set Scan code error %08X\n",
                                     "2. Set Scan code error %08X\n"};
constexpr const char* kLedFirstFailed = "1. LED error %08X\n";
constexpr const char* kLedSecondFailed = "2. LED error %08X\n";

// The LEDs lit in turn, four times round; a refusal ends the sweep, not the
// set-up.
void led_sweep(int port) {
    for (int pass = 0; pass < kLedSweepPasses; ++pass) {
        for (uint8_t leds : kLedSweep) {
            const CommandPair set_leds = {kCmdSetLeds, leds, kLedFirstFailed, kLedSecondFailed};
            if (command_pair(port, set_leds, false) != 0) return;
            sleep(kLedStepMs);
        }
    }
}

int set_up_keyboard(int port) {
    printf("PS2_init(%d) - Keyboard detected\n", port);
    int r = PS2_cmd(port, kCmdIdentify, kAnswerTries);
    if (r != 0) return fail(port, "Get Device-ID error %08X\n", r);
    int first = PS2_byte_read(port, kAnswerTries);
    int second = PS2_byte_read(port, kAnswerTries);
    printf("PS2_init(%d) - Device-ID: %02X%02X\n", port, first & 0xFF, second & 0xFF);

    r = command_pair(port, kGetScanCodeSet, true);
    if (r != 0) return r;
    int set = PS2_byte_read(port, kAnswerTries);
    printf("PS2_init(%d) - Current scan code set = %d\n", port, set);
    if (set != kWantedScanCodeSet) {
        printf("PS2_init(%d) - Set scan code set = 2\n", port);
        r = command_pair(port, kSetScanCodeSet, true);
        if (r != 0) return r;
    }

    led_sweep(port);
    const CommandPair leds_off = {kCmdSetLeds, kLedsOff, kLedFirstFailed, kLedSecondFailed};
    r = command_pair(port, leds_off, true);
    if (r != 0) return r;
    ps2_if[port].dev_type = PS2_KEYBOARD;
    return PS2_KEYBOARD;
}

int set_up_mouse(int port) {
    printf("PS2_init(%d) - Mouse device detected\n", port);
    int r = PS2_cmd(port, kCmdIdentify, kAnswerTries);
    if (r != 0) return fail(port, "Get Device-ID error %08X\n", r);
    int id = PS2_byte_read(port, kAnswerTries);
    printf("PS2_init(%d) - Device-ID: %02X\n", port, id & 0xFF);
    printf("PS2_init(%d) - Enable stream mode...", port);
    r = PS2_cmd(port, kCmdEnableReporting, kAnswerTries);
    if (r != 0) return fail(port, "error %08X\n", r);
    puts("Success");
    ps2_if[port].dev_type = PS2_MOUSE;
    return PS2_MOUSE;
}

}  // namespace

extern "C" {

ps2_port ps2_if[2] = {
    {PS2_NONE, &sys_ps2_0_stat, &sys_ps2_0_data},
    {PS2_NONE, &sys_ps2_1_stat, &sys_ps2_1_data},
};

int PS2_get_num_if(void) { return 2; }

ps2_port* PS2_get_if(unsigned port) { return port < 2 ? &ps2_if[port] : nullptr; }

// 0 once the byte is handed to the controller; PS2_ERR_TIMEOUT, with nothing
// sent, when the controller never becomes ready.
int PS2_byte_write(int port, int byte) {
    const ps2_port& p = ps2_if[port];
    if (!wait_for_status(p, PS2_TX_READY, kTransmitTries)) return PS2_ERR_TIMEOUT;
    *p.data = static_cast<uint32_t>(byte) & 0xFFu;
    return 0;
}

int PS2_byte_read(int port, unsigned tries) {
    const ps2_port& p = ps2_if[port];
    if (!wait_for_status(p, PS2_RX_READY, tries)) return PS2_ERR_TIMEOUT;
    return static_cast<int>(*p.data);
}

int PS2_flush(int port) {
    int r;
    do {
        r = PS2_byte_read(port, kDrainTries);
    } while (r >= 0);
    return r;
}

// A command that could not even be sent fails with PS2_ERR_TIMEOUT alone:
// without the no-acknowledge flag, since the device never saw it.
int PS2_cmd(int port, int command, unsigned tries) {
    if (PS2_byte_write(port, command) != 0) return PS2_ERR_TIMEOUT;
    int r = PS2_byte_read(port, tries);
    if (r == kAck) return 0;
    printf("PS2_cmd(%d): no ACK received. Result = %08X\n", port, static_cast<unsigned>(r));
    return r | PS2_ERR_NOACK;
}

int PS2_init(int port) {
    ps2_port& p = ps2_if[port];
    p.dev_type = PS2_NONE;
    set_dev_ready(p, false);
    printf("PS2_init(%d) - Initialize... ", port);
    PS2_flush(port);

    // Reset and self-test fail without draining: what the device said last
    // is left for whoever looks next.
    int r = PS2_cmd(port, kCmdReset, kAnswerTries);
    if (r != 0) {
        printf("Reset error %08X\n", static_cast<unsigned>(r));
        return r;
    }
    r = PS2_byte_read(port, kAnswerTries);
    if (r != kSelfTestPassed) {
        printf("BAT error %08X\n", static_cast<unsigned>(r));
        return r;
    }
    puts("Success");

    // A mouse follows its self-test result with its identifier 00; a
    // keyboard sends nothing more. Other bytes on the way are skipped.
    int result;
    for (;;) {
        r = PS2_byte_read(port, kDrainTries);
        if (r < 0) {
            result = set_up_keyboard(port);
            break;
        }
        if (r == kMouseId) {
            result = set_up_mouse(port);
            break;
        }
    }
    if (result != PS2_KEYBOARD && result != PS2_MOUSE) return result;

    PS2_flush(port);
    set_dev_ready(p, true);
    return result;
}

}  // extern "C"
