#pragma once
// INI file reading as Windows does it: sections and keys match without regard to letter case,
// the first matching section counts, blanks around names and values are dropped, a value in
// matching quotes loses them, lines starting with ";" are comments, and there are no escapes.
// The file name is a path here, taken as it stands; texts are UTF-8. Nothing is ever written.
#include "platform/wine/WindowsTypes.h"

// Copies the value of key in section into the buffer, cut to size - 1 bytes (never inside a
// character) and NUL-terminated, and gives the number of bytes copied. A missing file, section
// or key gives the default (null: empty) without its trailing blanks. A null key lists the
// section's keys, a null section the file's sections, each name followed by a NUL and the list by
// one more.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText,
                               char* buffer, DWORD size, const char* fileName);

// The value of key in section read as an integer: leading blanks, an optional sign, then decimal
// digits, or "0x" and hexadecimal digits, up to the first other character; no digits give 0. A
// missing file, section or key, or an empty value, gives the default.
UINT GetPrivateProfileIntA(const char* section, const char* key, INT defaultValue,
                           const char* fileName);
