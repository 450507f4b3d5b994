/*
 * Carries out archive writes, flushes and truncation as POSIX calls on a borrowed descriptor,
 * turning a failed call into a Status with the errno text.
 */
#include "platform/mpq/ArchiveFile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace mpq {

namespace {

Status SystemFailure(const char* what) {
    // Reads errno, so it must run before another call can overwrite it.
    return Fail(std::string(what) + ": " + std::strerror(errno));
}

class Descriptor final : public ArchiveFile {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}

    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        const std::uint8_t* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t put = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return SystemFailure("write failed");
            }
            // pwrite may store only part: if 60 of 100 bytes land at offset 500, the next pass
            // writes 40 at 560.
            data += put;
            left -= static_cast<std::size_t>(put);
            offset += static_cast<std::uint64_t>(put);
        }
        return Ok();
    }

    Status Flush() override { return ::fdatasync(fd_) == 0 ? Ok() : SystemFailure("flush failed"); }

    Status Truncate(std::uint64_t size) override {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? Ok()
                                                               : SystemFailure("truncate failed");
    }

  private:
    // Never closed here; the caller must keep it open while this object is in use.
    int fd_;
};

} // namespace

std::unique_ptr<ArchiveFile> DescriptorFile(int fd) {
    return std::make_unique<Descriptor>(fd);
}

} // namespace mpq
