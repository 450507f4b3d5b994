#pragma once
// Archived names as the archive tells them apart: letters without case, "/" as "\".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mpq {

// Whether two archived names are the same for the archive (case and "/" against "\" aside).
bool SameArchivedName(std::string_view a, std::string_view b);

// A hash of the name's spelling as the archive compares names: names the archive calls the same
// hash alike.
std::uint64_t FoldedNameHash(std::string_view name);

// A set of archived names, each held once in the spelling that came first, in the order they
// came. Finding, adding and removing a name costs one probe of a table keyed by the folded
// hash, whatever the number of names: a batch of changes to a large map edits its names one by
// one. No folded copy of a name is kept, and no allocation is made per name beyond its own.
class ArchivedNames {
  public:
    // Sized ahead for this many names.
    void Reserve(std::size_t names);
    // Takes the name unless one the archive calls the same is held; a name not taken is left as
    // it was. Whether it was taken.
    bool Insert(std::string&& name);
    bool Insert(std::string_view name);
    // Whether a name the archive calls the same was held (it is gone now).
    bool Erase(std::string_view name);
    bool Contains(std::string_view name) const;
    std::size_t Size() const { return count_; }

    // Each name held, in the order they came.
    template <typename Visit> void ForEach(Visit&& visit) const {
        for (const std::string& name : names_) {
            if (!name.empty()) {
                visit(name);
            }
        }
    }
    // The names held, in their order; the set is left empty.
    std::vector<std::string> Take();

  private:
    struct Slot {
        std::uint32_t key = 0;  // the folded hash's low bits
        std::uint32_t name = 0; // index into names_ plus one; kFree or kErased when none
    };
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kErased = 0xFFFFFFFF;

    // The slot holding the name, or the one a new name of this hash goes to.
    std::size_t Find(std::string_view name, std::uint64_t hash, bool& found) const;
    void Rebuild(std::size_t slots);

    std::vector<std::string> names_; // an erased name leaves an empty string
    std::vector<Slot> slots_;        // a power of two in size
    std::size_t count_ = 0;
    std::size_t used_ = 0; // slots not free: names and erased ones
};

} // namespace mpq
