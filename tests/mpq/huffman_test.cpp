// Our Huffman coder and decoder against StormLib's: the coder writes the bytes StormLib's does,
// SCompCompress included, and its streams decode again through both decoders; every stream
// StormLib's coder makes, and every Huffman-coded sector of the real maps, decodes to the bytes
// StormLib's SCompDecompress gives; damaged streams end within their buffers.
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "mpq/io/ByteSource.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Crypt.h"
#include "mpq/codec/Huffman.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/MpqTestSupport.h"
#include "mpq/read/SectorReader.h"

#include <gtest/gtest.h>

#include <StormLib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

// StormLib's Huffman coder, exported by the library though not declared in its header. Unlike
// SCompCompress it keeps a stream that comes out longer than its data, so noise and tiny
// inputs give streams too.
void Compress_huff(void* out, int* outSize, void* in, int inSize, int* type, int level);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// StormLib's coder over `data` with the weight table `type`: the stream after the mask byte.
// No code is longer than 4 bytes at these sizes, so the buffer never cuts a stream short.
Bytes StormHuffman(const Bytes& data, int type) {
    Bytes input = data;
    Bytes packed(data.size() * 4 + 1024);
    int size = static_cast<int>(packed.size());
    Compress_huff(packed.data(), &size, input.data(), static_cast<int>(input.size()), &type, 0);
    packed.resize(static_cast<std::size_t>(size));
    return packed;
}

// SCompCompress over `data`: the unit it stores, mask byte first, or the data itself when no
// stage shrinks it. `type` is its weight table for Huffman alone; `level` its ADPCM quality.
Bytes StormUnit(const Bytes& data, unsigned mask, int type, int level) {
    Bytes input = data;
    input.reserve(input.size() + 1); // it refuses a null buffer, even one of 0 bytes
    Bytes unit(data.size() * 4 + 1024);
    int size = static_cast<int>(unit.size());
    if (!SCompCompress(unit.data(), &size, input.data(), static_cast<int>(input.size()), mask, type,
                       level)) {
        ADD_FAILURE() << "SCompCompress refused mask " << mask;
        return {};
    }
    unit.resize(static_cast<std::size_t>(size));
    return unit;
}

// StormLib's decompressor over a whole unit (mask byte first), into `size` bytes; nullopt when
// it refuses. It refuses units not shorter than their data.
std::optional<Bytes> StormDecode(const Bytes& unit, std::size_t size) {
    Bytes input = unit;
    Bytes out(size);
    int produced = static_cast<int>(size);
    if (!SCompDecompress(out.data(), &produced, input.data(), static_cast<int>(input.size()))) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

std::optional<Bytes> OurDecode(const Bytes& unit, std::size_t size) {
    Bytes out(size);
    if (!mpq::DecodeUnit(unit, out, mpq::Packing::Compressed)) {
        return std::nullopt;
    }
    return out;
}

Bytes WithMask(std::uint8_t mask, const Bytes& stream) {
    Bytes unit(stream.size() + 1, mask);
    std::copy(stream.begin(), stream.end(), unit.begin() + 1);
    return unit;
}

// Data of the kinds the weight tables are made for, and some they are not.
Bytes Data(int kind, std::size_t size, std::mt19937& random) {
    Bytes data(size);
    const auto alphabet = 1 + random() % 256;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t r = random();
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

// What the coder is given: the kinds of Data, audio as StormLib's own ADPCM stage leaves it
// (what Huffman codes in a WAV file's sectors), and a long run that another value then
// overtakes, which moves the heaviest nodes far up the tree. Each at sizes from none to 64 KiB.
struct EncoderCase {
    std::string what;
    Bytes data;
};

std::vector<EncoderCase> EncoderCases() {
    std::mt19937 random(29);
    const Bytes pcm = ToBytes(testing_support::MakeWav(2, 100000, 7).substr(44));
    const Bytes mono = StormUnit(pcm, mpq::kMaskAdpcmMono, 0, 0);
    const Bytes stereo = StormUnit(pcm, mpq::kMaskAdpcmStereo, 0, 3);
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
            cases.push_back({kinds[kind], Data(kind, size, random)});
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
TEST(HuffmanTest, EncoderWritesStormLibsBytes) {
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
            const Bytes expected = StormHuffman(c.data, type);
            storm += Clock::now() - middle;
            ours += middle - start;
            bytes += c.data.size();
            ++streams;
            if (stream != expected) {
                faults.push_back(what + ": other bytes than StormLib's coder");
                continue;
            }
            const Bytes unit = StormUnit(c.data, mpq::kMaskHuffman, type, 0);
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
TEST(HuffmanTest, EncodedStreamsDecodeToTheirData) {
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
                const auto storm = StormDecode(unit, c.data.size());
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
TEST(HuffmanTest, HuffmanAfterAdpcmIsOurCoderUnderTheLevelsTable) {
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
                const Bytes adpcmUnit = StormUnit(data, audio, 0, level);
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
                ++units[(adpcmShrank ? 2 : 0) + (huffmanShrank ? 1 : 0)];
                if (StormUnit(data, audio | mpq::kMaskHuffman, 0, level) != expected) {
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
TEST(HuffmanTest, StreamsOfStormLibsCoderDecodeToTheirData) {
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
                const Bytes data = Data(kind, size, random);
                const Bytes stream = StormHuffman(data, type);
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
                    const auto storm = StormDecode(unit, size);
                    const auto ours = OurDecode(unit, size);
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
TEST(HuffmanTest, TheTypeIsTheFirstBytesLowNibble) {
    std::mt19937 random(3);
    const Bytes data = Data(1, 3000, random);
    Bytes unit = WithMask(mpq::kMaskHuffman, StormHuffman(data, 2));
    unit[1] = 0x72;
    EXPECT_EQ(StormDecode(unit, data.size()), data);
    EXPECT_EQ(OurDecode(unit, data.size()), data);
    for (const std::uint8_t type : {0x09, 0x0F, 0x19}) {
        unit[1] = type;
        EXPECT_FALSE(OurDecode(unit, data.size())) << static_cast<int>(type);
    }
}

// What the engine's writer stores for audio (Huffman over ADPCM, at each quality) and for
// other masks with Huffman in them, sector by sector of real WAV data and of text.
TEST(HuffmanTest, UnitsOfSCompCompressDecodeAsStormLibDecodesThem) {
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
                        const auto storm = StormDecode(unit, size);
                        const auto ours = OurDecode(unit, size);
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

fs::path SharedFolder() {
    if (const char* shared = std::getenv("FENWRIGHT_SHARED"); shared && *shared) {
        return shared;
    }
    return fs::path(FENWRIGHT_SOURCE_DIR) / ".." / "shared";
}

// Every sector of every known file of the real maps (and of the hostile map whose list is
// Huffman-coded) whose mask holds Huffman: ours and StormLib's decoder give the same bytes.
TEST(HuffmanTest, HuffmanSectorsOfRealMapsDecodeAsStormLibDecodesThem) {
    SKIP_WITHOUT_FIXTURES();
    std::vector<fs::path> archives = testing_support::FixtureArchives();
    archives.push_back(SharedFolder() / "hostile" / "huffman-coded-list.w3x");
    std::size_t sectors = 0;
    std::set<std::string> maps;
    for (const fs::path& path : archives) {
        auto archive = mpq::MpqArchive::Open(path.string());
        if (!archive) {
            continue; // the real-map tests say why
        }
        std::vector<std::string> names = {"(listfile)", "(attributes)", "war3map.j", "war3map.lua",
                                          "war3map.w3i"};
        if (auto listed = archive->ListFileNames()) {
            names.insert(names.end(), listed->begin(), listed->end());
        }
        mpq_testing::ForEachPackedUnit(*archive, names, [&](const mpq_testing::PackedUnit& unit) {
            if ((unit.flags & mpq::kFileImplode) || (unit.stored[0] & mpq::kMaskHuffman) == 0) {
                return;
            }
            SCOPED_TRACE(path.filename().string() + ": " + unit.name + ", unit " +
                         std::to_string(unit.index));
            ++sectors;
            maps.insert(path.filename().string());
            const auto storm = StormDecode(unit.stored, unit.dataSize);
            ASSERT_TRUE(storm) << "StormLib cannot decode it";
            EXPECT_EQ(OurDecode(unit.stored, unit.dataSize), storm);
        });
    }
    std::cout << "[ figures  ] " << sectors << " Huffman-coded sectors of " << maps.size()
              << " real maps compared with SCompDecompress\n";
    EXPECT_GE(sectors, 30u) << "wavTest.w3x alone holds more";
}

// Every cut, every byte inverted and random changes of Huffman streams, alone and over ADPCM:
// each decode ends, and none writes past its buffer. (Huffman has no checksum: a change may
// well decode to other bytes.)
TEST(HuffmanTest, DamagedStreamsEndWithinTheirBuffers) {
    std::mt19937 random(21);
    const Bytes text = ToBytes(testing_support::MakeBytes(2000, 9));
    const Bytes pcm = ToBytes(testing_support::MakeWav(2, 1000, 3).substr(44));
    const std::vector<std::pair<Bytes, std::size_t>> units = {
        {WithMask(mpq::kMaskHuffman, StormHuffman(text, 0)), text.size()},
        {WithMask(mpq::kMaskHuffman, StormHuffman(text, 1)), text.size()},
        {WithMask(mpq::kMaskHuffman, StormHuffman(Data(0, 700, random), 0)), 700},
        {mpq::CompressUnit(pcm, 0x81, 0), pcm.size()},
    };
    constexpr std::size_t kGuard = 64;
    std::size_t decodes = 0;
    std::vector<std::string> faults;
    auto check = [&](const Bytes& stored, std::size_t size, const std::string& what) {
        ++decodes;
        Bytes buffer(size + kGuard, 0xA5);
        (void)mpq::DecodeUnit(stored, std::span(buffer).first(size), mpq::Packing::Compressed);
        if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                        [](auto b) { return b != 0xA5; })) {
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
        Bytes noise = Data(0, 1 + random() % 600, random);
        noise.insert(noise.begin(), {mpq::kMaskHuffman, static_cast<std::uint8_t>(type)});
        check(noise, 1 + random() % 5000, "noise of type " + std::to_string(type));
    }
    std::cout << "[ figures  ] " << decodes << " damaged units decoded\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

} // namespace
