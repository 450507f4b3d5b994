#pragma once
// Stretches of the archive file as sorted, non-overlapping [offset, offset + length) ranges.
#include <cstdint>
#include <optional>
#include <vector>

namespace mpq {

struct Region {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t End() const { return offset + length; }
    bool operator==(const Region&) const = default;
};

class RegionSet {
  public:
    RegionSet() = default;
    // The ranges in any order, overlapping or not: sorted and joined at once.
    explicit RegionSet(std::vector<Region> ranges);
    // Joins touching or overlapping ranges.
    void Add(Region region);
    void Add(const RegionSet& other);
    // Takes the range out wherever it overlaps.
    void Remove(Region region);
    void Remove(const RegionSet& other);
    // The first range long enough, cut to `length` and taken out of the set.
    std::optional<std::uint64_t> Take(std::uint64_t length);
    // The same, starting at `lowest` or later.
    std::optional<std::uint64_t> Take(std::uint64_t length, std::uint64_t lowest);
    // Everything at or after `position`, taken out.
    void RemoveFrom(std::uint64_t position);

    std::uint64_t Total() const;
    // How much of the set lies before `position`.
    std::uint64_t TotalBefore(std::uint64_t position) const;
    bool Empty() const { return regions_.empty(); }
    bool Contains(std::uint64_t position) const;
    const std::vector<Region>& Ranges() const { return regions_; }

  private:
    std::vector<Region> regions_;
};

} // namespace mpq
