#pragma once
// The numbered backup copy beside a map.
#include "support/Text.h"

#include <cstdint>

// Copies the file to the first free name "<path>.NNN.bak" (000 to 999); 0 when the copy succeeded.
// The copy replaces what is at that name (a symbolic link itself, never its target); a folder
// there makes the copy fail with its error box.
std::int32_t BackupCopy(const Text& filePath);
