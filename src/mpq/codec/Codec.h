#pragma once
// One stored unit (a sector or a single-unit file) to its data and back. Huffman, PKWARE implode
// and ADPCM are our own bounded codecs; bzip2 and zlib are their own libraries', under bounds on
// output and work.
#include "mpq/codec/Pkware.h"
#include "mpq/base/Result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mpq {

constexpr std::uint8_t kMaskHuffman = 0x01;
constexpr std::uint8_t kMaskZlib = 0x02;
constexpr std::uint8_t kMaskPkware = 0x08;
constexpr std::uint8_t kMaskBzip2 = 0x10;
constexpr std::uint8_t kMaskAdpcmMono = 0x40;
constexpr std::uint8_t kMaskAdpcmStereo = 0x80;
constexpr std::uint8_t kMaskAudio = kMaskAdpcmMono | kMaskAdpcmStereo;

enum class Packing { Compressed, Imploded, Plain };

// Fills `out` (exactly the unit's data length) from the stored bytes: a unit stored as long as
// its data is raw; any other length, longer ones included, is decoded by the file's packing,
// the methods of a mask one after the other. A bzip2 or zlib stream must end at exactly the
// unit's size with no bytes after it; bzip2 chained with other methods is refused, and so are
// mask bits that name no method of the format.
Status DecodeUnit(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out,
                  Packing packing);

// The writer's coders for the units of a file, which keep their state from unit to unit.
class UnitCoder {
  public:
    // The stored form of a unit: the mask byte and the compressed data, or the data itself when
    // compression does not make it smaller. `audioQuality` matters for the ADPCM masks only
    // (0 best). bzip2 is used alone or not at all: with other methods, it is left out.
    std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, std::uint8_t mask,
                                       int audioQuality);
    // PKWARE implode without a mask byte, or the data itself when that is not smaller.
    std::vector<std::uint8_t> Implode(std::span<const std::uint8_t> data);

  private:
    Imploder imploder_;
};

// One unit, by coders of its own.
std::vector<std::uint8_t> CompressUnit(std::span<const std::uint8_t> data, std::uint8_t mask,
                                       int audioQuality);

} // namespace mpq
