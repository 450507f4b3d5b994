/*
 * Walks the chunks of a RIFF WAVE file from offset 12 to the first "fmt " chunk, which alone
 * decides the answer, so a prefix of the file is enough.
 */
#include "mpq/codec/WavFormat.h"

#include "mpq/base/Bytes.h"

#include <cstring>

namespace mpq {

std::optional<PcmFormat> DetectPcm16(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t length = Load32(bytes.data() + at + 4);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            // A longer chunk passes too: just its first 16 bytes are read, so just those must be
            // present.
            if (length < 16 || at + 8 + 16 > bytes.size()) {
                return std::nullopt;
            }
            const std::uint8_t* format = bytes.data() + at + 8;
            std::uint16_t tag = Load16(format);
            std::uint16_t channels = Load16(format + 2);
            std::uint16_t bits = Load16(format + 14);
            if (tag != 1 || bits != 16 || (channels != 1 && channels != 2)) {
                return std::nullopt;
            }
            return PcmFormat{channels};
        }
        // Chunks are padded to an even length.
        std::uint64_t next = std::uint64_t(at) + 8 + length + (length & 1);
        // Summed in 64 bits, a huge length cannot wrap and send the walk backwards. A 5-byte chunk
        // at 12 leads to 12 + 8 + 5 + 1 = 26.
        if (next > bytes.size()) {
            break;
        }
        at = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

} // namespace mpq
