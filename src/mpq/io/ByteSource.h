#pragma once
// A regular file read at given positions, every read checked against the file's size.
#include "mpq/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mpq {

// What identifies the file that was opened, to notice a later replacement or change.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::uint64_t links = 0;

    bool operator==(const FileIdentity&) const = default;
};

class ByteSource {
  public:
    // Opens without blocking: fifos, devices and folders fail at once.
    static Result<ByteSource> Open(const std::string& path);
    // Reads through a copy of an open descriptor, at the file's size now. The copy shares the
    // descriptor's lock and takes none of its own.
    static Result<ByteSource> Duplicate(int fd);
    // Takes over an open descriptor (closed with the source, also when this fails), at the
    // file's size now: a locked archive file keeps its lock for as long as it is read.
    static Result<ByteSource> Adopt(int fd);
    ByteSource(ByteSource&& other) noexcept;
    ByteSource& operator=(ByteSource&& other) noexcept;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    ~ByteSource();

    std::uint64_t Size() const { return identity_.size; }
    const FileIdentity& Identity() const { return identity_; }
    int Descriptor() const { return fd_; }

    // Exactly `length` bytes from `offset`, or an error when they are not all in the file.
    Status Read(std::uint64_t offset, void* buffer, std::size_t length) const;
    Result<std::vector<std::uint8_t>> ReadBytes(std::uint64_t offset, std::size_t length) const;
    // How many of `length` bytes from `offset` lie inside the file.
    std::uint64_t Available(std::uint64_t offset, std::uint64_t length) const;

  private:
    ByteSource(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
    int fd_ = -1;
    FileIdentity identity_;
};

// The identity of the file at a path now (following symbolic links), or of an open descriptor.
Result<FileIdentity> IdentityOf(const std::string& path);
Result<FileIdentity> IdentityOf(int fd);

} // namespace mpq
