#pragma once
// MD5 message digest (RFC 1321), fed in pieces; nettle computes it.
#include <nettle/md5.h>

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
    // The digest of everything fed; the object starts afresh after it.
    Md5Digest Finish();

  private:
    md5_ctx context_;
};

} // namespace mpq
