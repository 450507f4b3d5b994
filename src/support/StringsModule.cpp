#include "support/StringsModule.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::size_t kLargestCount = std::numeric_limits<std::int16_t>::max();

// 1-based position of the first occurrence of the delimiter, 0 when there is none. An empty
// delimiter is found at position 1.
std::size_t FirstOccurrence(const Text& text, const Text& delimiter) {
    if (delimiter.empty()) {
        return 1;
    }
    const std::size_t found = text.find(delimiter);
    return found == Text::npos ? 0 : found + 1;
}

} // namespace

std::int16_t FieldCount(const Text& text, const Text& delimiter) {
    std::size_t count = 1;
    for (std::size_t p = 0; p < text.size() && count < kLargestCount; ++p) {
        // compare() takes fewer characters near the end, so a cut-off delimiter never matches.
        if (text.compare(p, delimiter.size(), delimiter) == 0) {
            ++count;
        }
    }
    return static_cast<std::int16_t>(count);
}

Text NthField(std::int16_t n, const Text& text, const Text& delimiter) {
    if (FieldCount(text, delimiter) < n || n < 1) {
        return Text();
    }
    Text remainder = text;
    for (std::int16_t step = 1; step < n; ++step) {
        const std::size_t p = FirstOccurrence(remainder, delimiter);
        // Everything after the occurrence. Self-overlapping delimiters can leave the walk without
        // an occurrence (p = 0) while the count says more fields follow: the kept length is then
        // bounded to what the remainder holds.
        const long long kept = static_cast<long long>(remainder.size()) -
                               static_cast<long long>(p) -
                               static_cast<long long>(delimiter.size()) + 1;
        const std::size_t keep = static_cast<std::size_t>(
            std::clamp<long long>(kept, 0, static_cast<long long>(remainder.size())));
        remainder = remainder.substr(remainder.size() - keep);
    }
    std::size_t p = FirstOccurrence(remainder, delimiter);
    if (p == 0) {
        p = remainder.size() + 1;
    }
    return remainder.substr(0, p - 1);
}

Text TrimText(const Text& text) {
    const std::size_t last = text.find_last_not_of(u' ');
    if (last == Text::npos) {
        return Text();
    }
    const std::size_t first = text.find_first_not_of(u' ');
    return text.substr(first, last - first + 1);
}
