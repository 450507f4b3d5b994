#include "mpq/format/ListFile.h"

#include "mpq/format/Crypt.h"

#include <algorithm>
#include <array>
#include <utility>

namespace mpq {

namespace {

// By table: every byte of every listed name is folded once to find repeats.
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

bool IsSeparator(std::uint8_t byte) {
    return byte == '\r' || byte == '\n' || byte == ';' || byte == 0;
}

// At most this many names are sized ahead: a list of one name repeated millions of times must
// not reserve room for millions.
constexpr std::size_t kLargestExpected = std::size_t{1} << 17;

// The names a text holds at most: its runs of bytes between separators.
std::size_t CountRuns(std::span<const std::uint8_t> text) {
    std::size_t runs = 0;
    bool inName = false;
    for (std::uint8_t byte : text) {
        const bool separator = IsSeparator(byte);
        runs += !separator && !inName;
        inName = !separator;
    }
    return runs;
}

} // namespace

void ListFileParser::Expect(std::size_t names) {
    names = std::min(names, kLargestExpected);
    names_.reserve(names);
    std::size_t slots = 64;
    while (slots < (names + 1) * 2) {
        slots *= 2;
    }
    if (slots > seen_.size()) {
        SizeSeen(slots);
    }
}

void ListFileParser::Feed(std::span<const std::uint8_t> text) {
    // A name at a time, not a byte at a time: the list of a large map is read on every change.
    const std::uint8_t* at = text.data();
    const std::uint8_t* const end = at + text.size();
    while (at != end) {
        const std::uint8_t* name = at;
        while (at != end && !IsSeparator(*at)) {
            ++at;
        }
        current_.append(reinterpret_cast<const char*>(name), static_cast<std::size_t>(at - name));
        if (at == end) {
            return;
        }
        Take();
        ++at;
    }
}

std::vector<std::string> ListFileParser::Finish() {
    Take();
    seen_.clear();
    return std::move(names_);
}

void ListFileParser::Grow() {
    SizeSeen(std::max<std::size_t>(64, seen_.size() * 2));
}

void ListFileParser::SizeSeen(std::size_t slots) {
    std::vector<Seen> grown(slots);
    const std::size_t mask = grown.size() - 1;
    for (const Seen& seen : seen_) {
        if (seen.name != 0) {
            std::size_t at = seen.key & mask;
            while (grown[at].name != 0) {
                at = (at + 1) & mask;
            }
            grown[at] = seen;
        }
    }
    seen_ = std::move(grown);
}

void ListFileParser::Take() {
    if (current_.empty()) {
        return;
    }
    std::uint64_t key = 0xCBF29CE484222325; // FNV-1a over the folded bytes
    for (char c : current_) {
        key = (key ^ static_cast<std::uint8_t>(Folded(c))) * 0x100000001B3;
    }
    if ((names_.size() + 1) * 2 > seen_.size()) {
        Grow();
    }
    const std::size_t mask = seen_.size() - 1;
    std::size_t at = key & mask;
    for (; seen_[at].name != 0; at = (at + 1) & mask) {
        if (seen_[at].key == static_cast<std::uint32_t>(key) &&
            SameArchivedName(names_[seen_[at].name - 1], current_)) {
            current_.clear();
            return;
        }
    }
    names_.push_back(std::move(current_));
    seen_[at] = Seen{static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(names_.size())};
    current_.clear();
}

std::vector<std::string> ParseListFile(std::span<const std::uint8_t> text) {
    ListFileParser parser;
    parser.Expect(CountRuns(text));
    parser.Feed(text);
    return parser.Finish();
}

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

} // namespace mpq
