/*
 * Hands out a file's bytes in order, from memory or from an open disk file. Each call fills the
 * caller's whole buffer from the current position and moves on, or fails and leaves the position
 * where it was.
 */
#include "mpq/io/DataSource.h"

#include <cstring>

namespace mpq {

Status BufferSource::ReadNext(std::span<std::uint8_t> buffer) {
    // position_ never passes the end, so this subtraction can't wrap.
    if (buffer.size() > data_.size() - position_) {
        return Fail("buffer ended early");
    }
    if (!buffer.empty()) {
        std::memcpy(buffer.data(), data_.data() + position_, buffer.size());
    }
    position_ += buffer.size();
    return Ok();
}

Result<DiskFileSource> DiskFileSource::Open(const std::string& path) {
    auto file = ByteSource::Open(path);
    if (!file) {
        return file.error();
    }
    return DiskFileSource(std::move(*file));
}

Status DiskFileSource::ReadNext(std::span<std::uint8_t> buffer) {
    if (auto status = file_.Read(position_, buffer.data(), buffer.size()); !status) {
        return Fail("disk file changed while it was read");
    }
    position_ += buffer.size();
    return Ok();
}

} // namespace mpq
