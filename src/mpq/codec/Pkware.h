#pragma once
// PKWARE DCL "implode" (mask 0x08, and files with the implode flag), coded by us so that the
// engine needs no StormLib. A stream is two header bytes (literal mode: 0 binary, 1 Huffman-coded
// "ASCII" literals; dictionary size: 4, 5 or 6 low distance bits) and then fixed-code literals
// and matches, least significant bit first, up to an end code.
#include "mpq/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mpq {

// Decodes a DCL implode stream (its two header bytes first) into `out`, stopping at the stream's
// end code or when `out` is full; gives the bytes written. Never reads past `in` nor writes past
// `out`; work bounded by the sizes of both. Fails on a bad header or a stream that runs out.
Result<std::size_t> Explode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

struct MatchTables;

// Implode's coder. Its match tables outlive each call, since clearing them for every 4 KB sector
// would cost more than coding the sector: a writer keeps one coder for the units it writes.
class Imploder {
  public:
    Imploder();
    ~Imploder();
    Imploder(Imploder&&) noexcept;
    Imploder& operator=(Imploder&&) noexcept;

    // A DCL implode stream of `data` (binary literals; dictionary size chosen by the data's size
    // as StormLib's SCompImplode chooses it: 1024 under 0x600 bytes, 2048 under 0xC00, else
    // 4096).
    std::vector<std::uint8_t> Implode(std::span<const std::uint8_t> data);

  private:
    std::unique_ptr<MatchTables> tables_; // made at the first call
};

// One stream, by a coder of its own.
std::vector<std::uint8_t> Implode(std::span<const std::uint8_t> data);

} // namespace mpq
