// Addresses and words in messages: "0x" and eight lowercase hex digits.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace boardsim {

inline std::string hex32(uint32_t v) {
    char buf[11];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace boardsim
