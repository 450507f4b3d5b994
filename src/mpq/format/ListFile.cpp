#include "mpq/format/ListFile.h"

#include "mpq/format/Crypt.h"

#include <algorithm>
#include <utility>

namespace mpq {

namespace {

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
    names_.Reserve(std::min(names, kLargestExpected));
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
    return FinishNames().Take();
}

ArchivedNames ListFileParser::FinishNames() {
    Take();
    return std::move(names_);
}

void ListFileParser::Take() {
    if (!current_.empty()) {
        names_.Insert(std::move(current_)); // a repeat is left in current_
    }
    current_.clear();
}

std::vector<std::string> ParseListFile(std::span<const std::uint8_t> text) {
    return ParseListNames(text).Take();
}

ArchivedNames ParseListNames(std::span<const std::uint8_t> text) {
    ListFileParser parser;
    parser.Expect(CountRuns(text));
    parser.Feed(text);
    return parser.FinishNames();
}

const std::array<std::string, 3>& InternalNameStrings() {
    static const std::array<std::string, 3> names = {std::string(kInternalNames[0]),
                                                     std::string(kInternalNames[1]),
                                                     std::string(kInternalNames[2])};
    return names;
}

} // namespace mpq
