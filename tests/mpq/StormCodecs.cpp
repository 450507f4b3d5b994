/*
 * Wraps StormLib's codecs in functions that take and return byte vectors. Each wrapper gives
 * StormLib a writable copy of the input or a read cursor over it, offers an output buffer sized
 * for the job, and trims the result to the length reported back. The PKWARE coder and decoder have
 * no buffer arguments, so they pull and push bytes through the callbacks of PklibStreams, which
 * carries the cursor and the output between calls. Refusals surface either as test failures, in
 * the encoders that check for them, or as nullopt in the decoders.
 */
#include "mpq/StormCodecs.h"

#include <gtest/gtest.h>

#include <StormLib.h>

#include <algorithm>
#include <cstring>

// StormLib's own coders and decoders, exported by the library though not declared in its header.
extern "C" unsigned int implode(unsigned int (*read)(char*, unsigned int*, void*),
                                void (*write)(char*, unsigned int*, void*), char* work, void* param,
                                unsigned int* mode, unsigned int* dictionarySize);
// C linkage leaves the parameter types out of the symbol, so a mismatch with the library here
// would still link.
extern "C" unsigned int explode(unsigned int (*read)(char*, unsigned int*, void*),
                                void (*write)(char*, unsigned int*, void*), char* work,
                                void* param);
// These three have C++ linkage: the parameter types are part of the symbol name, so changing one
// breaks the link.
void Compress_huff(void* out, int* outSize, void* in, int inSize, int* type, int level);
int CompressADPCM(void* out, int outSize, void* in, int inSize, int channels, int level);
int DecompressADPCM(void* out, int outSize, void* in, int inSize, int channels);

namespace storm_codecs {

namespace {

// What the DCL callbacks read from and write to; at most `limit` bytes are kept, as an output
// buffer of that size keeps them.
struct PklibStreams {
    // Borrowed, not copied: the vector must outlive the coder or decoder call.
    const Bytes* in;
    std::size_t read = 0;
    Bytes out;
    std::size_t limit = SIZE_MAX;

    // Hands over the next bytes, at most `*wanted`, and returns 0 once the input is used up.
    // `read` never passes the input's size, so the subtraction cannot wrap.
    static unsigned int Read(char* buffer, unsigned int* wanted, void* param) {
        auto& s = *static_cast<PklibStreams*>(param);
        const std::size_t n = std::min<std::size_t>(*wanted, s.in->size() - s.read);
        std::memcpy(buffer, s.in->data() + s.read, n);
        s.read += n;
        return static_cast<unsigned int>(n);
    }
    // Bytes past `limit` are dropped without telling the caller: with a limit of 10 and 8 bytes
    // held, a write of 4 keeps 2 and later ones keep none.
    static void Write(char* buffer, unsigned int* wanted, void* param) {
        auto& s = *static_cast<PklibStreams*>(param);
        const std::size_t n = std::min<std::size_t>(*wanted, s.limit - s.out.size());
        s.out.insert(s.out.end(), buffer, buffer + n);
    }
};

constexpr std::size_t kPklibWork = 1 << 16; // larger than the coder's and decoder's work areas

} // namespace

Bytes Compress(const Bytes& data, unsigned mask, int huffmanType, int level) {
    Bytes input = data;
    input.reserve(input.size() + 1); // it refuses a null buffer, even one of 0 bytes
    Bytes unit(data.size() * 4 + 1024);
    // Capacity going in, length of the stored unit coming out.
    int size = static_cast<int>(unit.size());
    if (!SCompCompress(unit.data(), &size, input.data(), static_cast<int>(input.size()), mask,
                       huffmanType, level)) {
        ADD_FAILURE() << "SCompCompress refused mask " << mask;
        return {};
    }
    unit.resize(static_cast<std::size_t>(size));
    return unit;
}

std::optional<Bytes> Decompress(const Bytes& unit, std::size_t size) {
    Bytes input = unit;
    Bytes out(size);
    int produced = static_cast<int>(size);
    if (!SCompDecompress(out.data(), &produced, input.data(), static_cast<int>(input.size()))) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

Bytes Implode(const Bytes& data) {
    Bytes input = data;
    // The 64 spare bytes leave room for output even when `data` is empty.
    Bytes out(data.size() * 2 + 64);
    int size = static_cast<int>(out.size());
    EXPECT_TRUE(SCompImplode(out.data(), &size, input.data(), static_cast<int>(input.size())));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

Bytes ImplodeWith(const Bytes& data, unsigned mode, unsigned dictionarySize) {
    // With no limit, a stream that outgrows its data is kept whole.
    PklibStreams streams{&data, 0, {}, SIZE_MAX};
    std::vector<char> work(kPklibWork, 0);
    // The coder takes mode and dictionary size by pointer, so it gets the addresses of this
    // function's own copies.
    EXPECT_EQ(implode(PklibStreams::Read, PklibStreams::Write, work.data(), &streams, &mode,
                      &dictionarySize),
              0u);
    return streams.out;
}

std::optional<Bytes> Explode(const Bytes& stream, std::size_t size) {
    Bytes input = stream;
    // Equal lengths take the callback route too: a 10-byte stream for 10 bytes of data skips
    // SCompExplode.
    if (stream.size() < size) {
        Bytes out(size);
        int produced = static_cast<int>(size);
        if (!SCompExplode(out.data(), &produced, input.data(), static_cast<int>(input.size()))) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(produced));
        return out;
    }
    PklibStreams streams{&input, 0, {}, size};
    std::vector<char> work(kPklibWork, 0);
    // The result code is not looked at; whether any bytes came out decides. A `size` of 0
    // therefore always ends in nullopt, since Write keeps nothing.
    explode(PklibStreams::Read, PklibStreams::Write, work.data(), &streams);
    if (streams.out.empty()) {
        return std::nullopt;
    }
    return streams.out;
}

Bytes EncodeHuffman(const Bytes& data, int type) {
    // No code is longer than 4 bytes at the sizes tested, so the buffer never cuts a stream.
    Bytes input = data;
    // Sized for expansion: 100 bytes of data get 1424 bytes of room, and empty data still gets
    // 1024.
    Bytes packed(data.size() * 4 + 1024);
    int size = static_cast<int>(packed.size());
    Compress_huff(packed.data(), &size, input.data(), static_cast<int>(input.size()), &type, 0);
    packed.resize(static_cast<std::size_t>(size));
    return packed;
}

Bytes EncodeAdpcm(const Bytes& pcm, int channels, int bits) {
    Bytes input = pcm;
    Bytes out(pcm.size() * 2 + 64);
    // The coder returns the stream's length instead of updating a size argument, so the trim below
    // uses the return value.
    const int size = CompressADPCM(out.data(), static_cast<int>(out.size()), input.data(),
                                   static_cast<int>(input.size()), channels, bits);
    out.resize(static_cast<std::size_t>(size));
    return out;
}

Bytes DecodeAdpcm(const Bytes& stream, int channels, std::size_t size) {
    Bytes input = stream;
    Bytes out(size);
    // `size` is the room offered; the decoder may return fewer bytes, and the vector shrinks to
    // that count.
    const int produced = DecompressADPCM(out.data(), static_cast<int>(size), input.data(),
                                         static_cast<int>(input.size()), channels);
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

} // namespace storm_codecs
