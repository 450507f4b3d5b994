#pragma once
// The shell's file operation, as the backup copy uses it: one file copied to one name.
#include <cstdint>

constexpr std::uint32_t FO_COPY = 2;

constexpr std::uint16_t FOF_MULTIDESTFILES = 0x0001; // pTo names the copy itself, not a folder
constexpr std::uint16_t FOF_SILENT = 0x0004;         // no progress window
constexpr std::uint16_t FOF_NOCONFIRMATION = 0x0010; // replace an existing file without asking
constexpr std::uint16_t FOF_NOERRORUI = 0x0400;      // no error box when the copy fails

// A copy request. pFrom and pTo are lists of UTF-8 names, each ended by a NUL, the list by an
// empty name; only the first name of each is used.
struct SHFILEOPSTRUCTA {
    void* hwnd = nullptr;
    std::uint32_t wFunc = 0;
    const char* pFrom = nullptr;
    const char* pTo = nullptr;
    std::uint16_t fFlags = 0;
    std::int32_t fAnyOperationsAborted = 0;
    void* hNameMappings = nullptr;
    const char* lpszProgressTitle = nullptr;
};

// Copies pFrom to pTo (into it when pTo is a folder, as the shell does), replacing a file of
// that name. With FOF_MULTIDESTFILES pTo is the copy's own name: whatever is there is replaced,
// a symbolic link itself rather than what it points at, and a folder there fails the copy
// (EISDIR). The copy is written under a temporary name beside the target, flushed, and then
// renamed onto it, so the target is either left as it was or holds the whole copy. Gives 0 on
// success; otherwise the system's error number, after one error box unless FOF_NOERRORUI is set.
std::int32_t SHFileOperationA(SHFILEOPSTRUCTA* operation);
