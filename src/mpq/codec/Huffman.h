#pragma once
// The MPQ Huffman coding (mask 0x01), both ways, by us: StormLib's decoder writes out of bounds
// on damaged input, and coding it here spares the engine StormLib's coder. The stream's first
// byte picks one of nine weight tables that seed an adaptive Huffman tree; the bits that follow,
// least significant first, are the codes.
#include "mpq/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mpq {

// Decodes `in` (the stream after the sector's mask byte) into `out`, stopping at the stream's
// end code or when `out` is full, whichever comes first; gives the number of bytes written.
// Never reads past `in` nor writes past `out`, and its work is bounded by the sizes of both.
Result<std::size_t> DecodeHuffman(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The Huffman stage of `data`: the weight-table type byte first, then the codes, least
// significant bit first, ending with the end code. `type` is one of the nine weight tables (0-8);
// for any other the result is empty (a stream is never shorter than 2 bytes). The bytes are
// those StormLib's coder writes for the same data and type, even where they outgrow the data.
std::vector<std::uint8_t> EncodeHuffman(std::span<const std::uint8_t> data, std::uint8_t type);

} // namespace mpq
