#pragma once
// The lock that keeps our readers and writers of one archive apart: a change holds it
// exclusively from open to close, a reader shares it, so that no reader of ours reads a table or
// a list while a change switches the header and zeroes what it freed. The lock belongs to the
// open file, so a descriptor duplicated from a locked one holds the same lock and must not lock
// again (a shared lock taken through it would replace the exclusive one). An update session
// locks exclusively even when it only looks (the window's checks): flock turns a shared lock
// into an exclusive one only by letting go of it first, and another change could slip in
// between its look and its change.
#include "mpq/base/Result.h"

#include <chrono>
#include <string>

namespace mpq {

enum class LockMode { Shared, Exclusive };

// How long an open waits for other holders before it gives up.
inline constexpr std::chrono::milliseconds kArchiveLockWait{5000};

// The reason an open gives when the wait ran out.
inline constexpr const char* kArchiveBusy = "another change of this archive is under way";

struct LockedFile {
    int fd = -1;           // the caller's to close; closing it releases the lock
    bool writable = false; // opened for writing (exclusive opens only, where the file allows)
};

// Opens the archive file at `path` and locks it in `mode`, waiting up to `wait`. A compaction
// replaces the file under its name, so the lock only counts once the name still leads to the
// file that was locked; otherwise the file there now is opened and locked in its place.
Result<LockedFile> OpenLocked(const std::string& path, LockMode mode,
                              std::chrono::milliseconds wait = kArchiveLockWait);

} // namespace mpq
