#pragma once
// The data of a file to be stored, read once from start to end in pieces.
#include "mpq/io/ByteSource.h"
#include "mpq/base/Result.h"

#include <cstdint>
#include <span>
#include <string>

namespace mpq {

class DataSource {
  public:
    virtual ~DataSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Fills the whole buffer with the next bytes; fails when the data ends early.
    virtual Status ReadNext(std::span<std::uint8_t> buffer) = 0;
};

class BufferSource final : public DataSource {
  public:
    explicit BufferSource(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t Size() const override { return data_.size(); }
    Status ReadNext(std::span<std::uint8_t> buffer) override;

  private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

// A regular file on disk, its size taken when it is opened.
class DiskFileSource final : public DataSource {
  public:
    static Result<DiskFileSource> Open(const std::string& path);
    std::uint64_t Size() const override { return file_.Size(); }
    Status ReadNext(std::span<std::uint8_t> buffer) override;

  private:
    explicit DiskFileSource(ByteSource file) : file_(std::move(file)) {}
    ByteSource file_;
    std::uint64_t position_ = 0;
};

} // namespace mpq
