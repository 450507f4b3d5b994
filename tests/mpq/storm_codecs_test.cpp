// Our PKWARE DCL, Huffman and ADPCM codecs against StormLib's (StormCodecs.h), codec by codec:
// each coder writes what StormLib's writes (PKWARE's, which is ours, what StormLib's decoder
// reads back), StormLib's streams decode through ours as through its own, damaged streams end
// within their buffers, and every packed unit of the real maps decodes as StormLib decodes it.
#include "mpq/codec/Adpcm.h"
#include "mpq/codec/Codec.h"
#include "mpq/codec/Huffman.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/MpqTestSupport.h"
#include "mpq/codec/Pkware.h"
#include "mpq/StormCodecs.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace oracle = storm_codecs;
using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes WithMask(std::uint8_t mask, const Bytes& stream) {
    Bytes unit(stream.size() + 1, mask);
    std::copy(stream.begin(), stream.end(), unit.begin() + 1);
    return unit;
}

// What a decode into a buffer with guard bytes behind it gave: its result, the buffer's bytes,
// and whether it touched the guard.
template <typename Outcome> struct Guarded {
    Outcome result;
    Bytes buffer;
    bool wroteBeyond;
};

template <typename Decode> auto DecodeGuarded(std::size_t size, Decode decode) {
    constexpr std::size_t kGuard = 64;
    constexpr std::uint8_t kGuardByte = 0xA5;
    Bytes buffer(size + kGuard, kGuardByte);
    auto result = decode(std::span<std::uint8_t>(buffer).first(size));
    const bool beyond = std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(size),
                                    buffer.end(), [](auto b) { return b != kGuardByte; });
    buffer.resize(size);
    return Guarded<decltype(result)>{std::move(result), std::move(buffer), beyond};
}

std::optional<Bytes> OurExplode(const Bytes& stream, std::size_t size) {
    Bytes out(size);
    auto produced = mpq::Explode(stream, out);
    if (!produced) {
        return std::nullopt;
    }
    out.resize(*produced);
    return out;
}

std::optional<Bytes> OurDecodeUnit(const Bytes& unit, std::size_t size) {
    Bytes out(size);
    if (!mpq::DecodeUnit(unit, out, mpq::Packing::Compressed)) {
        return std::nullopt;
    }
    return out;
}

std::uint8_t MaskOf(int channels) {
    return channels == 2 ? mpq::kMaskAdpcmStereo : mpq::kMaskAdpcmMono;
}

// SCompCompress's ADPCM stage (its mask byte stripped), or nullopt when it stores the data as
// it stands.
std::optional<Bytes> StormAdpcmStage(const Bytes& pcm, int channels, int level) {
    const Bytes unit = oracle::Compress(pcm, MaskOf(channels), 0, level);
    if (unit.empty() || unit[0] != MaskOf(channels)) {
        return std::nullopt;
    }
    return Bytes(unit.begin() + 1, unit.end());
}

// SCompDecompress over an ADPCM stage with its mask byte in front, into a buffer of `size`
// bytes; nullopt when it fails (as it does for a buffer not longer than the unit, or no output).
std::optional<Bytes> StormDecodeStage(const Bytes& stage, int channels, std::size_t size) {
    return oracle::Decompress(WithMask(MaskOf(channels), stage), size);
}

// Our ADPCM decoder into a buffer of `size` bytes (the input is a copy of its exact size, so the
// sanitizers see reads past it); nullopt on failure or on a write past the buffer, which
// `fault` then names.
std::optional<Bytes> OurDecodeAdpcm(const Bytes& stage, int channels, std::size_t size,
                                    std::string* fault = nullptr) {
    const Bytes input = stage;
    auto ours = DecodeGuarded(
        size, [&](std::span<std::uint8_t> out) { return mpq::DecodeAdpcm(input, out, channels); });
    if (ours.wroteBeyond) {
        if (fault) {
            *fault = "wrote past the buffer";
        }
        return std::nullopt;
    }
    if (!ours.result || *ours.result > size) {
        return std::nullopt;
    }
    ours.buffer.resize(*ours.result);
    return ours.buffer;
}

// ---- PKWARE DCL

// Data of the kinds maps hold: text, noise, runs, tables of small records, and a mix of them.
Bytes PkwareData(int kind, std::size_t size, std::mt19937& random) {
    Bytes data(size);
    static const std::string words[] = {"unit ", "gold ", "mine ",     "trigger ", "call ",
                                        "set ",  "udg_",  "endif\r\n", "0.00 ",    "Hfoo"};
    switch (kind) {
    case 0: // noise
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(random());
        }
        break;
    case 1: { // text
        std::string text;
        while (text.size() < size) {
            text += words[random() % 10];
        }
        std::copy_n(text.begin(), size, data.begin());
        break;
    }
    case 2: // one byte repeated
        std::fill(data.begin(), data.end(), 0x41);
        break;
    case 3: // records: small integers, floats and ids
        for (std::size_t i = 0; i < size; ++i) {
            data[i] =
                static_cast<std::uint8_t>(i % 12 < 4   ? (i / 12) & 0xFF
                                          : i % 12 < 8 ? random() % 4
                                                       : static_cast<std::uint8_t>("Hpal"[i % 4]));
        }
        break;
    default: // a mix of the others, in pieces
        for (std::size_t at = 0; at < size;) {
            const std::size_t piece = std::min<std::size_t>(size - at, 200 + random() % 8000);
            const Bytes part = PkwareData(static_cast<int>(random() % 4), piece, random);
            std::copy(part.begin(), part.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
            at += piece;
        }
        break;
    }
    return data;
}

// Our streams explode to their data through StormLib's decoder and through ours, over sizes
// around the dictionary thresholds and window sizes.
TEST(Pkware, OurStreamsExplodeToTheirDataThroughBothDecoders) {
    std::mt19937 random(5);
    std::size_t cases = 0;
    std::vector<std::string> faults;
    const std::size_t sizes[] = {1,     2,    3,    17,   0x5FF, 0x600, 0x601, 0xBFF,  0xC00,
                                 0xC01, 4095, 4096, 4097, 8193,  65535, 65536, 100000, 1 << 20};
    for (const std::size_t size : sizes) {
        for (int kind = 0; kind < 5; ++kind) {
            const Bytes data = PkwareData(kind, size, random);
            const Bytes stream = mpq::Implode(data);
            const std::string what =
                std::to_string(size) + " bytes of kind " + std::to_string(kind);
            ++cases;
            if (OurExplode(stream, size) != data) {
                faults.push_back(what + ": our Explode gives other bytes");
            }
            if (oracle::Explode(stream, size) != data) {
                faults.push_back(what + ": StormLib's decoder gives other bytes");
            }
        }
    }
    // No data gives the header and the end code alone; StormLib refuses streams that short
    // (and any that give no bytes), so only ours reads it.
    const Bytes empty = mpq::Implode({});
    EXPECT_EQ(empty.size(), 4u);
    EXPECT_EQ(OurExplode(empty, 0), Bytes{});
    EXPECT_EQ(OurExplode(empty, 10), Bytes{});
    std::cout << "[ figures  ] " << cases << " of our streams explode to their data through both "
              << "decoders\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// Our coder against SCompImplode on the same data: sizes and throughput, printed only.
TEST(Pkware, ImplodeSizeAndSpeedAgainstStormLib) {
    std::mt19937 random(8);
    const Bytes mix = PkwareData(4, 1 << 20, random);
    const Bytes text = PkwareData(1, 1 << 20, random);
    Bytes wav = ToBytes(testing_support::MakeWav(2, 1 << 18, 3));
    Bytes maps = ToBytes(testing_support::MakeBytes(1 << 20, 4));
    const std::pair<const char*, const Bytes*> inputs[] = {
        {"1 MB mix", &mix}, {"1 MB text", &text}, {"1 MB wav", &wav}, {"1 MB MakeBytes", &maps}};
    for (const auto& [what, data] : inputs) {
        // Sectors of 4 KB, as archives store them, and the whole at once.
        for (const std::size_t sector : {std::size_t{4096}, data->size()}) {
            std::size_t ours = 0;
            std::size_t storm = 0;
            double ourSeconds = 0;
            double stormSeconds = 0;
            mpq::Imploder coder; // one for the file's units, as the writer keeps it
            for (std::size_t at = 0; at < data->size(); at += sector) {
                const Bytes piece(data->begin() + static_cast<std::ptrdiff_t>(at),
                                  data->begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(data->size(), at + sector)));
                auto start = std::chrono::steady_clock::now();
                const Bytes a = coder.Implode(piece);
                auto middle = std::chrono::steady_clock::now();
                const Bytes b = oracle::Implode(piece);
                auto end = std::chrono::steady_clock::now();
                ourSeconds += std::chrono::duration<double>(middle - start).count();
                stormSeconds += std::chrono::duration<double>(end - middle).count();
                ours += a.size();
                storm += b.size();
                ASSERT_EQ(OurExplode(a, piece.size()), piece);
            }
            const double mb = static_cast<double>(data->size()) / 1e6;
            std::cout << "[ figures  ] " << what << " in units of " << sector << ": ours " << ours
                      << " bytes at " << mb / ourSeconds << " MB/s, SCompImplode " << storm
                      << " bytes at " << mb / stormSeconds << " MB/s (size "
                      << 100.0 * static_cast<double>(ours) / static_cast<double>(storm)
                      << "%, speed x" << stormSeconds / ourSeconds << ")\n";
        }
    }
}

// StormLib's streams, in both literal modes and with each dictionary size, explode through ours
// as through SCompExplode, whole and into a shorter buffer, which takes the data's start.
TEST(Pkware, StormLibsStreamsExplodeAsStormLibExplodesThem) {
    std::mt19937 random(11);
    std::size_t streams = 0;
    std::vector<std::string> faults;
    std::vector<std::size_t> sizes = {1, 2, 3, 4, 5, 255, 0x600, 4096, 4097, 70000};
    for (int i = 0; i < 12; ++i) {
        sizes.push_back(1 + random() % 30000);
    }
    for (const unsigned mode : {0u, 1u}) {
        for (const unsigned dictionary : {1024u, 2048u, 4096u}) {
            for (const std::size_t size : sizes) {
                for (int kind = 0; kind < 5; ++kind) {
                    const Bytes data = PkwareData(kind, size, random);
                    const Bytes stream = oracle::ImplodeWith(data, mode, dictionary);
                    const std::string what = "mode " + std::to_string(mode) + ", dictionary " +
                                             std::to_string(dictionary) + ", " +
                                             std::to_string(size) + " bytes of kind " +
                                             std::to_string(kind);
                    ++streams;
                    const auto storm = oracle::Explode(stream, size);
                    const auto ours = OurExplode(stream, size);
                    if (ours != data) {
                        faults.push_back(what + ": ours gives other bytes");
                    }
                    if (storm != ours) {
                        faults.push_back(what + ": SCompExplode and ours differ");
                    }
                    const std::size_t part = random() % (size + 1);
                    if (part > 0 && OurExplode(stream, part) != oracle::Explode(stream, part)) {
                        faults.push_back(what + ": the first " + std::to_string(part) + " differ");
                    }
                }
            }
        }
    }
    // SCompImplode itself picks the dictionary by the data's size.
    for (const std::size_t size : {100u, 0x600u, 0xC00u, 50000u}) {
        ++streams;
        const Bytes data = PkwareData(4, size, random);
        const Bytes stream = oracle::Implode(data);
        if (OurExplode(stream, size) != data) {
            faults.push_back("SCompImplode of " + std::to_string(size) + " bytes");
        }
    }
    std::cout << "[ figures  ] " << streams << " StormLib streams exploded alike\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// Every cut, every byte inverted, random changes and noise after each header: each explode ends
// within its buffer, and where StormLib fills the buffer, ours gives the same bytes.
TEST(Pkware, DamagedStreamsEndWithinTheirBuffers) {
    std::mt19937 random(17);
    const Bytes text = PkwareData(1, 3000, random);
    const Bytes mix = PkwareData(4, 9000, random);
    const std::vector<std::pair<Bytes, std::size_t>> streams = {
        {mpq::Implode(text), text.size()},
        {oracle::ImplodeWith(text, 1, 2048), text.size()},
        {oracle::ImplodeWith(mix, 0, 4096), mix.size()},
        {oracle::ImplodeWith(mix, 1, 1024), mix.size()},
    };
    std::size_t explodes = 0;
    std::size_t filled = 0;
    std::vector<std::string> faults;
    auto check = [&](const Bytes& stream, std::size_t size, const std::string& what) {
        ++explodes;
        const auto ours = DecodeGuarded(
            size, [&](std::span<std::uint8_t> out) { return mpq::Explode(stream, out); });
        if (ours.wroteBeyond) {
            faults.push_back(what + ": wrote past the buffer");
        }
        if (ours.result && *ours.result > size) {
            faults.push_back(what + ": claims more than the buffer");
        }
        const auto storm = oracle::Explode(stream, size);
        if (storm && storm->size() == size && size > 0) {
            ++filled;
            if (!ours.result || *ours.result != size || *storm != ours.buffer) {
                faults.push_back(what + ": StormLib fills the buffer, ours differs");
            }
        }
    };
    for (const auto& [stream, size] : streams) {
        for (std::size_t cut = 0; cut < stream.size(); ++cut) {
            check(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), size,
                  "cut to " + std::to_string(cut));
        }
        for (std::size_t at = 0; at < stream.size(); ++at) {
            Bytes changed = stream;
            changed[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            check(changed, size, "bit flipped in byte " + std::to_string(at));
        }
        for (int round = 0; round < 300; ++round) {
            Bytes changed = stream;
            for (int n = 0; n < 3; ++n) {
                changed[2 + random() % (changed.size() - 2)] = static_cast<std::uint8_t>(random());
            }
            check(changed, random() % (size + 20), "random change " + std::to_string(round));
        }
    }
    for (const std::uint8_t mode : std::initializer_list<std::uint8_t>{0, 1, 2}) {
        for (const std::uint8_t dictionary : std::initializer_list<std::uint8_t>{3, 4, 5, 6, 7}) {
            for (int round = 0; round < 40; ++round) {
                Bytes noise = PkwareData(0, random() % 700, random);
                noise.insert(noise.begin(), {mode, dictionary});
                check(noise, random() % 6000,
                      "noise after header " + std::to_string(mode) + "/" +
                          std::to_string(dictionary));
            }
        }
    }
    std::cout << "[ figures  ] " << explodes << " damaged streams exploded, " << filled
              << " of them filled by StormLib as by ours\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// ---- Huffman

// Data of the kinds the weight tables are made for, and some they are not.
Bytes HuffmanData(int kind, std::size_t size, std::mt19937& random) {
    Bytes data(size);
    const auto alphabet = 1 + random() % 256;
    for (std::size_t i = 0; i < size; ++i) {
        const auto r = static_cast<std::uint32_t>(random());
        switch (kind) {
        case 0: // noise: every value, most of them new to the sparse tables
            data[i] = static_cast<std::uint8_t>(r);
            break;
        case 1: // text
            data[i] = static_cast<std::uint8_t>("unit gold mine trigger \r\n"[r % 25]);
            break;
        case 2: // mostly zeros
            data[i] = r % 8 == 0 ? static_cast<std::uint8_t>(r >> 8) : 0;
            break;
        case 3: // a small alphabet from the top
            data[i] = static_cast<std::uint8_t>(255 - r % alphabet);
            break;
        case 4: // a ramp
            data[i] = static_cast<std::uint8_t>(i);
            break;
        default: // 16-bit samples
            data[i] = static_cast<std::uint8_t>(
                i % 2 ? static_cast<int>(40 * std::sin(static_cast<double>(i) * 0.01)) + 64
                      : static_cast<int>(r % 256));
            break;
        }
    }
    return data;
}

// What the coder is given: the kinds of HuffmanData, audio as StormLib's own ADPCM stage leaves it
// (what Huffman codes in a WAV file's sectors), and a long run that another value then
// overtakes, which moves the heaviest nodes far up the tree. Each at sizes from none to 64 KiB.
struct EncoderCase {
    std::string what;
    Bytes data;
};

std::vector<EncoderCase> EncoderCases() {
    std::mt19937 random(29);
    const Bytes pcm = ToBytes(testing_support::MakeWav(2, 100000, 7).substr(44));
    const Bytes mono = oracle::Compress(pcm, mpq::kMaskAdpcmMono, 0, 0);
    const Bytes stereo = oracle::Compress(pcm, mpq::kMaskAdpcmStereo, 0, 3);
    const char* kinds[] = {"noise",          "text",        "mostly zeros",
                           "a top alphabet", "every value", "16-bit samples"};
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 100, 256, 4096, 65536};
    for (int i = 0; i < 2; ++i) {
        sizes.push_back(1 + random() % 20000);
    }
    std::vector<EncoderCase> cases;
    for (const std::size_t size : sizes) {
        const auto prefix = [size](const Bytes& from) {
            return Bytes(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(size));
        };
        for (int kind = 0; kind < 6; ++kind) {
            cases.push_back({kinds[kind], HuffmanData(kind, size, random)});
        }
        cases.push_back({"WAV samples", prefix(pcm)});
        cases.push_back({"ADPCM mono", prefix(Bytes(mono.begin() + 1, mono.end()))});
        cases.push_back({"ADPCM stereo", prefix(Bytes(stereo.begin() + 1, stereo.end()))});
        Bytes run(size, 0x20);
        std::fill(run.begin() + static_cast<std::ptrdiff_t>(size / 3), run.end(), 0x41);
        cases.push_back({"a run overtaken", run});
    }
    for (EncoderCase& c : cases) {
        c.what += ", " + std::to_string(c.data.size()) + " bytes";
    }
    return cases;
}

// Each case under each weight table: our stream is StormLib's coder's, and SCompCompress with
// Huffman alone stores it behind the mask byte exactly when it is at least 2 bytes shorter than
// the data, the data itself otherwise. The coding rates are printed, not judged.
TEST(Huffman, EncoderWritesStormLibsBytes) {
    using Clock = std::chrono::steady_clock;
    std::size_t streams = 0;
    std::size_t units = 0;
    std::size_t bytes = 0;
    Clock::duration ours{};
    Clock::duration storm{};
    std::vector<std::string> faults;
    for (const EncoderCase& c : EncoderCases()) {
        for (int type = 0; type <= 8; ++type) {
            const std::string what = c.what + ", type " + std::to_string(type);
            const auto start = Clock::now();
            const Bytes stream = mpq::EncodeHuffman(c.data, static_cast<std::uint8_t>(type));
            const auto middle = Clock::now();
            const Bytes expected = oracle::EncodeHuffman(c.data, type);
            storm += Clock::now() - middle;
            ours += middle - start;
            bytes += c.data.size();
            ++streams;
            if (stream != expected) {
                faults.push_back(what + ": other bytes than StormLib's coder");
                continue;
            }
            const Bytes unit = oracle::Compress(c.data, mpq::kMaskHuffman, type, 0);
            if (stream.size() + 2 <= c.data.size()) {
                ++units;
                if (unit != WithMask(mpq::kMaskHuffman, stream)) {
                    faults.push_back(what + ": other bytes than SCompCompress");
                }
            } else if (unit != c.data) {
                faults.push_back(what + ": SCompCompress did not store the data itself");
            }
        }
    }
    const auto rate = [bytes](Clock::duration time) {
        return static_cast<double>(bytes) / std::chrono::duration<double>(time).count() / 1e6;
    };
    std::cout << "[ figures  ] " << streams << " streams alike with StormLib's coder, " << units
              << " of them also with SCompCompress's units\n"
              << "[ figures  ] coding " << bytes << " bytes: ours " << rate(ours)
              << " MB/s, StormLib's " << rate(storm) << " MB/s\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// Each case under each weight table decodes to its data through DecodeHuffman (which stops at
// the end code though its buffer is longer) and, as a unit shorter than its data, through
// SCompDecompress. That one refuses a stream whose end code begins in its last 6 bits, its own
// coder's too: those are counted. Types past 8 have no stream.
TEST(Huffman, EncodedStreamsDecodeToTheirData) {
    std::size_t decoded = 0;
    std::size_t withStorm = 0;
    std::size_t stormRefused = 0;
    std::vector<std::string> faults;
    for (const EncoderCase& c : EncoderCases()) {
        for (int type = 0; type <= 8; ++type) {
            const std::string what = c.what + ", type " + std::to_string(type);
            const Bytes stream = mpq::EncodeHuffman(c.data, static_cast<std::uint8_t>(type));
            Bytes out(c.data.size() + 16);
            const auto produced = mpq::DecodeHuffman(stream, out);
            ++decoded;
            if (!produced || *produced != c.data.size() ||
                !std::equal(c.data.begin(), c.data.end(), out.begin())) {
                faults.push_back(what + ": DecodeHuffman " +
                                 (produced ? "gives other bytes" : produced.error().message));
            }
            const Bytes unit = WithMask(mpq::kMaskHuffman, stream);
            if (unit.size() < c.data.size()) {
                const auto storm = oracle::Decompress(unit, c.data.size());
                if (!storm) {
                    ++stormRefused;
                } else if (++withStorm; *storm != c.data) {
                    faults.push_back(what + ": SCompDecompress gives other bytes");
                }
            }
        }
    }
    for (const int type : {9, 15, 16, 255}) {
        EXPECT_TRUE(mpq::EncodeHuffman(ToBytes("data"), static_cast<std::uint8_t>(type)).empty());
    }
    std::cout << "[ figures  ] " << decoded << " of our streams decoded by DecodeHuffman, "
              << withStorm << " also by SCompDecompress; it refused " << stormRefused << "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// SCompCompress with ADPCM and Huffman (0x41, 0x81): its ADPCM stage picks the Huffman weight
// table by the ADPCM level (1-2: 6, 3: 8, any other: 7), and a stage that does not save 2 bytes
// is dropped from the mask, its input going on to the next. Built from StormLib's ADPCM stage
// and our coder, each unit is SCompCompress's.
TEST(Huffman, HuffmanAfterAdpcmIsOurCoderUnderTheLevelsTable) {
    const auto tableFor = [](int level) {
        return level == 1 || level == 2 ? 6 : level == 3 ? 8 : 7;
    };
    const Bytes mono = ToBytes(testing_support::MakeWav(1, 20000, 11).substr(44));
    const Bytes stereo = ToBytes(testing_support::MakeWav(2, 20000, 12).substr(44));
    std::array<std::size_t, 4> units{}; // by which stages shrank: none, Huffman, ADPCM, both
    std::vector<std::string> faults;
    for (const auto& [audio, pcm] :
         {std::pair{mpq::kMaskAdpcmMono, &mono}, std::pair{mpq::kMaskAdpcmStereo, &stereo}}) {
        for (const int level : {-1, 0, 1, 2, 3, 4}) {
            // The usual sectors and odd ones; silence, in tiny ones too, which ADPCM cannot
            // shrink while Huffman may.
            std::vector<Bytes> sectors = {Bytes(4096, 0), Bytes(3, 7)};
            for (std::size_t size = 1; size <= 24; ++size) {
                sectors.emplace_back(size, 0);
            }
            for (const std::size_t size : {std::size_t{4096}, std::size_t{1002}}) {
                for (std::size_t at = 0; at < pcm->size(); at += size) {
                    const auto end = std::min(pcm->size(), at + size);
                    sectors.emplace_back(pcm->begin() + static_cast<std::ptrdiff_t>(at),
                                         pcm->begin() + static_cast<std::ptrdiff_t>(end));
                }
            }
            for (const Bytes& data : sectors) {
                const Bytes adpcmUnit = oracle::Compress(data, audio, 0, level);
                const bool adpcmShrank = adpcmUnit.size() < data.size();
                const Bytes stage =
                    adpcmShrank ? Bytes(adpcmUnit.begin() + 1, adpcmUnit.end()) : data;
                const Bytes stream =
                    mpq::EncodeHuffman(stage, static_cast<std::uint8_t>(tableFor(level)));
                const bool huffmanShrank = stream.size() + 2 <= stage.size();
                const std::uint8_t mask = static_cast<std::uint8_t>(
                    (adpcmShrank ? audio : 0) | (huffmanShrank ? mpq::kMaskHuffman : 0));
                const Bytes expected =
                    mask == 0 ? data : WithMask(mask, huffmanShrank ? stream : stage);
                ++units[(adpcmShrank ? 2u : 0u) + (huffmanShrank ? 1u : 0u)];
                if (oracle::Compress(data, audio | mpq::kMaskHuffman, 0, level) != expected) {
                    faults.push_back("mask " + std::to_string(audio | 1) + ", level " +
                                     std::to_string(level) + ", " + std::to_string(data.size()) +
                                     " bytes: other bytes than SCompCompress");
                }
            }
        }
    }
    std::cout << "[ figures  ] " << units[0] + units[1] + units[2] + units[3]
              << " ADPCM units alike with SCompCompress: " << units[3] << " with both stages, "
              << units[2] << " with ADPCM alone, " << units[1] << " with Huffman alone, "
              << units[0] << " raw\n";
    EXPECT_GT(units[3], 200u);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// Every stream is decoded whole, and again into a shorter buffer, which takes the data's start.
// SCompDecompress, where it decodes the unit, gives the same bytes; on some short streams it
// fails although the stream is its own coder's (and ours gives the data): those are counted.
TEST(Huffman, StreamsOfStormLibsCoderDecodeToTheirData) {
    std::mt19937 random(13);
    std::size_t streams = 0;
    std::size_t withStorm = 0;
    std::size_t stormRefused = 0;
    std::vector<std::string> faults;
    std::vector<std::size_t> sizes = {1, 2, 3, 7, 255, 256, 257, 4095, 4096, 4097, 65536};
    for (int i = 0; i < 40; ++i) {
        sizes.push_back(1 + random() % 20000);
    }
    for (int type = 0; type <= 8; ++type) {
        for (const std::size_t size : sizes) {
            for (int kind = 0; kind < 6; ++kind) {
                const Bytes data = HuffmanData(kind, size, random);
                const Bytes stream = oracle::EncodeHuffman(data, type);
                const std::string what = "type " + std::to_string(type) + ", " +
                                         std::to_string(size) + " bytes of kind " +
                                         std::to_string(kind);
                ++streams;
                Bytes out(size);
                auto produced = mpq::DecodeHuffman(stream, out);
                if (!produced || *produced != size || out != data) {
                    faults.push_back(what + ": " +
                                     (produced ? "other bytes" : produced.error().message));
                    continue;
                }
                const std::size_t part = random() % (size + 1);
                Bytes start(part);
                produced = mpq::DecodeHuffman(stream, start);
                if (!produced || *produced != part ||
                    !std::equal(start.begin(), start.end(), data.begin())) {
                    faults.push_back(what + ": the first " + std::to_string(part) + " differ");
                }
                // StormLib decodes only units shorter than their data.
                const Bytes unit = WithMask(mpq::kMaskHuffman, stream);
                if (unit.size() < size) {
                    const auto storm = oracle::Decompress(unit, size);
                    const auto ours = OurDecodeUnit(unit, size);
                    if (!storm) {
                        ++stormRefused;
                    } else if (++withStorm; storm != ours) {
                        faults.push_back(what + ": DecodeUnit and SCompDecompress differ");
                    }
                    if (ours != data) {
                        faults.push_back(what + ": DecodeUnit gives other bytes");
                    }
                }
            }
        }
    }
    std::cout << "[ figures  ] " << streams << " streams of StormLib's Huffman coder decoded, "
              << withStorm << " of them also by SCompDecompress, alike; it refused " << stormRefused
              << " more\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// The type is the first byte's low four bits, as StormLib reads it; types past 8 are refused.
TEST(Huffman, TheTypeIsTheFirstBytesLowNibble) {
    std::mt19937 random(3);
    const Bytes data = HuffmanData(1, 3000, random);
    Bytes unit = WithMask(mpq::kMaskHuffman, oracle::EncodeHuffman(data, 2));
    unit[1] = 0x72;
    EXPECT_EQ(oracle::Decompress(unit, data.size()), data);
    EXPECT_EQ(OurDecodeUnit(unit, data.size()), data);
    for (const std::uint8_t type : std::initializer_list<std::uint8_t>{0x09, 0x0F, 0x19}) {
        unit[1] = type;
        EXPECT_FALSE(OurDecodeUnit(unit, data.size())) << static_cast<int>(type);
    }
}

// What the engine's writer stores for audio (Huffman over ADPCM, at each quality) and for
// other masks with Huffman in them, sector by sector of real WAV data and of text.
TEST(Huffman, UnitsOfSCompCompressDecodeAsStormLibDecodesThem) {
    std::size_t units = 0;
    std::vector<std::string> faults;
    const std::string mono = testing_support::MakeWav(1, 30000, 4);
    const std::string stereo = testing_support::MakeWav(2, 30000, 5);
    const std::string text = testing_support::MakeBytes(30000, 6);
    struct Source {
        const char* what;
        Bytes data;
        std::vector<std::uint8_t> masks;
    };
    const Source sources[] = {
        {"mono WAV", ToBytes(mono.substr(44)), {0x41, 0x40, 0x01}},
        {"stereo WAV", ToBytes(stereo.substr(44)), {0x81, 0x80, 0x01}},
        {"text", ToBytes(text), {0x01, 0x03, 0x09, 0x0B}},
    };
    for (const Source& source : sources) {
        for (const std::uint8_t mask : source.masks) {
            for (const int quality : {0, 1, 2}) {
                // Sectors of the usual size and of odd ones, the last one short.
                for (const std::size_t sector : {std::size_t{4096}, std::size_t{1002}}) {
                    for (std::size_t at = 0; at < source.data.size(); at += sector) {
                        const std::size_t size = std::min(sector, source.data.size() - at);
                        const Bytes data(source.data.begin() + static_cast<std::ptrdiff_t>(at),
                                         source.data.begin() +
                                             static_cast<std::ptrdiff_t>(at + size));
                        const Bytes unit = mpq::CompressUnit(data, mask, quality);
                        if (unit.size() >= size || (unit[0] & mpq::kMaskHuffman) == 0) {
                            continue; // stored raw, or without Huffman
                        }
                        ++units;
                        const auto storm = oracle::Decompress(unit, size);
                        const auto ours = OurDecodeUnit(unit, size);
                        if (!storm || ours != storm) {
                            faults.push_back(std::string(source.what) + ", mask " +
                                             std::to_string(unit[0]) + ", sector at " +
                                             std::to_string(at) + ": " +
                                             (ours ? "other bytes" : "refused"));
                        } else if (!(unit[0] & mpq::kMaskAudio) && *ours != data) {
                            faults.push_back(std::string(source.what) + ": lossless unit lost");
                        }
                    }
                }
            }
        }
    }
    std::cout << "[ figures  ] " << units << " units of SCompCompress with Huffman compared\n";
    EXPECT_GT(units, 300u);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// Every cut, every byte inverted and random changes of Huffman streams, alone and over ADPCM:
// each decode ends, and none writes past its buffer. (Huffman has no checksum: a change may
// well decode to other bytes.)
TEST(Huffman, DamagedStreamsEndWithinTheirBuffers) {
    std::mt19937 random(21);
    const Bytes text = ToBytes(testing_support::MakeBytes(2000, 9));
    const Bytes pcm = ToBytes(testing_support::MakeWav(2, 1000, 3).substr(44));
    const std::vector<std::pair<Bytes, std::size_t>> units = {
        {WithMask(mpq::kMaskHuffman, oracle::EncodeHuffman(text, 0)), text.size()},
        {WithMask(mpq::kMaskHuffman, oracle::EncodeHuffman(text, 1)), text.size()},
        {WithMask(mpq::kMaskHuffman, oracle::EncodeHuffman(HuffmanData(0, 700, random), 0)), 700},
        {mpq::CompressUnit(pcm, 0x81, 0), pcm.size()},
    };
    std::size_t decodes = 0;
    std::vector<std::string> faults;
    auto check = [&](const Bytes& stored, std::size_t size, const std::string& what) {
        ++decodes;
        if (DecodeGuarded(size, [&](std::span<std::uint8_t> out) {
                return mpq::DecodeUnit(stored, out, mpq::Packing::Compressed);
            }).wroteBeyond) {
            faults.push_back(what + ": wrote past the unit");
        }
    };
    for (const auto& [unit, size] : units) {
        for (std::size_t cut = 1; cut < unit.size(); ++cut) {
            check(Bytes(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(cut)), size,
                  "cut to " + std::to_string(cut));
        }
        for (std::size_t at = 1; at < unit.size(); ++at) {
            Bytes changed = unit;
            changed[at] ^= 0xFF;
            check(changed, size, "byte " + std::to_string(at) + " inverted");
        }
        for (int round = 0; round < 500; ++round) {
            Bytes changed = unit;
            for (int n = 0; n < 4; ++n) {
                changed[1 + random() % (changed.size() - 1)] = static_cast<std::uint8_t>(random());
            }
            check(changed, size + random() % 9 - 4, "random change " + std::to_string(round));
        }
    }
    // Noise after each type byte, into buffers small and large.
    for (int type = 0; type < 256; ++type) {
        Bytes noise = HuffmanData(0, 1 + random() % 600, random);
        noise.insert(noise.begin(), {mpq::kMaskHuffman, static_cast<std::uint8_t>(type)});
        check(noise, 1 + random() % 5000, "noise of type " + std::to_string(type));
    }
    std::cout << "[ figures  ] " << decodes << " damaged units decoded\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// ---- ADPCM

void PutSample(Bytes& pcm, int sample) {
    pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
}

// 16-bit PCM of `size` bytes (an odd size leaves a byte over): the signals a coder must follow,
// from silence that repeats samples to full-scale jumps that grow the step to its largest.
enum class Signal { Silence, Square, Sine, Noise, QuietNoise, Chirp, Bursts };
constexpr std::pair<Signal, const char*> kSignals[] = {{Signal::Silence, "silence"},
                                                       {Signal::Square, "full-scale square"},
                                                       {Signal::Sine, "sine"},
                                                       {Signal::Noise, "noise"},
                                                       {Signal::QuietNoise, "quiet noise"},
                                                       {Signal::Chirp, "chirp"},
                                                       {Signal::Bursts, "bursts of noise"}};

Bytes MakePcm(Signal signal, std::size_t size, std::mt19937& random) {
    Bytes pcm;
    for (std::size_t i = 0; i < size / 2; ++i) {
        const double t = static_cast<double>(i);
        int sample = 0;
        switch (signal) {
        case Signal::Silence:
            break;
        case Signal::Square:
            sample = (i / 37) % 2 ? 32767 : -32768;
            break;
        case Signal::Sine:
            sample = static_cast<int>(12000 * std::sin(t * 0.05));
            break;
        case Signal::Noise:
            sample = static_cast<int>(random() % 65536) - 32768;
            break;
        case Signal::QuietNoise:
            sample = static_cast<int>(random() % 9) - 4;
            break;
        case Signal::Chirp:
            sample = static_cast<int>(30000 * std::sin(t * t * 0.0005));
            break;
        case Signal::Bursts:
            sample = (i / 300) % 2 ? static_cast<int>(random() % 65536) - 32768 : 0;
            break;
        }
        PutSample(pcm, sample);
    }
    if (size % 2) {
        pcm.push_back(static_cast<std::uint8_t>(random()));
    }
    return pcm;
}

// PCM of the signals in sizes from one frame to past a sector, odd ones included.
struct PcmCase {
    std::string what;
    Bytes pcm;
    int channels;
};

std::vector<PcmCase> PcmCases() {
    std::mt19937 random(40);
    std::vector<PcmCase> cases;
    for (const int channels : {1, 2}) {
        for (const auto& [signal, name] : kSignals) {
            for (const std::size_t size :
                 {std::size_t(0), std::size_t(2 * channels), std::size_t(3), std::size_t(6),
                  std::size_t(7), std::size_t(1001), std::size_t(4094), std::size_t(4095),
                  std::size_t(4096), std::size_t(30000)}) {
                cases.push_back({std::to_string(channels) + " channels, " + name + ", " +
                                     std::to_string(size) + " bytes",
                                 MakePcm(signal, size, random), channels});
            }
        }
    }
    return cases;
}

// Each case at each bits-per-step value: our stream is SCompCompress's stage byte for byte, or,
// where SCompCompress keeps the data as it stands (a frame or two), StormLib's coder's own.
// StormLib's levels 1 and 2 both give 4 bits, and 5 and 0 both give 5: each is tried.
TEST(Adpcm, EncodingEqualsStormLibs) {
    std::size_t viaCompress = 0;
    std::size_t viaCoder = 0;
    std::vector<std::string> faults;
    for (const PcmCase& c : PcmCases()) {
        for (const auto& [bits, levels] :
             {std::pair{4, std::vector{1, 2}}, std::pair{5, std::vector{0, 5}},
              std::pair{6, std::vector{3}}}) {
            const Bytes ours = mpq::EncodeAdpcm(c.pcm, c.channels, bits);
            const std::string what = c.what + ", " + std::to_string(bits) + " bits";
            for (const int level : levels) {
                const auto storm = StormAdpcmStage(c.pcm, c.channels, level);
                if (!storm) {
                    // Only a stage of a few samples fails to shrink its data.
                    if (c.pcm.size() > 100) {
                        faults.push_back(what + ", level " + std::to_string(level) +
                                         ": SCompCompress keeps the data as it stands");
                    }
                    continue;
                }
                ++viaCompress;
                if (ours != *storm) {
                    faults.push_back(what + ", level " + std::to_string(level) +
                                     ": SCompCompress differs");
                }
            }
            ++viaCoder;
            if (ours != oracle::EncodeAdpcm(c.pcm, c.channels, bits)) {
                faults.push_back(what + ": CompressADPCM differs");
            }
        }
    }
    std::cout << "[ figures  ] " << viaCompress << " streams equal to SCompCompress's, " << viaCoder
              << " to CompressADPCM's\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

TEST(Adpcm, ChannelCountsOtherThanOneOrTwoAreRefused) {
    const Bytes pcm(64, 1);
    const Bytes stream = mpq::EncodeAdpcm(pcm, 1, 5);
    Bytes out(256);
    for (const int channels : {0, 3, -1}) {
        EXPECT_TRUE(mpq::EncodeAdpcm(pcm, channels, 5).empty()) << channels;
        EXPECT_FALSE(mpq::DecodeAdpcm(stream, out, channels)) << channels;
    }
}

// StormLib's streams of every case, decoded into a buffer of the data's size, one of a few
// bytes more, and an odd one short of it: the same bytes and the same count as SCompDecompress,
// which takes only buffers longer than the unit (smaller ones go to its decoder itself).
TEST(Adpcm, StormLibsStreamsDecodeAsStormLibDecodesThem) {
    std::mt19937 random(41);
    std::size_t decodes = 0;
    std::vector<std::string> faults;
    for (const PcmCase& c : PcmCases()) {
        for (const int bits : {4, 5, 6}) {
            const Bytes stream = oracle::EncodeAdpcm(c.pcm, c.channels, bits);
            const std::size_t whole = c.pcm.size() - c.pcm.size() % 2;
            for (const std::size_t size :
                 {whole, whole + 1 + random() % 8, whole - std::min<std::size_t>(whole, 3)}) {
                const std::string what =
                    c.what + ", " + std::to_string(bits) + " bits, into " + std::to_string(size);
                ++decodes;
                const Bytes storm =
                    size > stream.size() + 1
                        ? StormDecodeStage(stream, c.channels, size).value_or(Bytes{})
                        : oracle::DecodeAdpcm(stream, c.channels, size);
                if (OurDecodeAdpcm(stream, c.channels, size) != storm) {
                    faults.push_back(what + ": other bytes");
                }
            }
        }
    }
    std::cout << "[ figures  ] " << decodes << " decodes of StormLib's streams compared\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// Streams no coder writes: codes drawn mostly from the special ones (0x80 repeats, 0x81 step
// jumps, which pile up against both ends of the step table), codes with the top bit or the
// sixth magnitude bit set, and every shift byte, the large ones too.
TEST(Adpcm, EveryCodeAndShiftDecodesAsStormLibDecodesThem) {
    std::mt19937 random(42);
    std::size_t decodes = 0;
    std::vector<std::string> faults;
    for (int shift = 0; shift < 256; ++shift) {
        for (const int channels : {1, 2}) {
            for (int round = 0; round < 4; ++round) {
                Bytes stream = {0, static_cast<std::uint8_t>(shift)};
                const std::size_t codes = 1 + random() % 700;
                for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(channels) + codes; ++i) {
                    const auto r = static_cast<std::uint32_t>(random() % 10);
                    stream.push_back(r < 3   ? 0x80
                                     : r < 6 ? 0x81
                                     : r < 8 ? static_cast<std::uint8_t>(random() % 0x80)
                                             : static_cast<std::uint8_t>(random()));
                }
                const std::size_t size = stream.size() * 2 + random() % 3;
                ++decodes;
                if (OurDecodeAdpcm(stream, channels, size) !=
                    StormDecodeStage(stream, channels, size).value_or(Bytes{})) {
                    faults.push_back("shift " + std::to_string(shift) + ", " +
                                     std::to_string(channels) + " channels, round " +
                                     std::to_string(round));
                }
            }
        }
    }
    std::cout << "[ figures  ] " << decodes << " streams of special codes compared\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// Cut, changed and random streams, each channel layout read as the other, into buffers from
// none up: the decoder never reads or writes out of bounds, and gives StormLib's decoder's
// bytes, through SCompDecompress wherever it takes the buffer.
TEST(Adpcm, DamagedStreamsAgreeWithStormLibWithinTheirBuffers) {
    std::mt19937 random(43);
    std::vector<std::pair<Bytes, int>> streams;
    for (const int channels : {1, 2}) {
        for (const Signal signal : {Signal::Sine, Signal::Noise, Signal::Square}) {
            streams.push_back(
                {oracle::EncodeAdpcm(MakePcm(signal, 1200, random), channels, 4 + channels),
                 channels});
        }
    }
    std::size_t decodes = 0;
    std::size_t viaDecompress = 0;
    std::vector<std::string> faults;
    auto check = [&](const Bytes& stream, int channels, std::size_t size, const std::string& what) {
        ++decodes;
        std::string fault;
        const auto ours = OurDecodeAdpcm(stream, channels, size, &fault);
        if (!fault.empty()) {
            faults.push_back(what + ": " + fault);
            return;
        }
        Bytes storm = oracle::DecodeAdpcm(stream, channels, size);
        if (size > stream.size() + 1) {
            ++viaDecompress;
            storm = StormDecodeStage(stream, channels, size).value_or(Bytes{});
        }
        if (ours != storm) {
            faults.push_back(what + ": other bytes");
        }
    };
    for (const auto& [stream, channels] : streams) {
        for (const int as : {1, 2}) {
            const std::string layout =
                std::to_string(channels) + " channels read as " + std::to_string(as) + ", ";
            for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
                const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
                check(part, as, 2 * cut + 8, layout + "cut to " + std::to_string(cut));
            }
            for (std::size_t size = 0; size < 40; ++size) {
                check(stream, as, size, layout + "into " + std::to_string(size));
            }
            for (int round = 0; round < 300; ++round) {
                Bytes changed = stream;
                for (int n = 0; n < 4; ++n) {
                    changed[random() % changed.size()] = static_cast<std::uint8_t>(random());
                }
                check(changed, as, random() % (3 * stream.size()),
                      layout + "random change " + std::to_string(round));
            }
        }
    }
    for (int round = 0; round < 2000; ++round) {
        Bytes noise(random() % 300);
        std::generate(noise.begin(), noise.end(),
                      [&] { return static_cast<std::uint8_t>(random()); });
        check(noise, 1 + round % 2, random() % 900, "noise " + std::to_string(round));
    }
    std::cout << "[ figures  ] " << decodes << " damaged streams decoded, " << viaDecompress
              << " of them compared with SCompDecompress, the others with its decoder\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// ---- The real maps

// Every packed unit of every known file of the real maps, and of the hostile map whose list is
// Huffman-coded, each through every decoder its storage names: imploded units and those of the
// PKWARE mask alone explode through ours as through StormLib's; a unit whose mask holds Huffman
// decodes whole through DecodeUnit as through SCompDecompress; one whose mask holds ADPCM, its
// Huffman stage undone by our decoder, through our ADPCM decoder to SCompDecompress's bytes.
TEST(Codecs, PackedUnitsOfRealMapsDecodeAsStormLibDecodesThem) {
    SKIP_WITHOUT_FIXTURES();
    std::vector<fs::path> archives = testing_support::FixtureArchives();
    archives.push_back(testing_support::HostileFolder() / "huffman-coded-list.w3x");
    struct Count {
        std::size_t units = 0;
        std::set<std::string> maps;
    };
    Count imploded;
    Count huffman;
    Count adpcm;
    std::map<int, std::size_t> adpcmMasks;
    for (const fs::path& path : archives) {
        auto archive = mpq::MpqArchive::Open(path.string());
        if (!archive) {
            continue; // the real-map tests say why
        }
        const std::string map = path.filename().string();
        std::vector<std::string> names = {"(listfile)",  "(attributes)", "war3map.j",
                                          "war3map.lua", "war3map.w3i",  "staredit\\scenario.chk"};
        if (auto listed = archive->ListFileNames()) {
            names.insert(names.end(), listed->begin(), listed->end());
        }
        mpq_testing::ForEachPackedUnit(*archive, names, [&](const mpq_testing::PackedUnit& unit) {
            SCOPED_TRACE(map + ": " + unit.name + ", unit " + std::to_string(unit.index));
            const std::uint8_t mask = unit.stored[0];
            if ((unit.flags & mpq::kFileImplode) || mask == mpq::kMaskPkware) {
                const bool bare = (unit.flags & mpq::kFileImplode) != 0;
                const Bytes stream(unit.stored.begin() + (bare ? 0 : 1), unit.stored.end());
                ++imploded.units;
                imploded.maps.insert(map);
                const auto storm = oracle::Explode(stream, unit.dataSize);
                ASSERT_TRUE(storm) << "StormLib cannot explode it";
                EXPECT_EQ(OurExplode(stream, unit.dataSize), storm);
                return;
            }
            if (mask & mpq::kMaskHuffman) {
                ++huffman.units;
                huffman.maps.insert(map);
                const auto storm = oracle::Decompress(unit.stored, unit.dataSize);
                ASSERT_TRUE(storm) << "StormLib cannot decode it";
                EXPECT_EQ(OurDecodeUnit(unit.stored, unit.dataSize), storm);
            }
            if (mask & mpq::kMaskAudio) {
                SCOPED_TRACE("mask " + std::to_string(mask));
                ASSERT_TRUE(mask == 0x40 || mask == 0x80 || mask == 0x41 || mask == 0x81);
                ++adpcm.units;
                ++adpcmMasks[mask];
                adpcm.maps.insert(map);
                Bytes stage(unit.stored.begin() + 1, unit.stored.end());
                if (mask & mpq::kMaskHuffman) {
                    Bytes stream(unit.dataSize);
                    auto produced = mpq::DecodeHuffman(stage, stream);
                    ASSERT_TRUE(produced);
                    stream.resize(*produced);
                    stage = stream;
                }
                const auto storm = oracle::Decompress(unit.stored, unit.dataSize);
                ASSERT_TRUE(storm) << "StormLib cannot decode it";
                const int channels = (mask & mpq::kMaskAdpcmStereo) ? 2 : 1;
                EXPECT_EQ(OurDecodeAdpcm(stage, channels, unit.dataSize), storm);
            }
        });
    }
    std::cout << "[ figures  ] compared with StormLib's decoders: " << imploded.units
              << " imploded units of " << imploded.maps.size() << " maps, " << huffman.units
              << " Huffman-coded of " << huffman.maps.size() << ", " << adpcm.units << " ADPCM of "
              << adpcm.maps.size() << " (by mask:";
    for (const auto& [mask, count] : adpcmMasks) {
        std::cout << " 0x" << std::hex << mask << std::dec << " " << count;
    }
    std::cout << ")\n";
    EXPECT_GT(imploded.units, 0u) << "the fixture maps hold imploded sectors";
    EXPECT_GE(huffman.units, 30u) << "wavTest.w3x alone holds more";
    EXPECT_GT(adpcm.units, 0u) << "wavTest.w3x holds ADPCM sectors";
}

} // namespace
