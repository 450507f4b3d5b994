#pragma once
// The shell calls: special folders and opening a file or address with the desktop's default
// handler (xdg-open). Texts are UTF-8.
#include "platform/dialog/WindowHandles.h"
#include "platform/wine/WindowsTypes.h"

#include <cstdint>

// An item identifier list: the shell's name for a folder. Released with ILFree.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;

inline constexpr int CSIDL_DESKTOPDIRECTORY = 16;
inline constexpr int MAX_PATH = 260;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<std::int32_t>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<std::int32_t>(0x80070057u);

inline constexpr int SW_SHOWNORMAL = 1;
// ShellExecuteA's failures; anything over 32 is success.
inline constexpr HINSTANCE SE_ERR_FNF = 2;
inline constexpr HINSTANCE SE_ERR_ACCESSDENIED = 5;
inline constexpr HINSTANCE SE_ERR_NOASSOC = 31;
inline constexpr HINSTANCE kShellExecuteSucceeded = 42;

// Folder 16, the desktop directory: XDG_DESKTOP_DIR of user-dirs.dirs ($XDG_CONFIG_HOME, else
// ~/.config), else ~/Desktop. Other folders give E_INVALIDARG; no home folder gives E_FAIL. On
// success *list is a new list for the caller to release.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);

// Writes the list's path with its NUL into path, a buffer of MAX_PATH bytes; false when the list
// is null or its path does not fit.
BOOL SHGetPathFromIDListA(const ITEMIDLIST* list, char* path);

// Releases a list from SHGetSpecialFolderLocation; null is allowed.
void ILFree(LPITEMIDLIST list);

// Opens file (a path here or an address) with xdg-open, started as its own process with the file
// as one argument and not waited for. Only the default verb (null or "open") is known; parameters
// and the show command are left to the handler. "res://sfmpq.dll/about" writes the MPQ library's
// about page to ~/.cache/fenwright/ ($XDG_CACHE_HOME) and opens that. Gives over 32 on success,
// SE_ERR_FNF for a missing file, SE_ERR_NOASSOC without xdg-open or for another verb,
// SE_ERR_ACCESSDENIED when the page can't be written.
HINSTANCE ShellExecuteA(HWND owner, const char* verb, const char* file, const char* parameters,
                        const char* directory, int showCommand);
