#pragma once
// The one way a change reaches the file system: positioned writes, flushes and truncation of the
// archive file, its modification time, and a compaction's steps (the copy beside it, written and
// flushed, renamed over it, the folder flushed). Routing every step through this interface lets
// a test record a change, a compaction included, and replay any crash state of it.
//
// A wrapper (SessionOptions::wrapFile) passes the three writing calls on to the file it wraps and
// keeps that file for its own lifetime; a call that it does not take goes to that file as well,
// but for CopyFrom, which comes back to the wrapper as writes.
#include "mpq/base/Result.h"
#include "mpq/io/ByteSource.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace mpq {

class ArchiveFile {
  public:
    virtual ~ArchiveFile() = default;
    virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Makes every write before it durable (fdatasync; a compaction's copy: fsync).
    virtual Status Flush() = 0;
    virtual Status Truncate(std::uint64_t size) = 0;
    // Puts `length` bytes of `source` from `from` at `to` in this file. A descriptor's file has
    // the kernel copy them where the file systems can; any other file, a wrapper included, gets
    // them as writes (WriteAt) of the bytes read, so that it sees every one.
    virtual Status CopyFrom(const ByteSource& source, std::uint64_t from, std::uint64_t to,
                            std::uint64_t length);

    // Sets the file's modification time: a change that is undone leaves the time it found.
    virtual Status SetModified(std::int64_t seconds, std::int64_t nanoseconds);
    // The file through which a compaction writes its copy, the new file `fd` beside the archive.
    virtual std::unique_ptr<ArchiveFile> CopyFile(int fd);
    // Puts the compaction's copy at `from` in the archive's place at `to`.
    virtual Status Rename(const std::string& from, const std::string& to);
    // Makes the folder's entries durable, so that a rename in it survives a power loss.
    virtual Status FlushFolder(const std::string& folder);

    // The file this one wraps, which takes the calls this one does not (set by the session).
    void Wraps(ArchiveFile* wrapped) { wrapped_ = wrapped; }

  private:
    ArchiveFile* wrapped_ = nullptr;
};

// A descriptor as an archive file; not owned. A compaction's copy flushes with fsync, so that
// the owner and bits it was given are durable before it replaces the archive.
std::unique_ptr<ArchiveFile> DescriptorFile(int fd, bool fullFlush = false);

// Makes the entries of `folder` durable (an fsync of the folder itself): a name just given in
// it, by a rename or a link, survives a power loss.
Status FlushFolderEntries(const std::string& folder);

} // namespace mpq
