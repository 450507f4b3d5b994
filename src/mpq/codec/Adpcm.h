#pragma once
// The MPQ ADPCM audio coding (masks 0x40 mono, 0x80 stereo), ours so that the engine needs no
// StormLib for WAVE files. A stream starts with a zero byte and the shift that sizes each
// step's base, then each channel's first 16-bit sample as it stands; after that one byte per
// sample, channels taking turns, save for two codes that change the step index instead. Both
// directions give the bytes StormLib's codec gives.
#include "mpq/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mpq {

// Decodes one ADPCM stage (the bytes after the sector's mask byte) of `channels` (1 or 2) into
// 16-bit little-endian PCM in `out`, stopping when the input ends or `out` is full; gives the
// bytes written, always whole samples, 0 for a stream shorter than its first sample (which
// StormLib's decompressor counts as a failure). Never reads past `in` nor writes past `out`.
Result<std::size_t> DecodeAdpcm(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                int channels);

// The ADPCM stage of 16-bit little-endian PCM `pcm` (whole sample frames) for `channels` (1 or
// 2); `bitsPerStep` is 4, 5 or 6 as StormLib's compression levels give them, any other value
// coding as 5 does. A trailing odd byte is left out, as StormLib leaves it; channels other than
// 1 or 2 give an empty stream.
std::vector<std::uint8_t> EncodeAdpcm(std::span<const std::uint8_t> pcm, int channels,
                                      int bitsPerStep);

} // namespace mpq
