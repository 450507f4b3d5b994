#include "platform/mpq/ListFile.h"

namespace mpq {

namespace {

char Folded(char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c == '/')
        return '\\';
    return c;
}

} // namespace

std::vector<std::string> ParseListFile(std::span<const std::uint8_t> text) {
    std::vector<std::string> names;
    std::string current;
    for (std::uint8_t byte : text) {
        if (byte == '\r' || byte == '\n' || byte == ';' || byte == 0) {
            if (!current.empty())
                names.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(byte));
        }
    }
    if (!current.empty())
        names.push_back(std::move(current));
    return names;
}

std::vector<std::uint8_t> EncodeListFile(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> text;
    for (const auto& name : names) {
        text.insert(text.end(), name.begin(), name.end());
        text.push_back('\r');
        text.push_back('\n');
    }
    return text;
}

bool SameArchivedName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Folded(a[i]) != Folded(b[i]))
            return false;
    }
    return true;
}

} // namespace mpq
