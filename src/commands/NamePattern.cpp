/*
 * Decides whether a text holds wildcards and matches a whole name against a pattern, both sides
 * folded byte by byte as the archive does.
 */
#include "commands/NamePattern.h"

#include "mpq/api/Archive.h"

bool IsPattern(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// Iterative, with one way back to the last "*": linear in practice, never exponential.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || mpq::FoldedNameByte(pattern[p]) ==
                                                                   mpq::FoldedNameByte(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // The last star takes one more byte and the rest is retried: "*ab" on "aab" fails at
            // the second "a", then matches from index 1.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}
