// What boardsim says when the firmware halts: where, why no interrupt can
// end the wait, and the last exception the CPU took on the way there.
#pragma once
#include <cstdint>
#include <string>

#include "cpu/cpu.h"
#include "host/elf_image.h"

namespace boardsim {

// "0x40000124 <main+0x24>", or the bare address where no symbol covers it.
std::string code_location(const ElfImage& image, uint32_t addr);

// The exception code's name as the MIPS manuals write it, with what it
// means: "AdEL (address error on a load or fetch)".
std::string exception_description(uint32_t code);

// "firmware halted at 0x40000080 (jump to itself, interrupts disabled);
// last exception: AdEL (address error on a load or fetch) at EPC
// 0x40000008 <start+0x8>, BadVAddr 0x00000003". Interrupts that are enabled
// yet have no line, software bit or device event to come from are called
// "interrupts enabled but no source armed".
std::string halt_report(const Cpu& cpu, const ElfImage& image);

}  // namespace boardsim
