#pragma once
// MD5 message digest (RFC 1321), fed in pieces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace mpq {

using Md5Digest = std::array<std::uint8_t, 16>;

class Md5 {
  public:
    Md5();
    void Update(std::span<const std::uint8_t> data);
    Md5Digest Finish();

  private:
    void Transform(const std::uint8_t* block);

    std::array<std::uint32_t, 4> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::uint64_t length_ = 0; // bytes fed so far
};

Md5Digest Md5Of(std::span<const std::uint8_t> data);

} // namespace mpq
