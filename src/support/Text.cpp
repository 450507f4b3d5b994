#include "support/Text.h"

#include "platform/wine/Utf16.h"

#include <array>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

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
    Text out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, smallest = 0x10000;
        }
        // A bad lead byte, or a sequence cut short, is one replacement; the next byte starts
        // afresh.
        std::size_t taken = 1;
        bool valid = length != 0;
        while (valid && taken < length) {
            if (i + taken >= bytes.size() ||
                !IsContinuation(static_cast<unsigned char>(bytes[i + taken]))) {
                valid = false;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(bytes[i + taken]) & 0x3F);
            ++taken;
        }
        if (valid && (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        wine::AppendUtf16(out, valid ? code : kReplacement);
        i += taken;
    }
    return out;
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
