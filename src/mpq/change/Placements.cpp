/*
 * Finds room for a change's new bytes, trying the free stretches first and falling back on the end
 * of the file. Take removes a free stretch at once but leaves the end where it is; only Used, told
 * what was written, moves it. So a Take at the end needs its Used before the next one, or both get
 * the same offset. Reserve joins the two steps.
 */
#include "mpq/change/Placements.h"

#include <algorithm>
#include <optional>

namespace mpq {

namespace {
constexpr std::uint64_t kFormatReach = std::uint64_t(1) << 32;
}

Placements::Placements(std::uint64_t archiveStart, std::uint64_t fileSize, RegionSet free)
    : archiveStart_(archiveStart), baseSize_(fileSize), end_(fileSize), free_(std::move(free)) {}

Result<Placement> Placements::Take(std::uint64_t length, bool atEnd, std::uint64_t lowest) {
    Placement placement;
    std::optional<std::uint64_t> offset;
    if (!atEnd) {
        offset = free_.Take(length, lowest);
    }
    if (offset) {
        placement = Placement{*offset, length, true, 0};
    } else {
        placement = Placement{end_, 0, false, 0};
    }
    const std::uint64_t reach = archiveStart_ + kFormatReach;
    // Offsets must fit in 32 bits from the archive's start: with the archive at 512, 4294967807 is
    // the last start allowed. A free stretch must fit whole, while at the end only the start is
    // tested and the limit carries the rest.
    if (placement.offset < archiveStart_ || placement.offset >= reach ||
        (placement.fromFree && placement.offset + length > reach)) {
        if (placement.fromFree) {
            free_.Add(Region{placement.offset, length});
        }
        return Fail("archive too large for the format");
    }
    if (!placement.fromFree) {
        placement.limit = reach - placement.offset;
    }
    placement.archiveOffset = static_cast<std::uint32_t>(placement.offset - archiveStart_);
    return placement;
}

Result<Placement> Placements::Reserve(std::uint64_t length, bool atEnd, std::uint64_t lowest) {
    auto placement = Take(length, atEnd, lowest);
    if (!placement) {
        return placement;
    }
    // At the end of the file the room runs up to the format's reach, which may be shorter.
    if (length > placement->limit) {
        // Nothing needs undoing here: a free stretch's limit equals its length, so only an end
        // placement gets this far, and the end has not moved.
        return Fail("archive too large for the format");
    }
    Used(*placement, length);
    return placement;
}

// With 100 bytes taken at 1000 and 60 written, 1000 to 1060 counts as reused and the 40 bytes from
// 1060 are free again. More than the limit must never be reported, as the subtraction would wrap.
void Placements::Used(const Placement& placement, std::uint64_t written) {
    wrote_ = wrote_ || written > 0;
    if (placement.fromFree) {
        reused_.Add(Region{placement.offset, written});
        // What the bytes did not need is still zero: it stays free.
        free_.Add(Region{placement.offset + written, placement.limit - written});
    } else {
        end_ = std::max(end_, placement.offset + written);
    }
}

void Placements::Claim(Region region) {
    free_.Remove(region);
    reused_.Add(region);
    wrote_ = true;
}

std::uint64_t Placements::Append(std::uint64_t length) {
    const std::uint64_t start = end_;
    end_ += length;
    wrote_ = wrote_ || length > 0;
    return start;
}

} // namespace mpq
