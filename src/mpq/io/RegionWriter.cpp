/*
 * Appends bytes to the archive file from a start position through a 64 KiB buffer and refuses
 * those that would pass the limit. Finish must be called after the last write, as the destructor
 * writes nothing out.
 */
#include "mpq/io/RegionWriter.h"

namespace mpq {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

RegionWriter::RegionWriter(ArchiveFile& file, std::uint64_t start, std::uint64_t limit)
    : file_(file), start_(start), limit_(limit) {
    buffer_.reserve(kBufferSize);
}

Status RegionWriter::Finish() {
    if (buffer_.empty()) {
        return Ok();
    }
    // Position() counts the buffered bytes, so they begin their own length before it.
    auto status = file_.WriteAt(Position() - buffer_.size(), buffer_);
    buffer_.clear();
    return status;
}

Status RegionWriter::Write(std::span<const std::uint8_t> bytes) {
    // written_ never exceeds limit_, so the subtraction can't wrap.
    if (bytes.size() > limit_ - written_) {
        return Fail("the data outgrew the space taken for it");
    }
    if (buffer_.size() + bytes.size() > kBufferSize) {
        if (auto status = Finish(); !status) {
            return status;
        }
    }
    if (bytes.size() >= kBufferSize) {
        auto status = file_.WriteAt(Position(), bytes);
        written_ += bytes.size();
        return status;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    written_ += bytes.size();
    return Ok();
}

Status RegionWriter::WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    if (position < start_ || position + bytes.size() > Position()) {
        return Fail("overwrite outside the written bytes");
    }
    // Buffered bytes go out first; written later, they would undo an overwrite that falls among
    // them.
    if (auto status = Finish(); !status) {
        return status;
    }
    return file_.WriteAt(position, bytes);
}

} // namespace mpq
