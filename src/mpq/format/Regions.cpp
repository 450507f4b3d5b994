#include "mpq/format/Regions.h"

#include <algorithm>

namespace mpq {

void RegionSet::Add(Region region) {
    if (region.length == 0) {
        return;
    }
    auto at =
        std::lower_bound(regions_.begin(), regions_.end(), region.offset,
                         [](const Region& r, std::uint64_t offset) { return r.End() < offset; });
    // `at` is the first range that ends at or after the new one's start: merge from there.
    std::uint64_t start = region.offset;
    std::uint64_t end = region.End();
    auto last = at;
    while (last != regions_.end() && last->offset <= end) {
        start = std::min(start, last->offset);
        end = std::max(end, last->End());
        ++last;
    }
    at = regions_.erase(at, last);
    regions_.insert(at, Region{start, end - start});
}

void RegionSet::Add(const RegionSet& other) {
    for (const Region& region : other.regions_) {
        Add(region);
    }
}

void RegionSet::Remove(Region region) {
    if (region.length == 0) {
        return;
    }
    std::vector<Region> kept;
    kept.reserve(regions_.size() + 1);
    for (const Region& r : regions_) {
        if (r.End() <= region.offset || r.offset >= region.End()) {
            kept.push_back(r);
            continue;
        }
        if (r.offset < region.offset) {
            kept.push_back(Region{r.offset, region.offset - r.offset});
        }
        if (r.End() > region.End()) {
            kept.push_back(Region{region.End(), r.End() - region.End()});
        }
    }
    regions_ = std::move(kept);
}

void RegionSet::Remove(const RegionSet& other) {
    for (const Region& region : other.regions_) {
        Remove(region);
    }
}

std::optional<std::uint64_t> RegionSet::Take(std::uint64_t length) {
    return Take(length, 0);
}

std::optional<std::uint64_t> RegionSet::Take(std::uint64_t length, std::uint64_t lowest) {
    if (length == 0) {
        return std::nullopt;
    }
    for (const Region& region : regions_) {
        const std::uint64_t start = std::max(region.offset, lowest);
        if (start < region.End() && region.End() - start >= length) {
            Remove(Region{start, length});
            return start;
        }
    }
    return std::nullopt;
}

void RegionSet::RemoveFrom(std::uint64_t position) {
    Remove(Region{position, UINT64_MAX - position});
}

std::uint64_t RegionSet::Total() const {
    std::uint64_t total = 0;
    for (const Region& r : regions_) {
        total += r.length;
    }
    return total;
}

std::uint64_t RegionSet::TotalBefore(std::uint64_t position) const {
    std::uint64_t total = 0;
    for (const Region& r : regions_) {
        if (r.offset >= position) {
            break;
        }
        total += std::min(r.End(), position) - r.offset;
    }
    return total;
}

bool RegionSet::Contains(std::uint64_t position) const {
    auto at = std::upper_bound(regions_.begin(), regions_.end(), position,
                               [](std::uint64_t p, const Region& r) { return p < r.offset; });
    return at != regions_.begin() && std::prev(at)->End() > position;
}

} // namespace mpq
