#include "platform/mpq/Codec.h"

#include <StormLib.h>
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

// What one call of a stream decoder reports.
enum class Step { Progress, End, Failed };

// Drives a stream decoder over the whole of `in` into exactly `out`. StormLib calls bzip2 until
// it reports the stream's end, which a damaged stream never does; here every call that neither
// ends nor fails must move a byte, so no stream gets more calls than it has bytes in and out.
// Once `out` is full the decoder gets one spare byte: filling it means the stream would go on.
template <typename Stream, typename Call>
Status DecodeStream(Stream& stream, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                    Call call) {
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
            if (stream.avail_out != (onSpare ? 1u : 0u)) {
                return Fail("unit decompresses short of its size");
            }
            if (stream.avail_in != 0) {
                return Fail("unit holds bytes after its compressed stream");
            }
            return Ok();
        }
        if (stream.avail_in == inBefore && stream.avail_out == outBefore) {
            return Fail("unit's compressed stream stops short");
        }
    }
    return Fail("unit's compressed stream does not end");
}

Status DecodeBzip2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        return Fail("bzip2 decoder cannot start");
    }
    Status status = DecodeStream(stream, in, out, [](bz_stream& s) {
        const int result = BZ2_bzDecompress(&s);
        return result == BZ_STREAM_END ? Step::End
               : result == BZ_OK       ? Step::Progress
                                       : Step::Failed;
    });
    BZ2_bzDecompressEnd(&stream);
    return status;
}

Status DecodeZlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return Fail("zlib decoder cannot start");
    }
    Status status = DecodeStream(stream, in, out, [](z_stream& s) {
        const int result = inflate(&s, Z_NO_FLUSH);
        // Z_BUF_ERROR is zlib's "no progress possible": the loop sees that for itself.
        return result == Z_STREAM_END                    ? Step::End
               : result == Z_OK || result == Z_BUF_ERROR ? Step::Progress
                                                         : Step::Failed;
    });
    inflateEnd(&stream);
    return status;
}

} // namespace

Status DecodeUnit(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out,
                  Packing packing, bool allowHuffman) {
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
    // A unit that packs to no less than its data is stored raw. StormLib's codecs refuse a
    // longer one; the bzip2 and zlib paths below must not accept more than they did.
    if (stored.size() > out.size()) {
        return Fail("stored unit is longer than its data");
    }
    // StormLib's decompressor asserts (and aborts) on the LZMA mask, which no format-1
    // archive uses.
    if (packing == Packing::Compressed && stored[0] == kMaskLzma) {
        return Fail("LZMA is no compression of this format");
    }
#ifdef MPQ_FUZZ_WITHOUT_HUFFMAN
    // StormLib 9.22's Huffman decoder writes wild on malformed input. The update calls never
    // decode Huffman (only audio is coded so), so fuzz runs leave it out and look for our faults.
    allowHuffman = false;
#endif
    if (packing == Packing::Compressed && !allowHuffman && (stored[0] & kMaskHuffman)) {
        return Fail("Huffman coding is for audio, not for this file");
    }
    if (packing == Packing::Compressed) {
        const std::uint8_t mask = stored[0];
        if (mask == kMaskBzip2) {
            return DecodeBzip2(stored.subspan(1), out);
        }
        if (mask == kMaskZlib) {
            return DecodeZlib(stored.subspan(1), out);
        }
        // StormLib's bzip2 stage runs forever on some damaged streams, and a chain through it
        // would have to be taken apart stage by stage; no archive we know of chains bzip2.
        if (mask & kMaskBzip2) {
            return Fail("bzip2 chained with other compressions is not read");
        }
    }
    // The codecs take non-const input; work on a copy of the stored bytes.
    std::vector<std::uint8_t> input(stored.begin(), stored.end());
    int produced = static_cast<int>(out.size());
    int ok = 0;
    if (packing == Packing::Compressed) {
        ok = SCompDecompress(out.data(), &produced, input.data(), static_cast<int>(input.size()));
    } else {
        ok = SCompExplode(out.data(), &produced, input.data(), static_cast<int>(input.size()));
    }
    if (!ok || produced != static_cast<int>(out.size())) {
        return Fail("unit does not decompress to its size");
    }
    return Ok();
}

std::vector<std::uint8_t> CompressUnit(std::span<const std::uint8_t> data, std::uint8_t mask,
                                       int audioQuality) {
    // DecodeUnit refuses bzip2 in a chain (and 0x12 as LZMA), and SCompCompress keeps every
    // stage that shrinks the data: such a mask is stored without its bzip2 stage.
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
