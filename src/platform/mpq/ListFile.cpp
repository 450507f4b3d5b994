/*
 * Splits list text into names, keeping the first spelling of those that differ only in ASCII case
 * or slash direction. Feed can take the text in pieces: a name cut between two of them waits in
 * current_ until a separator or Finish.
 */
#include "platform/mpq/ListFile.h"

#include <unordered_set>

namespace mpq {

namespace {

char Folded(char c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (c == '/') {
        return '\\';
    }
    return c;
}

} // namespace

void ListFileParser::Feed(std::span<const std::uint8_t> text) {
    for (std::uint8_t byte : text) {
        if (byte == '\r' || byte == '\n' || byte == ';' || byte == 0) {
            Take();
        } else {
            current_.push_back(static_cast<char>(byte));
        }
    }
}

std::vector<std::string> ListFileParser::Finish() {
    // The last name may have no separator after it.
    Take();
    seen_.clear();
    return std::move(names_);
}

void ListFileParser::Take() {
    if (current_.empty()) {
        return;
    }
    std::string folded = current_;
    for (char& c : folded) {
        c = Folded(c);
    }
    // After "a/b.txt", "A\B.TXT" folds to the same key and is dropped.
    if (seen_.insert(std::move(folded)).second) {
        names_.push_back(current_);
    }
    current_.clear();
}

std::vector<std::string> ParseListFile(std::span<const std::uint8_t> text) {
    ListFileParser parser;
    parser.Feed(text);
    return parser.Finish();
}

bool SameArchivedName(const std::string& a, const std::string& b) {
    // Folding maps one char to one char, so names of unequal length can't match.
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
