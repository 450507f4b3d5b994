#pragma once
// StormLib's codecs as the reference the codec tests compare ours with: its whole-unit
// compressor and decompressor, and the PKWARE, Huffman and ADPCM coders and decoders under them.
// StormLib.h stays in the .cpp, away from the engine's headers (see common/StormArchive.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace storm_codecs {

using Bytes = std::vector<std::uint8_t>;

// SCompCompress over `data` with the methods of `mask`: what it stores, mask byte first, or the
// data itself where no stage saves two bytes. `huffmanType` is its Huffman weight table for
// Huffman alone, `level` its ADPCM level. A refusal fails the test and gives no bytes.
Bytes Compress(const Bytes& data, unsigned mask, int huffmanType, int level);
// SCompDecompress of a unit, mask byte first, into a buffer of `size` bytes: the bytes it gives,
// or nullopt when it refuses. It refuses a unit not shorter than its buffer.
std::optional<Bytes> Decompress(const Bytes& unit, std::size_t size);

// SCompImplode, which picks the dictionary by the data's size. A refusal fails the test.
Bytes Implode(const Bytes& data);
// The DCL coder under it with a chosen literal mode (0 binary, 1 ASCII) and dictionary size.
Bytes ImplodeWith(const Bytes& data, unsigned mode, unsigned dictionarySize);
// The DCL decoder over `stream` into at most `size` bytes, as SCompExplode runs it; nullopt when
// it gives no bytes. SCompExplode itself decodes only streams shorter than their data, so longer
// ones go to the decoder it calls, with the same zeroed work area and output bound.
std::optional<Bytes> Explode(const Bytes& stream, std::size_t size);

// The Huffman coder under weight table `type`: the stream after the mask byte. Unlike
// SCompCompress it keeps a stream longer than its data.
Bytes EncodeHuffman(const Bytes& data, int type);

// The ADPCM coder at `bits` bits a step (2 to 6) and its decoder into a buffer of `size` bytes.
// Unlike SCompCompress and SCompDecompress they take inputs of any size and buffers of any
// length.
Bytes EncodeAdpcm(const Bytes& pcm, int channels, int bits);
Bytes DecodeAdpcm(const Bytes& stream, int channels, std::size_t size);

} // namespace storm_codecs
