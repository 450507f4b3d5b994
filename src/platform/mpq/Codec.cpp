#include "platform/mpq/Codec.h"

#include "platform/mpq/Huffman.h"

#include <StormLib.h>
#include <algorithm>
#include <array>
#include <bzlib.h>
#include <climits>
#include <cstring>
#include <zlib.h>

namespace mpq {

namespace {

constexpr std::uint8_t kMaskLzma = 0x12;

// StormLib's ADPCM codec takes 1-2 as 4 bits, 3 as 6 bits and anything else as 5 bits per
// step; our level counts from the best quality down.
int StormAdpcmLevel(int audioQuality) {
    if (audioQuality <= 0) {
        return 3;
    }
    if (audioQuality == 1) {
        return 0;
    }
    return 1;
}

std::vector<std::uint8_t> RawCopy(std::span<const std::uint8_t> data) {
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

// The methods a mask can name, in the order a reader undoes them (the writer's in reverse).
constexpr std::array<std::uint8_t, 6> kDecodeOrder = {
    kMaskBzip2, kMaskPkware, kMaskZlib, kMaskHuffman, kMaskAdpcmStereo, kMaskAdpcmMono};
constexpr std::uint8_t kKnownMethods =
    kMaskBzip2 | kMaskPkware | kMaskZlib | kMaskHuffman | kMaskAdpcmStereo | kMaskAdpcmMono;
// Room for a middle stage's output beyond the larger of the unit's two sizes: ADPCM data runs a
// few header bytes past half its samples' size, so a tiny sector's can outgrow both.
constexpr std::size_t kStageSlack = 64;

// What one call of a stream decoder reports.
enum class Step { Progress, End, Failed };

// Whether a stream must fill its buffer exactly (the unit's last stage) or may end short of it
// (a middle stage, whose output size nobody records).
enum class Fill { Exactly, AtMost };

// Drives a stream decoder over the whole of `in` into `out`; gives the bytes written. StormLib
// calls bzip2 until it reports the stream's end, which a damaged stream never does; here every
// call that neither ends nor fails must move a byte, so no stream gets more calls than it has
// bytes in and out. Once `out` is full the decoder gets one spare byte: filling it means the
// stream would go on.
template <typename Stream, typename Call>
Result<std::size_t> DecodeStream(Stream& stream, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, Fill fill, Call call) {
    stream.next_in =
        reinterpret_cast<decltype(stream.next_in)>(const_cast<std::uint8_t*>(in.data()));
    stream.avail_in = static_cast<unsigned>(in.size());
    stream.next_out = reinterpret_cast<decltype(stream.next_out)>(out.data());
    stream.avail_out = static_cast<unsigned>(out.size());
    std::uint8_t spare = 0;
    bool onSpare = false;
    const std::size_t maxCalls = in.size() + out.size() + 2;
    for (std::size_t calls = 0; calls < maxCalls; ++calls) {
        if (stream.avail_out == 0 && !onSpare) {
            onSpare = true;
            stream.next_out = reinterpret_cast<decltype(stream.next_out)>(&spare);
            stream.avail_out = 1;
        }
        const unsigned inBefore = stream.avail_in;
        const unsigned outBefore = stream.avail_out;
        const Step step = call(stream);
        if (onSpare && stream.avail_out == 0) {
            return Fail("unit decompresses past its size");
        }
        if (step == Step::Failed) {
            return Fail("unit's compressed stream is damaged");
        }
        if (step == Step::End) {
            const std::size_t produced = onSpare ? out.size() : out.size() - stream.avail_out;
            if (fill == Fill::Exactly && produced != out.size()) {
                return Fail("unit decompresses short of its size");
            }
            if (stream.avail_in != 0) {
                return Fail("unit holds bytes after its compressed stream");
            }
            return produced;
        }
        if (stream.avail_in == inBefore && stream.avail_out == outBefore) {
            return Fail("unit's compressed stream stops short");
        }
    }
    return Fail("unit's compressed stream does not end");
}

Result<std::size_t> DecodeBzip2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        return Fail("bzip2 decoder cannot start");
    }
    auto produced = DecodeStream(stream, in, out, Fill::Exactly, [](bz_stream& s) {
        const int result = BZ2_bzDecompress(&s);
        return result == BZ_STREAM_END ? Step::End
               : result == BZ_OK       ? Step::Progress
                                       : Step::Failed;
    });
    BZ2_bzDecompressEnd(&stream);
    return produced;
}

Result<std::size_t> DecodeZlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               Fill fill) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return Fail("zlib decoder cannot start");
    }
    auto produced = DecodeStream(stream, in, out, fill, [](z_stream& s) {
        const int result = inflate(&s, Z_NO_FLUSH);
        // Z_BUF_ERROR is zlib's "no progress possible": the loop sees that for itself.
        return result == Z_STREAM_END                    ? Step::End
               : result == Z_OK || result == Z_BUF_ERROR ? Step::Progress
                                                         : Step::Failed;
    });
    inflateEnd(&stream);
    return produced;
}

// A StormLib codec call: output buffer and its size in, bytes written out; nonzero on success.
using StormCall = int (*)(void*, int*, void*, int);

// One method of StormLib's (PKWARE explode, an ADPCM channel layout) over `in` into `target`;
// gives the bytes written. StormLib refuses a stream at least as long as its buffer and copies
// one of the same length as it stands, so a target not longer than the stream is decoded into
// a buffer that is, and cut to size: its decoders work front to back, so those are the bytes a
// buffer of the target's size would have held. `method` is the mask byte put in front of the
// stream, 0 for none.
Result<std::size_t> StormStage(StormCall call, std::uint8_t method,
                               std::span<const std::uint8_t> in, std::span<std::uint8_t> target) {
    const std::size_t head = method != 0 ? 1 : 0;
    const std::size_t room = std::max(target.size(), in.size() + head + 1);
    if (room > INT_MAX) {
        return Fail("bad unit size");
    }
    // The codecs take non-const input; they work on a copy of the stream.
    std::vector<std::uint8_t> input(in.size() + head, method);
    std::copy(in.begin(), in.end(), input.begin() + static_cast<std::ptrdiff_t>(head));
    std::vector<std::uint8_t> scratch(room > target.size() ? room : 0);
    std::uint8_t* const buffer = scratch.empty() ? target.data() : scratch.data();
    int produced = static_cast<int>(room);
    if (!call(buffer, &produced, input.data(), static_cast<int>(input.size())) || produced < 0 ||
        static_cast<std::size_t>(produced) > room) {
        return Fail("unit does not decompress to its size");
    }
    const std::size_t kept = std::min(static_cast<std::size_t>(produced), target.size());
    if (!scratch.empty()) {
        std::copy_n(scratch.begin(), kept, target.begin());
    }
    return kept;
}

// One method of a chain over `in` into `target`, the last stage `Fill::Exactly`.
Result<std::size_t> DecodeStage(std::uint8_t method, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> target, Fill fill) {
    switch (method) {
    case kMaskZlib:
        return DecodeZlib(in, target, fill);
    case kMaskHuffman:
        return DecodeHuffman(in, target);
    default:
        return StormStage(SCompDecompress, method, in, target);
    }
}

// Undoes the methods of `mask` one after the other, the last into `out`, which it must fill.
// Middle stages are bounded by `bound`.
Status DecodeChain(std::uint8_t mask, std::span<const std::uint8_t> stream,
                   std::span<std::uint8_t> out, std::size_t bound) {
    // StormLib's decompressor asserts (and aborts) on the LZMA mask, which no format-1
    // archive uses.
    if (mask == kMaskLzma) {
        return Fail("LZMA is no compression of this format");
    }
    if (mask & ~kKnownMethods) {
        return Fail("unit names a compression this format does not have");
    }
    if (mask == kMaskBzip2) {
        auto produced = DecodeBzip2(stream, out);
        return produced ? Ok() : Status(produced.error());
    }
    // StormLib's bzip2 stage runs forever on some damaged streams, and a chain through it
    // would have to be taken apart stage by stage; no archive we know of chains bzip2.
    if (mask & kMaskBzip2) {
        return Fail("bzip2 chained with other compressions is not read");
    }
    if (mask == 0) {
        return Fail("unit's mask names no compression");
    }
    std::vector<std::uint8_t> current;
    std::vector<std::uint8_t> next;
    std::span<const std::uint8_t> data = stream;
    for (const std::uint8_t method : kDecodeOrder) {
        if (!(mask & method)) {
            continue;
        }
        mask = static_cast<std::uint8_t>(mask & ~method);
        if (mask == 0) {
            auto produced = DecodeStage(method, data, out, Fill::Exactly);
            if (!produced) {
                return produced.error();
            }
            return *produced == out.size() ? Ok() : Fail("unit does not decompress to its size");
        }
        next.resize(bound);
        auto produced = DecodeStage(method, data, next, Fill::AtMost);
        if (!produced) {
            return produced.error();
        }
        next.resize(*produced);
        std::swap(current, next);
        data = current;
    }
    return Fail("unit's mask names no compression");
}

} // namespace

Status DecodeUnit(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out,
                  Packing packing) {
    if (stored.size() == out.size()) {
        if (!out.empty()) {
            std::memcpy(out.data(), stored.data(), out.size());
        }
        return Ok();
    }
    if (packing == Packing::Plain) {
        return Fail("stored size differs from the data size");
    }
    if (stored.empty() || stored.size() > INT_MAX || out.size() > INT_MAX) {
        return Fail("bad unit size");
    }
    // Some editors keep a packed unit even when it came out longer than its data; a unit of a
    // packed file that is longer than its data can only be packed, so it is decoded like any
    // other. Its output is still bounded by the data size, the middle stages of a chain by the
    // larger of the two sizes.
    const std::size_t bound = std::max(stored.size(), out.size()) + kStageSlack;
    if (packing == Packing::Imploded) {
        auto produced = StormStage(SCompExplode, 0, stored, out);
        if (!produced || *produced != out.size()) {
            return Fail("unit does not decompress to its size");
        }
        return Ok();
    }
    return DecodeChain(stored[0], stored.subspan(1), out, bound);
}

std::vector<std::uint8_t> CompressUnit(std::span<const std::uint8_t> data, std::uint8_t mask,
                                       int audioQuality) {
    // DecodeUnit refuses bzip2 in a chain (and 0x12 as LZMA), and SCompCompress keeps every
    // stage that shrinks the data: such a mask is stored without its bzip2 stage. Methods the
    // format does not have are left out too.
    mask &= kKnownMethods;
    if (mask != kMaskBzip2) {
        mask &= static_cast<std::uint8_t>(~kMaskBzip2);
    }
    if (data.empty() || mask == 0 || data.size() > INT_MAX / 2) {
        return RawCopy(data);
    }
    std::vector<std::uint8_t> input(data.begin(), data.end());
    std::vector<std::uint8_t> output(data.size() * 2 + 64);
    int produced = static_cast<int>(output.size());
    int level = (mask & kMaskAudio) ? StormAdpcmLevel(audioQuality) : 0;
    int ok = SCompCompress(output.data(), &produced, input.data(), static_cast<int>(input.size()),
                           mask, 0, level);
    if (!ok || produced <= 0 || static_cast<std::size_t>(produced) >= data.size()) {
        return RawCopy(data);
    }
    output.resize(static_cast<std::size_t>(produced));
    return output;
}

std::vector<std::uint8_t> ImplodeUnit(std::span<const std::uint8_t> data) {
    auto packed = CompressUnit(data, kMaskPkware, 0);
    if (packed.size() >= data.size() || packed.empty() || packed[0] != kMaskPkware) {
        return RawCopy(data);
    }
    packed.erase(packed.begin());
    return packed;
}

} // namespace mpq
