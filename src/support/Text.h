#pragma once
// The program's user texts are Unicode strings of UTF-16 code units, as typed into the window.
// On this platform the "ANSI" form handed to the MPQ library and the file system is UTF-8, while
// a character code (its number) is its value in Windows-1252, the code page of the systems on
// which protected maps were made, so that a password gives the same digest here as there.
#include <cstdint>
#include <string>
#include <string_view>

using Text = std::u16string;

// UTF-8 bytes of the text, as handed to the library and the file system. A lone surrogate
// becomes U+FFFD.
std::string ToAnsi(const Text& text);
// The text of UTF-8 bytes; invalid sequences become U+FFFD, as wine::Utf16FromUtf8 decodes them.
Text FromAnsi(std::string_view bytes);

// A character's number: its Windows-1252 value, or 63 ("?") when Windows-1252 has no such
// character, as that system's conversion gives it.
std::int16_t CharacterCode(char16_t character);
// The character with a Windows-1252 value (0 to 255).
char16_t CharacterFromCode(std::int16_t code);
