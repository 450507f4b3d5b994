#pragma once
// The success flag of an archive operation: the low 16 bits of its library call's result.
#include <cstdint>

inline std::int16_t SuccessFlag(std::int32_t libraryResult) {
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(libraryResult) & 0xFFFF);
}
