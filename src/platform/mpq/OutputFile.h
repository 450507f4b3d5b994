#pragma once
// A compacted archive, written to a temporary file beside the original and then renamed over it.
#include "platform/mpq/ByteSource.h"
#include "platform/mpq/Result.h"
#include "platform/mpq/SectorWriter.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mpq {

class OutputFile final : public BlockOutput {
  public:
    // A fresh temporary file in the folder of `targetPath` (a symbolic link's target folder).
    static Result<OutputFile> CreateBeside(const std::string& targetPath);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile() override; // removes the temporary file unless it was committed

    std::uint64_t Position() const override { return position_; }
    Status Write(std::span<const std::uint8_t> bytes) override;
    Status WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) override;

    // Flushes to disk, gives the file the owner, group and permission bits of the original,
    // which must still be the file at the target path, and renames the new file over it. The
    // new file stays open (and locked) for the caller.
    Status Commit(const FileIdentity& original);
    // The temporary file's descriptor; after a commit it is the archive's.
    int Descriptor() const { return fd_; }
    // Hands the descriptor over: the output no longer closes it.
    int Release();

  private:
    OutputFile(int fd, std::string tempPath, std::string targetPath);
    Status Flush();

    int fd_ = -1;
    std::string tempPath_;
    std::string targetPath_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t position_ = 0;
    bool committed_ = false;
};

} // namespace mpq
