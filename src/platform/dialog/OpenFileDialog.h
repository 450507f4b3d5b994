#pragma once
// The open-file dialog: GetOpenFileNameA over a Qt file dialog (the desktop's own where it offers
// one; Qt's own on the offscreen platform and whenever a test driver is installed).
#include "platform/dialog/WindowHandles.h"
#include "platform/wine/WindowsTypes.h"

#include <cstdint>
#include <functional>

class QFileDialog;

// The record up to and including lpTemplateName, 76 bytes on 32-bit Windows. Texts are UTF-8.
struct OPENFILENAMEA {
    DWORD lStructSize = 0;
    HWND hwndOwner = nullptr;
    HINSTANCE hInstance = 0;
    // Pairs of description and ";"-separated patterns, each followed by a NUL, ended by one more.
    const char* lpstrFilter = nullptr;
    char* lpstrCustomFilter = nullptr; // not used here
    DWORD nMaxCustFilter = 0;
    // In: the filter shown first, 1-based (0: the first). Out, on confirm: the one in use.
    DWORD nFilterIndex = 0;
    // In: the file-name box's starting text. Out, on confirm: the chosen path here.
    char* lpstrFile = nullptr;
    DWORD nMaxFile = 0;             // the buffer's size, its NUL included
    char* lpstrFileTitle = nullptr; // out: the chosen file's name without its folder
    DWORD nMaxFileTitle = 0;
    // A folder here, or a Windows path mapped through the Wine prefix; null or empty: current.
    const char* lpstrInitialDir = nullptr;
    const char* lpstrTitle = nullptr; // null: the dialog's own title
    DWORD Flags = 0;
    WORD nFileOffset = 0;    // out: where the name starts in lpstrFile
    WORD nFileExtension = 0; // out: where its extension starts, or its end when it has none
    const char* lpstrDefExt = nullptr;    // not used here
    std::intptr_t lCustData = 0;          // not used here
    void* lpfnHook = nullptr;             // not used here
    const char* lpTemplateName = nullptr; // not used here
};

inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004; // the Qt dialog has no read-only box
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

// Shows the modal dialog, owned by hwndOwner. Nonzero when the user confirmed a file that fits in
// lpstrFile; zero when cancelled, when the path is too long for the buffer, or on a bad record.
BOOL GetOpenFileNameA(OPENFILENAMEA* record);

// Test seam: with a driver installed, every dialog is Qt's own and the driver is called once it
// is shown (from inside its modal loop), so that it can choose a filter or a file and accept() or
// reject() it. Give it an empty function to remove it. Returns the driver it replaces.
using OpenDialogDriver = std::function<void(QFileDialog& dialog)>;
OpenDialogDriver InstallOpenDialogDriver(OpenDialogDriver driver);
