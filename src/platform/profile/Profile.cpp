/*
 * Answers the Windows profile calls for strings and integers from an INI file. Both calls get the
 * parsed sections from ReadIniFile, find the section and then the key in it, and fall back to the
 * caller's default when that fails. The entries they find point into the parsed sections, which
 * therefore stay in scope until the result is made. Strings leave through CopyCut and lists of
 * names through CopyList; no state is kept here between calls.
 */
#include "platform/profile/Profile.h"

#include "platform/profile/IniFile.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Copies text cut to size - 1 bytes, never inside a UTF-8 character, and gives the count.
DWORD CopyCut(std::string_view text, char* buffer, DWORD size) {
    // With no room even for the NUL nothing is written, and size - 1 below cannot wrap around at
    // zero.
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::size_t count = std::min<std::size_t>(text.size(), size - 1);
    if (count < text.size()) {
        // A byte of the form 10xxxxxx at the cut continues a character begun earlier, so the cut
        // moves back to that character's first byte. With size 3, "aé" (61 C3 A9) starts at count
        // 2, sees A9, steps back to C3 and copies just "a".
        while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) {
            --count;
        }
    }
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<DWORD>(count);
}

// A list of names, each followed by a NUL and the list by one more. A list that does not fit is
// cut and still ends in two NULs, and the count is size - 2, as Windows gives it.
DWORD CopyList(const std::string& list, char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    if (list.size() + 1 <= size) {
        std::memcpy(buffer, list.data(), list.size());
        buffer[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    // The names "ab" and "cd" make 6 bytes and need 7. With size 5, "ab" and its NUL are copied,
    // two more NULs follow, and the count is 3.
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

std::string_view WithoutTrailingSpaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

int DigitValue(char c, int base) {
    // 99 lies above both bases, so a character that is no digit fails the same test as a digit too
    // large for the base: 'a' is 10 in base 16 but -1 in base 10.
    int value = 99;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

} // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText,
                               char* buffer, DWORD size, const char* fileName) {
    const auto sections = profile::ReadIniFile(fileName);
    if (section == nullptr || key == nullptr) {
        std::string list;
        if (sections && section == nullptr) {
            for (const profile::IniSection& each : *sections) {
                list += each.name + '\0';
            }
        } else if (sections) {
            if (const profile::IniSection* found = profile::FindSection(*sections, section)) {
                for (const profile::IniKey& each : found->keys) {
                    list += each.name + '\0';
                }
            }
        }
        return CopyList(list, buffer, size);
    }
    if (sections) {
        if (const profile::IniSection* found = profile::FindSection(*sections, section)) {
            // A key without a value falls through to the default, while a value that is present
            // but empty is returned as empty text.
            if (const profile::IniKey* entry = profile::FindKey(*found, key);
                entry && entry->value) {
                return CopyCut(*entry->value, buffer, size);
            }
        }
    }
    return CopyCut(WithoutTrailingSpaces(defaultText ? defaultText : ""), buffer, size);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, INT defaultValue,
                           const char* fileName) {
    const auto sections = profile::ReadIniFile(fileName);
    if (!sections || section == nullptr || key == nullptr) {
        return static_cast<UINT>(defaultValue);
    }
    const profile::IniSection* found = profile::FindSection(*sections, section);
    const profile::IniKey* entry = found ? profile::FindKey(*found, key) : nullptr;
    if (entry == nullptr || !entry->value || entry->value->empty()) {
        return static_cast<UINT>(defaultValue);
    }
    std::string_view text = *entry->value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The prefix counts only with a hexadecimal digit behind it: "0x1F" gives 31, but "0xg" stays
    // decimal and gives 0, stopping at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        DigitValue(text[2], 16) >= 0) {
        base = 16;
        text.remove_prefix(2);
    }
    // Like the system's conversion, the value wraps around at 32 bits.
    UINT value = 0;
    for (char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0) {
            break;
        }
        value = value * static_cast<UINT>(base) + static_cast<UINT>(digit);
    }
    // Negating as unsigned keeps the bits of the signed number: "-5" gives 4294967291, which is -5
    // when read as INT.
    return negative ? 0u - value : value;
}
