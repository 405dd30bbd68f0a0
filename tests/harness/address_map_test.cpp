// The firmware's board header and the emulator's address map describe the
// same board: every register the header names is the device register of
// that name on the emulated bus.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "board/address_map.h"
#include "board/board.h"

namespace boardsim {
namespace {

// The header's registers, name -> address, from its BOARD_REG lines.
std::map<std::string, uint32_t> header_registers() {
    std::ifstream in(BOARD_HEADER_PATH);
    EXPECT_TRUE(in) << BOARD_HEADER_PATH;
    std::map<std::string, uint32_t> regs;
    const std::regex line(R"(^#define\s+(\w+)\s+BOARD_REG\((0x[0-9A-Fa-f]+)u?\))");
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, m, line)) regs[m[1]] = uint32_t(std::stoul(m[2], nullptr, 16));
    }
    return regs;
}

// What each of the header's names is on the board.
// clang-format off
const std::map<std::string, std::string> kBoardRegister = {
    {"sys_led_port", "leds.leds"},
    {"sys_timer_usec", "clock.microseconds"},  {"sys_timer_sec", "clock.seconds"},
    {"sys_timer_ctrl", "timer.control"},       {"sys_timer_flag", "timer.flag"},
    {"sys_timer_count", "timer.count"},        {"sys_timer_period", "timer.period"},
    {"sys_uart_data", "uart0.data"},           {"sys_uart_stat", "uart0.status"},
    {"sys_uart_baud", "uart0.baud"},           {"sys_uart1_data", "uart1.data"},
    {"sys_uart1_stat", "uart1.status"},        {"sys_uart1_baud", "uart1.baud"},
    {"sys_ps2_0_data", "ps2_0.data"},          {"sys_ps2_0_stat", "ps2_0.status"},
    {"sys_ps2_1_data", "ps2_1.data"},          {"sys_ps2_1_stat", "ps2_1.status"},
    {"sys_vga_ctrl", "display.control"},       {"sys_vga_data", "display.character"},
    {"sys_vga_csr_x", "display.cursor_column"}, {"sys_vga_csr_y", "display.cursor_row"},
    {"sys_vga_info", "display.info"},          {"sys_vga_fb0", "display.framebuffer0"},
    {"sys_vga_fb1", "display.framebuffer1"},
    {"sys_ac97_stat", "ac97.status"},          {"sys_ac97_cread", "ac97.codec_read[0]"},
    {"sys_ac97_cwrite", "ac97.codec_write[0]"}, {"sys_ac97_out", "ac97.out"},
    {"sys_ac97_in_l", "ac97.in_left"},         {"sys_ac97_in_r", "ac97.in_right"},
};
// clang-format on

TEST(AddressMap, TheFirmwaresBoardHeaderNamesTheEmulatorsRegisters) {
    const auto header = header_registers();
    ASSERT_GE(header.size(), kBoardRegister.size());
    Board board;
    for (const auto& [name, addr] : header) {
        SCOPED_TRACE(name);
        auto it = kBoardRegister.find(name);
        ASSERT_NE(it, kBoardRegister.end()) << "a register the board header has and the emulator lacks";
        EXPECT_EQ(board.bus().describe(addr), it->second);
    }
    for (const auto& [name, reg] : kBoardRegister) EXPECT_TRUE(header.count(name)) << name << " (" << reg << ")";
}

TEST(AddressMap, EachWindowIsTheDeviceOfItsName) {
    Board board;
    for (const MapEntry& e : address_map::kAll) {
        SCOPED_TRACE(std::string(e.name));
        // The first word of each window names the window's own device.
        std::string first = board.bus().describe(e.base);
        EXPECT_EQ(first.substr(0, first.find_first_of(".+")), e.name);
    }
}

}  // namespace
}  // namespace boardsim
