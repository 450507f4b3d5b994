/*
 * Passes data to a nettle context that must be initialised before use; md5_digest also resets it
 * for reuse.
 */
#include "mpq/format/Md5.h"

namespace mpq {

Md5::Md5() {
    md5_init(&context_);
}

void Md5::Update(std::span<const std::uint8_t> data) {
    md5_update(&context_, data.size(), data.data());
}

Md5Digest Md5::Finish() {
    Md5Digest digest;
    md5_digest(&context_, digest.size(), digest.data());
    return digest;
}

} // namespace mpq
