/*
 * Moves integers to and from bytes by shifts, whatever the host's byte order or the pointer's
 * alignment; no length is checked.
 */
#pragma once
// Little-endian loads and stores.
#include <cstdint>

namespace mpq {

inline std::uint32_t Load32(const std::uint8_t* p) {
    // Widened before shifting: 0x80 << 24 would not fit a promoted 32-bit int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline std::uint16_t Load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline void Store32(std::uint8_t* p, std::uint32_t value) {
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
    p[2] = std::uint8_t(value >> 16);
    p[3] = std::uint8_t(value >> 24);
}

inline void Store16(std::uint8_t* p, std::uint16_t value) {
    // The casts keep the low eight bits: 0x1234 is stored as 0x34, 0x12.
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
}

} // namespace mpq
