/*
 * Reads a whole INI file into sections and keys in file order, then answers look-ups by linear
 * search. Duplicates are all kept, and the look-ups return the first match. The pointers they
 * return point into the caller's data and last only as long as it stays unchanged.
 */
#include "platform/profile/IniFile.h"

#include "platform/wine/BoundedFile.h"
#include "platform/wine/IgnoreCase.h"

#include <string_view>

namespace profile {

namespace {

// The carriage return is included so that lines ending in CR LF lose it when trimmed.
constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string_view WithoutQuotes(std::string_view value) {
    // Needs two characters, so a lone quote stays as it is; only one matching pair is taken off.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::vector<IniSection> Parse(std::string_view text) {
    std::vector<IniSection> sections;
    // Keys before the first section belong to a nameless one, which no name finds.
    IniSection* current = nullptr;
    // Collects the early keys and is dropped on return.
    IniSection unnamed;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = Trim(text.substr(position, end - position));
        position = end + 1;
        // A semicolon starts a comment only at the front of a line; later in a line it stays part
        // of the name or value.
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // The last bracket closes the name, so "[a]b]" gives "a]b", and text after it is
            // ignored. A line with no closing bracket is read as a key.
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                sections.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
                // Set anew after each push_back, since growing the vector may move the sections
                // and leave the old pointer dangling.
                current = &sections.back();
                continue;
            }
        }
        IniKey key;
        // The first "=" divides the line: "a=b=c" gives "a" the value "b=c". "a=" gives an empty
        // value, whereas "a" alone gives none.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            key.name = std::string(line);
        } else {
            key.name = std::string(Trim(line.substr(0, equals)));
            // Trimming comes before unquoting, so blanks inside the quotes are kept.
            key.value = std::string(WithoutQuotes(Trim(line.substr(equals + 1))));
        }
        (current ? current : &unnamed)->keys.push_back(std::move(key));
    }
    return sections;
}

} // namespace

std::optional<std::vector<IniSection>> ReadIniFile(const char* path) {
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    const std::optional<std::string> text = wine::ReadBoundedFile(path, kMaxIniBytes);
    if (!text) {
        return std::nullopt;
    }
    std::string_view contents = *text;
    // A UTF-8 byte order mark would otherwise stick to the first line and keep a "[" there from
    // being recognised.
    if (contents.substr(0, 3) == "\xEF\xBB\xBF") {
        contents.remove_prefix(3);
    }
    return Parse(contents);
}

const IniSection* FindSection(const std::vector<IniSection>& sections, const std::string& name) {
    const std::string_view wanted = Trim(name);
    for (const IniSection& section : sections) {
        if (wine::SameIgnoringCase(section.name, wanted)) {
            return &section;
        }
    }
    return nullptr;
}

const IniKey* FindKey(const IniSection& section, const std::string& name) {
    const std::string_view wanted = Trim(name);
    for (const IniKey& key : section.keys) {
        if (wine::SameIgnoringCase(key.name, wanted)) {
            return &key;
        }
    }
    return nullptr;
}

} // namespace profile
