#include "platform/mpq/Codec.h"

#include <StormLib.h>
#include <climits>
#include <cstring>

namespace mpq {

namespace {

constexpr std::uint8_t kMaskLzma = 0x12;

// StormLib's ADPCM codec takes 1-2 as 4 bits, 3 as 6 bits and anything else as 5 bits per
// step; our level counts from the best quality down.
int StormAdpcmLevel(int audioQuality) {
    if (audioQuality <= 0) {
        return 3;
    }
    if (audioQuality == 1) {
        return 0;
    }
    return 1;
}

std::vector<std::uint8_t> RawCopy(std::span<const std::uint8_t> data) {
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

} // namespace

Status DecodeUnit(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out,
                  Packing packing, bool allowHuffman) {
    if (stored.size() == out.size()) {
        if (!out.empty()) {
            std::memcpy(out.data(), stored.data(), out.size());
        }
        return Ok();
    }
    if (packing == Packing::Plain) {
        return Fail("stored size differs from the data size");
    }
    if (stored.empty() || stored.size() > INT_MAX || out.size() > INT_MAX) {
        return Fail("bad unit size");
    }
    // StormLib's decompressor asserts (and aborts) on the LZMA mask, which no format-1
    // archive uses.
    if (packing == Packing::Compressed && stored[0] == kMaskLzma) {
        return Fail("LZMA is no compression of this format");
    }
#ifdef MPQ_FUZZ_WITHOUT_HUFFMAN
    // StormLib 9.22's Huffman decoder writes wild on malformed input. The update calls never
    // decode Huffman (only audio is coded so), so fuzz runs leave it out and look for our faults.
    allowHuffman = false;
#endif
    if (packing == Packing::Compressed && !allowHuffman && (stored[0] & kMaskHuffman)) {
        return Fail("Huffman coding is for audio, not for this file");
    }
    // The codecs take non-const input; work on a copy of the stored bytes.
    std::vector<std::uint8_t> input(stored.begin(), stored.end());
    int produced = static_cast<int>(out.size());
    int ok = 0;
    if (packing == Packing::Compressed) {
        ok = SCompDecompress(out.data(), &produced, input.data(), static_cast<int>(input.size()));
    } else {
        ok = SCompExplode(out.data(), &produced, input.data(), static_cast<int>(input.size()));
    }
    if (!ok || produced != static_cast<int>(out.size())) {
        return Fail("unit does not decompress to its size");
    }
    return Ok();
}

std::vector<std::uint8_t> CompressUnit(std::span<const std::uint8_t> data, std::uint8_t mask,
                                       int audioQuality) {
    if (data.empty() || mask == 0 || data.size() > INT_MAX / 2) {
        return RawCopy(data);
    }
    std::vector<std::uint8_t> input(data.begin(), data.end());
    std::vector<std::uint8_t> output(data.size() * 2 + 64);
    int produced = static_cast<int>(output.size());
    int level = (mask & kMaskAudio) ? StormAdpcmLevel(audioQuality) : 0;
    int ok = SCompCompress(output.data(), &produced, input.data(), static_cast<int>(input.size()),
                           mask, 0, level);
    if (!ok || produced <= 0 || static_cast<std::size_t>(produced) >= data.size()) {
        return RawCopy(data);
    }
    output.resize(static_cast<std::size_t>(produced));
    return output;
}

std::vector<std::uint8_t> ImplodeUnit(std::span<const std::uint8_t> data) {
    auto packed = CompressUnit(data, kMaskPkware, 0);
    if (packed.size() >= data.size() || packed.empty() || packed[0] != kMaskPkware) {
        return RawCopy(data);
    }
    packed.erase(packed.begin());
    return packed;
}

} // namespace mpq
