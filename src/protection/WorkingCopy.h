#pragma once
// A protection changes a map in six steps. They run on a copy beside the map, and the copy takes
// the map's place by one rename only when all of them succeeded, so a failed step or a crash
// never leaves a half-protected map whose trigger file survives only under a name recorded
// nowhere.
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>

struct WorkingCopy {
    std::string map;  // the file to replace: a symbolic link's target, never the link
    std::string copy; // the hidden copy, in the same folder as `map`
    // The map as it was copied, so that one changed or removed meanwhile is not replaced.
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // A lock on the copy as first made, so that a sweep of abandoned temporary files spares it
    // until the first step changes it; from then on each change spares the file it changes.
    int lock = -1;
};

// Copies the map to a hidden name beside it. Nothing when the map can't be written by this user
// or the copy fails; no copy is left behind then.
std::optional<WorkingCopy> MakeWorkingCopy(const std::string& mapPath);

// Puts the copy in the map's place, with the map's permission bits, and makes that durable.
// False when the map was changed meanwhile or the rename fails; the copy is removed then.
bool ReplaceMapWithCopy(const WorkingCopy& work);

void RemoveWorkingCopy(const WorkingCopy& work);
