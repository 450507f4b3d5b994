#pragma once
// Conversions between the registry's UTF-16 texts and this platform's UTF-8.
#include <string>
#include <string_view>

namespace registry {

// Each invalid sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view bytes);
// A lone surrogate becomes U+FFFD; NULs are kept.
std::string Utf8FromUtf16(std::u16string_view units);

} // namespace registry
