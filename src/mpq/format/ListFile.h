#pragma once
// The text of "(listfile)": one archived name a line.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mpq {

inline constexpr const char* kListFileName = "(listfile)";
inline constexpr const char* kAttributesName = "(attributes)";
inline constexpr const char* kSignatureName = "(signature)";
// The files the engine keeps beside the archived ones, in this order.
inline constexpr std::array<std::string_view, 3> kInternalNames = {kListFileName, kAttributesName,
                                                                   kSignatureName};

// The names of the list, split at CR, LF and ';', in their order; empty ones are left out, and
// so are repeats of a name (as the archive compares names).
std::vector<std::string> ParseListFile(std::span<const std::uint8_t> text);

// The same, fed piece by piece as the list is read. A list of one name repeated compresses to
// almost nothing (a few kilobytes can hold millions of lines), so neither its text nor its
// repeats are kept: the names cost what distinct names cost.
class ListFileParser {
  public:
    // Sized ahead for about this many names (capped), so a large list is not copied as it grows.
    void Expect(std::size_t names);
    void Feed(std::span<const std::uint8_t> text);
    std::vector<std::string> Finish();

  private:
    void Take();
    std::vector<std::string> names_;
    void Grow();
    // The names kept, by a hash of their spelling folded as the archive compares names, in an
    // open-addressed table: no folded copy of a name and no allocation per name.
    struct Seen {
        std::uint32_t key = 0;
        std::uint32_t name = 0; // index into names_ plus one; 0 for a free slot
    };
    void SizeSeen(std::size_t slots);
    std::vector<Seen> seen_;
    std::string current_;
};

// Whether two archived names are the same for the archive (case and "/" against "\" aside).
bool SameArchivedName(std::string_view a, std::string_view b);

} // namespace mpq
