#include "support/Text.h"

#include "platform/wine/Utf16.h"

#include <array>

namespace {

// Windows-1252 bytes 0x80 to 0x9F. Windows maps the five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the control characters of the same number, both ways.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

std::string ToAnsi(const Text& text) {
    return wine::Utf8FromUtf16(text);
}

Text FromAnsi(std::string_view bytes) {
    return wine::Utf16FromUtf8(bytes);
}

std::int16_t CharacterCode(char16_t character) {
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
        return static_cast<std::int16_t>(character);
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == character) {
            return static_cast<std::int16_t>(0x80 + i);
        }
    }
    return 63;
}

char16_t CharacterFromCode(std::int16_t code) {
    if (code < 0 || code > 0xFF) {
        return u'?';
    }
    if (code >= 0x80 && code <= 0x9F) {
        return kHighControls[static_cast<std::size_t>(code - 0x80)];
    }
    return static_cast<char16_t>(code);
}
