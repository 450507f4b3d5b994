#pragma once
// The registry read calls, answering from the Wine prefix's registry files (user.reg for the
// current user, system.reg for the local machine, userdef.reg for the users' ".Default"). The
// files are read afresh at every open, so a value written meanwhile is seen at the next open.
// Texts are UTF-8, this platform's ANSI. Nothing is ever written.
#include "platform/wine/WindowsTypes.h"

#include <cstdint>

// A key handle: one of the root values below, or a key opened by RegOpenKeyExA.
using HKEY = std::intptr_t;
using REGSAM = DWORD;

// The roots, sign-extended as 64-bit Windows has them.
inline constexpr HKEY HKEY_CLASSES_ROOT = static_cast<std::int32_t>(0x80000000u);
inline constexpr HKEY HKEY_CURRENT_USER = static_cast<std::int32_t>(0x80000001u);
inline constexpr HKEY HKEY_LOCAL_MACHINE = static_cast<std::int32_t>(0x80000002u);
inline constexpr HKEY HKEY_USERS = static_cast<std::int32_t>(0x80000003u);
inline constexpr HKEY HKEY_PERFORMANCE_DATA = static_cast<std::int32_t>(0x80000004u);
inline constexpr HKEY HKEY_CURRENT_CONFIG = static_cast<std::int32_t>(0x80000005u);
inline constexpr HKEY HKEY_DYN_DATA = static_cast<std::int32_t>(0x80000006u);

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Result codes.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2; // no such key or value
inline constexpr LONG ERROR_INVALID_HANDLE = 6; // not an open key, or a root this system lacks
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234; // the buffer is too small; the size says how big
inline constexpr LONG ERROR_BADDB = 1009;    // a registry file too large or not Wine's format

// Opens subKey below key (a root or an open key); an empty or null subKey opens key itself. Key
// names match without regard to letter case. The handle must be closed with RegCloseKey.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);

// Reads a value of an open key; a null or empty name is the key's default value ("@"). Texts
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) come as UTF-8 with their terminating NUL, which the size
// counts; other types as stored. With data null, only the size is given. A buffer smaller than
// the data gives ERROR_MORE_DATA and the needed size; a missing value gives ERROR_FILE_NOT_FOUND.
// type, when not null, receives the stored type.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);

// Closes an opened key; closing a root does nothing. An unknown handle gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY key);
