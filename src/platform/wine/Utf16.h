#pragma once
// Conversions between the UTF-16 texts of Windows calls and this platform's UTF-8.
#include <string>
#include <string_view>

namespace wine {

// Each bad byte, and each longest start of a sequence that cannot be completed (cut short by the
// end or by a wrong byte), becomes one U+FFFD.
std::u16string Utf16FromUtf8(std::string_view bytes);
// A lone surrogate becomes U+FFFD; NULs are kept.
std::string Utf8FromUtf16(std::u16string_view units);
// Appends a code point (up to U+10FFFF, no surrogate) as one unit or a surrogate pair.
void AppendUtf16(std::u16string& out, char32_t code);

} // namespace wine
