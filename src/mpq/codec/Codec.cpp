#include "mpq/codec/Codec.h"

#include "mpq/codec/Adpcm.h"
#include "mpq/codec/Huffman.h"

#include <algorithm>
#include <array>
#include <bzlib.h>
#include <climits>
#include <cstring>
#include <zlib.h>

namespace mpq {

namespace {

constexpr std::uint8_t kMaskLzma = 0x12;

// How a level of audio quality is stored (0 best): the bits of each ADPCM step, and the Huffman
// weight table made for ADPCM of that many bits, which the Huffman stage after it then uses.
struct AudioSetting {
    int bitsPerStep;
    std::uint8_t huffmanType;
};

AudioSetting AudioSettingFor(int audioQuality) {
    if (audioQuality <= 0) {
        return {6, 8};
    }
    if (audioQuality == 1) {
        return {5, 7};
    }
    return {4, 6};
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

// One method of a chain over `in` into `target`, the last stage `Fill::Exactly`.
Result<std::size_t> DecodeStage(std::uint8_t method, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> target, Fill fill) {
    switch (method) {
    case kMaskZlib:
        return DecodeZlib(in, target, fill);
    case kMaskHuffman:
        return DecodeHuffman(in, target);
    case kMaskPkware:
        return Explode(in, target);
    case kMaskAdpcmStereo:
        return DecodeAdpcm(in, target, 2);
    default:
        return DecodeAdpcm(in, target, 1);
    }
}

// Undoes the methods of `mask` one after the other, the last into `out`, which it must fill.
// Middle stages are bounded by `bound`.
Status DecodeChain(std::uint8_t mask, std::span<const std::uint8_t> stream,
                   std::span<std::uint8_t> out, std::size_t bound) {
    // No format-1 archive uses LZMA, which shares its mask with bzip2 and zlib chained.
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
    // A chain through bzip2 would have to be bounded stage by stage, and no archive we know of
    // chains bzip2.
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

// zlib at its default level, with the smallest window that holds the unit, as the format's
// writers use it.
std::vector<std::uint8_t> EncodeZlib(std::span<const std::uint8_t> in) {
    int windowBits = 8;
    while (windowBits < 15 && in.size() > (std::size_t{1} << windowBits)) {
        ++windowBits;
    }
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(in.size())));
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const bool finished = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(finished ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}

// bzip2 with 900 KB blocks and a work factor of 30, as the format's writers use it.
std::vector<std::uint8_t> EncodeBzip2(std::span<const std::uint8_t> in) {
    // bzip2's own bound on growth: 1% and 600 bytes.
    std::vector<std::uint8_t> out(in.size() + in.size() / 100 + 600);
    auto length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                 const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                 static_cast<unsigned>(in.size()), 9, 0, 30) != BZ_OK) {
        return {};
    }
    out.resize(length);
    return out;
}

// One method of a writer's chain; empty when it cannot code the data. An ADPCM stage sets the
// Huffman table that a Huffman stage after it uses.
std::vector<std::uint8_t> EncodeStage(std::uint8_t method, std::span<const std::uint8_t> in,
                                      const AudioSetting& audio, std::uint8_t huffmanType,
                                      Imploder& imploder) {
    switch (method) {
    case kMaskAdpcmMono:
        return EncodeAdpcm(in, 1, audio.bitsPerStep);
    case kMaskAdpcmStereo:
        return EncodeAdpcm(in, 2, audio.bitsPerStep);
    case kMaskHuffman:
        return EncodeHuffman(in, huffmanType);
    case kMaskZlib:
        return EncodeZlib(in);
    case kMaskPkware:
        return imploder.Implode(in);
    default:
        return EncodeBzip2(in);
    }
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
        auto produced = Explode(stored, out);
        if (!produced || *produced != out.size()) {
            return Fail("unit does not decompress to its size");
        }
        return Ok();
    }
    return DecodeChain(stored[0], stored.subspan(1), out, bound);
}

std::vector<std::uint8_t> UnitCoder::Compress(std::span<const std::uint8_t> data, std::uint8_t mask,
                                              int audioQuality) {
    // DecodeUnit refuses bzip2 in a chain (and 0x12 as LZMA): such a mask is stored without its
    // bzip2 stage. Methods the format does not have are left out too.
    mask &= kKnownMethods;
    if (mask != kMaskBzip2) {
        mask &= static_cast<std::uint8_t>(~kMaskBzip2);
    }
    if (data.empty() || mask == 0 || data.size() > INT_MAX / 2) {
        return RawCopy(data);
    }
    const AudioSetting audio = AudioSettingFor(audioQuality);
    const std::uint8_t huffmanType = (mask & kMaskAudio) ? audio.huffmanType : 0;
    std::vector<std::uint8_t> current = RawCopy(data);
    std::uint8_t applied = 0;
    for (auto method = kDecodeOrder.rbegin(); method != kDecodeOrder.rend(); ++method) {
        if (!(mask & *method)) {
            continue;
        }
        std::vector<std::uint8_t> next =
            EncodeStage(*method, current, audio, huffmanType, imploder_);
        // A stage that saves less than two bytes is left out, as the format's writers do.
        if (next.empty() || next.size() + 2 > current.size()) {
            continue;
        }
        current = std::move(next);
        applied |= *method;
    }
    if (applied == 0 || current.size() + 1 >= data.size()) {
        return RawCopy(data);
    }
    current.insert(current.begin(), applied);
    return current;
}

std::vector<std::uint8_t> UnitCoder::Implode(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> packed =
        data.empty() ? std::vector<std::uint8_t>{} : imploder_.Implode(data);
    if (packed.empty() || packed.size() + 2 > data.size()) {
        return RawCopy(data);
    }
    return packed;
}

std::vector<std::uint8_t> CompressUnit(std::span<const std::uint8_t> data, std::uint8_t mask,
                                       int audioQuality) {
    UnitCoder coder;
    return coder.Compress(data, mask, audioQuality);
}

} // namespace mpq
