#pragma once
// Special folders and the open-file dialog.
#include "platform/dialog/WindowHandles.h"
#include "support/Text.h"

#include <cstdint>

// The folder's path with one trailing separator appended, or the empty text.
Text SpecialFolderPath(std::int32_t folderNumber);
// The Desktop folder's path without the trailing separator, or the empty text.
Text DesktopFolder();
// Shows the modal open dialog; the chosen path, or the empty text when cancelled or failed.
// One dialog record serves every call of a run, so the last confirmed filter position carries
// over to the next dialog.
Text ShowOpenDialog(HWND ownerWindow, const Text& filterList, const Text& startingFolder,
                    const Text& title);
