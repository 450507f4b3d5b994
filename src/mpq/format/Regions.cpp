/*
 * Keeps a set of file stretches as one vector, sorted by offset, with no empty, overlapping or
 * touching ranges. The binary searches and the early exits rely on that form, so whatever changes
 * the vector must restore it. Single ranges are spliced in or cut out in place, while whole sets
 * are combined in a new vector. Taking space is a search followed by a removal.
 */
#include "mpq/format/Regions.h"

#include <algorithm>
#include <iterator>

namespace mpq {

RegionSet::RegionSet(std::vector<Region> ranges) {
    // An empty range would otherwise stay in the vector as an entry that covers nothing.
    std::erase_if(ranges, [](const Region& r) { return r.length == 0; });
    std::sort(ranges.begin(), ranges.end(),
              [](const Region& a, const Region& b) { return a.offset < b.offset; });
    for (const Region& region : ranges) {
        if (!regions_.empty() && region.offset <= regions_.back().End()) {
            Region& last = regions_.back();
            // The maximum matters when the new range lies inside the last one: 10 to 20 after 0 to
            // 100 must not shorten it.
            last.length = std::max(last.End(), region.End()) - last.offset;
        } else {
            regions_.push_back(region);
        }
    }
}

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
    // Each range that starts by the growing end is absorbed. With 0 to 10 and 20 to 30 in the set,
    // adding 10 to 20 touches both and leaves 0 to 30.
    while (last != regions_.end() && last->offset <= end) {
        start = std::min(start, last->offset);
        end = std::max(end, last->End());
        ++last;
    }
    // When nothing was absorbed this erases nothing, and `at` is still the place that keeps the
    // order.
    at = regions_.erase(at, last);
    regions_.insert(at, Region{start, end - start});
}

// The set operations walk both sets once: a change of many files frees and keeps thousands of
// stretches, and a range at a time would cost the product of the two counts.
void RegionSet::Add(const RegionSet& other) {
    if (other.regions_.empty()) {
        return;
    }
    std::vector<Region> merged;
    merged.reserve(regions_.size() + other.regions_.size());
    std::merge(regions_.begin(), regions_.end(), other.regions_.begin(), other.regions_.end(),
               std::back_inserter(merged),
               [](const Region& a, const Region& b) { return a.offset < b.offset; });
    *this = RegionSet(std::move(merged));
}

void RegionSet::Remove(Region region) {
    if (region.length == 0) {
        return;
    }
    // The first range that ends after the cut's start; one that only touches it is left alone.
    auto first =
        std::upper_bound(regions_.begin(), regions_.end(), region.offset,
                         [](std::uint64_t offset, const Region& r) { return offset < r.End(); });
    auto last = first;
    // Two are enough: only the first range met can begin before the cut, and only the last can end
    // after it. Taking 40 to 60 out of 0 to 100 leaves 0 to 40 and 60 to 100.
    Region ends[2];
    std::size_t kept = 0; // the pieces left on either side
    while (last != regions_.end() && last->offset < region.End()) {
        if (last->offset < region.offset) {
            ends[kept++] = Region{last->offset, region.offset - last->offset};
        }
        if (last->End() > region.End()) {
            ends[kept++] = Region{region.End(), last->End() - region.End()};
        }
        ++last;
    }
    if (first == last) {
        return;
    }
    first = regions_.erase(first, last);
    regions_.insert(first, ends, ends + kept);
}

void RegionSet::Remove(const RegionSet& other) {
    if (other.regions_.empty() || regions_.empty()) {
        return;
    }
    std::vector<Region> kept;
    // Each cut can split at most one piece in two, so the two counts together bound the result.
    kept.reserve(regions_.size() + other.regions_.size());
    auto cut = other.regions_.begin();
    const auto cutsEnd = other.regions_.end();
    for (const Region& region : regions_) {
        // Passes only cuts that end before this range. One may reach into the next range too, so
        // the inner loop walks a copy: the cut 5 to 25 turns 0 to 10 and 20 to 30 into 0 to 5 and
        // 25 to 30.
        while (cut != cutsEnd && cut->End() <= region.offset) {
            ++cut;
        }
        std::uint64_t start = region.offset;
        for (auto at = cut; start < region.End(); ++at) {
            if (at == cutsEnd || at->offset >= region.End()) {
                kept.push_back(Region{start, region.End() - start});
                break;
            }
            if (at->offset > start) {
                kept.push_back(Region{start, at->offset - start});
            }
            start = std::max(start, at->End());
        }
    }
    regions_ = std::move(kept);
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
        // The first test keeps the unsigned subtraction from wrapping when `lowest` is past the
        // range. For 100 to 150, `lowest` 120 and length 30, the result is 120 and 100 to 120
        // stays.
        if (start < region.End() && region.End() - start >= length) {
            // This changes the vector being walked, so the loop must not go on after it.
            Remove(Region{start, length});
            return start;
        }
    }
    return std::nullopt;
}

void RegionSet::RemoveFrom(std::uint64_t position) {
    // The longest length whose end doesn't wrap around.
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
    // Only the last range that starts at or before the position can hold it; its end is exclusive.
    auto at = std::upper_bound(regions_.begin(), regions_.end(), position,
                               [](std::uint64_t p, const Region& r) { return p < r.offset; });
    return at != regions_.begin() && std::prev(at)->End() > position;
}

} // namespace mpq
