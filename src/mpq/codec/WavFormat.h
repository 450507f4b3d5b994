#pragma once
// What the lossy audio codecs need to know about a WAV file's first bytes.
#include <cstdint>
#include <optional>
#include <span>

namespace mpq {

struct PcmFormat {
    std::uint16_t channels = 0; // 1 or 2
};

// The format when the bytes begin a RIFF WAVE file of 16-bit PCM in one or two channels whose
// "fmt " chunk lies within them; none otherwise.
std::optional<PcmFormat> DetectPcm16(std::span<const std::uint8_t> firstBytes);

} // namespace mpq
