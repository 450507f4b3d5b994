#pragma once
// The file-system listing of one exact name, asking for ordinary files only.

// True when the path, as given (no wildcard expansion, no trimming), names a regular file
// (a symbolic link counts by its target) whose name does not begin with "." (hidden here).
// Folders, devices, sockets and pipes are never found, and neither is the empty path.
bool ListsOrdinaryFile(const char* path);
