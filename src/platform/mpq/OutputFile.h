#pragma once
// The new archive, written to a temporary file beside the original and then renamed over it.
#include "platform/mpq/ByteSource.h"
#include "platform/mpq/Result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mpq {

class OutputFile {
  public:
    // A fresh temporary file in the folder of `targetPath` (a symbolic link's target folder).
    static Result<OutputFile> CreateBeside(const std::string& targetPath);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile(); // removes the temporary file unless it was committed

    std::uint64_t Position() const { return position_; }
    Status Write(std::span<const std::uint8_t> bytes);
    // Overwrites bytes already written.
    Status WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes);

    // Flushes to disk, gives the file the permission bits of `mode`, checks that the original
    // is still the file described by `original`, and renames the new file over it.
    Status Commit(const FileIdentity& original, mode_t mode);

    const std::string& TargetPath() const { return targetPath_; }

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
