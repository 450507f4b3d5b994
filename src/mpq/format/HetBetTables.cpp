/*
 * Turns the header's HET and BET positions into file stretches. HetBetTableRegions asks
 * TableRegion about the HET position, then the BET one, and keeps the answers that hold a region.
 * A zero position, a short read or a wrong signature gives no region rather than an error.
 */
#include "mpq/format/HetBetTables.h"

#include "mpq/base/Bytes.h"
#include "mpq/format/Header.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace mpq {

namespace {

constexpr std::uint32_t kHetSignature = 0x1A544548; // "HET\x1A"
constexpr std::uint32_t kBetSignature = 0x1A544542; // "BET\x1A"
// Signature, version and the length of the data after these 12 bytes.
constexpr std::uint64_t kOwnHeaderSize = 12;

std::optional<Region> TableRegion(const ByteSource& source, const ArchiveLayout& layout,
                                  std::uint64_t offset, std::uint32_t signature,
                                  std::uint64_t storedBytes) {
    if (offset == 0) {
        return std::nullopt;
    }
    const std::uint64_t position = FilePosition(layout, offset);
    std::uint8_t head[kOwnHeaderSize];
    if (source.Available(position, kOwnHeaderSize) != kOwnHeaderSize ||
        !source.Read(position, head, kOwnHeaderSize) || Load32(head) != signature) {
        return std::nullopt;
    }
    // A stored size already counts the 12 bytes in front; the table's own length field doesn't, so
    // a field of 100 gives 112.
    std::uint64_t length = storedBytes != 0 ? storedBytes : kOwnHeaderSize + Load32(head + 8);
    const ExtendedHeader& extended = layout.extended;
    // The tables may lie in any order, so the nearest later position is the limit: 500 bytes at
    // 1000 with another table at 1200 become 200.
    for (const std::uint64_t next :
         {layout.hashTableOffset, layout.blockTableOffset, extended.hiBlockTableOffset,
          extended.hetTableOffset, extended.betTableOffset}) {
        if (next > offset) {
            length = std::min(length, next - offset);
        }
    }
    return Region{position, source.Available(position, length)};
}

} // namespace

std::vector<Region> HetBetTableRegions(const ByteSource& source, const ArchiveLayout& layout) {
    if (layout.formatVersion < 2) {
        return {};
    }
    const ExtendedHeader& extended = layout.extended;
    // The version field counts from 0, so 3 is format 4.
    const bool sized = layout.formatVersion >= 3;
    std::vector<Region> regions;
    for (const auto& table : {TableRegion(source, layout, extended.hetTableOffset, kHetSignature,
                                          sized ? extended.hetTableBytes : 0),
                              TableRegion(source, layout, extended.betTableOffset, kBetSignature,
                                          sized ? extended.betTableBytes : 0)}) {
        if (table) {
            regions.push_back(*table);
        }
    }
    return regions;
}

} // namespace mpq
