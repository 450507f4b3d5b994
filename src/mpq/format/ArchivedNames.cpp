/*
 * Keeps names in a vector in order of arrival and finds them through an open-addressed table with
 * linear probing, whose slots refer to places in that vector. Erasing leaves an empty string and a
 * marked slot, so the other names' indices stay valid until Rebuild compacts both. Hashing and
 * comparing fold bytes through the same table; if they differed, equal names could start from
 * different slots and be held twice.
 */
#include "mpq/format/ArchivedNames.h"

#include "mpq/format/Crypt.h"

#include <algorithm>
#include <array>
#include <utility>

namespace mpq {

namespace {

// By table: every byte of every listed name is folded to find repeats.
constexpr std::array<char, 0x100> MakeFoldedBytes() {
    std::array<char, 0x100> folded{};
    for (int byte = 0; byte < 0x100; ++byte) {
        folded[static_cast<std::size_t>(byte)] = FoldedNameChar(static_cast<char>(byte));
    }
    return folded;
}

constexpr std::array<char, 0x100> kFoldedBytes = MakeFoldedBytes();

char Folded(char c) {
    return kFoldedBytes[static_cast<std::uint8_t>(c)];
}

constexpr std::size_t kFewestSlots = 64;

} // namespace

bool SameArchivedName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Folded(a[i]) != Folded(b[i])) {
            return false;
        }
    }
    return true;
}

std::uint64_t FoldedNameHash(std::string_view name) {
    std::uint64_t hash = 0xCBF29CE484222325; // FNV-1a over the folded bytes
    for (char c : name) {
        hash = (hash ^ static_cast<std::uint8_t>(Folded(c))) * 0x100000001B3;
    }
    return hash;
}

void ArchivedNames::Reserve(std::size_t names) {
    names_.reserve(names);
    std::size_t slots = kFewestSlots;
    // Matches the half-full limit in Insert: 100 names need 202 slots, so 256, and adding them to
    // an empty set then rebuilds nothing.
    while (slots < (names + 1) * 2) {
        slots *= 2;
    }
    if (slots > slots_.size()) {
        Rebuild(slots);
    }
}

// Needs a table with at least one free slot, or the probe would not end. Insert keeps the table at
// most half used, and Erase and Contains return early when no name is held.
std::size_t ArchivedNames::Find(std::string_view name, std::uint64_t hash, bool& found) const {
    const std::size_t mask = slots_.size() - 1;
    const auto key = static_cast<std::uint32_t>(hash);
    std::size_t reuse = slots_.size();
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.name == kFree) {
            found = false;
            return reuse != slots_.size() ? reuse : at;
        }
        if (slot.name == kErased) {
            // An erased slot does not end the probe, since the name may lie beyond it. Any erased
            // slot passed on the way can take the new name.
            reuse = std::min(reuse, at);
        } else if (slot.key == key && SameArchivedName(names_[slot.name - 1], name)) {
            found = true;
            return at;
        }
    }
}

bool ArchivedNames::Insert(std::string&& name) {
    // An empty string in names_ marks an erased place, so it cannot be a name.
    if (name.empty()) {
        return false;
    }
    // Erased slots count as used here because they lengthen probes too. With 64 slots and 32 used,
    // 10 names give 44 and the size stays; 16 names give 68 and it doubles to 128.
    if ((used_ + 1) * 2 > slots_.size()) {
        // Twice as large when the names fill it; as large again when erased slots do.
        Rebuild(std::max(kFewestSlots,
                         (count_ + 1) * 4 > slots_.size() ? slots_.size() * 2 : slots_.size()));
    }
    const std::uint64_t hash = FoldedNameHash(name);
    bool found = false;
    const std::size_t at = Find(name, hash, found);
    if (found) {
        return false;
    }
    // A reused erased slot is already counted in used_.
    used_ += slots_[at].name == kFree;
    names_.push_back(std::move(name));
    slots_[at] = Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(names_.size())};
    ++count_;
    return true;
}

bool ArchivedNames::Insert(std::string_view name) {
    // Looked up first so that a repeated name costs no string allocation.
    if (Contains(name)) {
        return false;
    }
    return Insert(std::string(name));
}

bool ArchivedNames::Erase(std::string_view name) {
    if (count_ == 0) {
        return false;
    }
    bool found = false;
    const std::size_t at = Find(name, FoldedNameHash(name), found);
    if (!found) {
        return false;
    }
    // Swapping with a temporary frees the name's buffer, which clear() could keep.
    std::string().swap(names_[slots_[at].name - 1]);
    // Marked erased rather than free, or names placed further along the same probe would no longer
    // be found.
    slots_[at].name = kErased;
    --count_;
    // The emptied places of names go once they outnumber the names.
    if (names_.size() > kFewestSlots && count_ * 2 < names_.size()) {
        Rebuild(slots_.size());
    }
    return true;
}

bool ArchivedNames::Contains(std::string_view name) const {
    if (count_ == 0) {
        return false;
    }
    bool found = false;
    Find(name, FoldedNameHash(name), found);
    return found;
}

std::vector<std::string> ArchivedNames::Take() {
    std::erase_if(names_, [](const std::string& name) { return name.empty(); });
    std::vector<std::string> names = std::move(names_);
    *this = ArchivedNames{};
    return names;
}

// The table again at `slots` slots, without erased slots or the erased names' places.
void ArchivedNames::Rebuild(std::size_t slots) {
    if (count_ != names_.size()) {
        std::erase_if(names_, [](const std::string& name) { return name.empty(); });
    }
    // Compacting shifts the indices, so each slot is written anew. The names are known to differ,
    // so the first free slot will do without comparing.
    slots_.assign(slots, Slot{});
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::uint64_t hash = FoldedNameHash(names_[i]);
        std::size_t at = hash & mask;
        while (slots_[at].name != kFree) {
            at = (at + 1) & mask;
        }
        slots_[at] = Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(i + 1)};
    }
    used_ = names_.size();
}

} // namespace mpq
