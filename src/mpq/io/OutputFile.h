#pragma once
// A compacted archive, written to a temporary file beside the original and then renamed over it,
// every step through the archive's file interface.
#include "mpq/io/ArchiveFile.h"
#include "mpq/io/ByteSource.h"
#include "mpq/base/Result.h"
#include "mpq/io/BlockOutput.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mpq {

class OutputFile final : public BlockOutput {
  public:
    // A fresh temporary file in the folder of `targetPath` (a symbolic link's target folder),
    // written through the file that `archive` gives for it.
    static Result<OutputFile> CreateBeside(const std::string& targetPath, ArchiveFile& archive);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile() override; // removes the temporary file unless it was committed

    std::uint64_t Position() const override { return position_; }
    Status Write(std::span<const std::uint8_t> bytes) override;
    Status WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) override;
    // Appends `length` bytes of `source` from `from`: a long stretch as the file's CopyFrom puts
    // it, a short one gathered with the writes and stretches around it into one write.
    Status CopyFrom(const ByteSource& source, std::uint64_t from, std::uint64_t length);

    // Gives the file the owner, group and permission bits of the original, flushes it, and
    // renames it over the original, which must still be the file at the target path; then
    // flushes the folder. The new file stays open (and locked) for the caller.
    Status Commit(const FileIdentity& original, ArchiveFile& archive);
    // The temporary file's descriptor; after a commit it is the archive's.
    int Descriptor() const { return fd_; }
    // Hands the descriptor over: the output no longer closes it.
    int Release();

  private:
    OutputFile(int fd, std::string tempPath, std::string targetPath,
               std::unique_ptr<ArchiveFile> file);
    Status Flush();

    int fd_ = -1;
    std::unique_ptr<ArchiveFile> file_;
    std::string tempPath_;
    std::string targetPath_;
    std::unique_ptr<std::uint8_t[]> buffer_; // what the last buffered_ bytes before position_ hold
    std::size_t buffered_ = 0;
    std::uint64_t position_ = 0;
    bool committed_ = false;
};

} // namespace mpq
