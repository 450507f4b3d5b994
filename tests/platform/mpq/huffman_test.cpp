// Our Huffman decoder against StormLib's: every stream StormLib's coder makes, and every
// Huffman-coded sector of the real maps, decodes to the bytes StormLib's SCompDecompress gives;
// damaged streams end within their buffers.
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "platform/mpq/ByteSource.h"
#include "platform/mpq/Codec.h"
#include "platform/mpq/Crypt.h"
#include "platform/mpq/Huffman.h"
#include "platform/mpq/MpqArchive.h"
#include "platform/mpq/SectorReader.h"

#include <gtest/gtest.h>

#include <StormLib.h>

#include <algorithm>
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
Bytes StormHuffman(const Bytes& data, int type) {
    Bytes input = data;
    Bytes packed(data.size() * 2 + 1024);
    int size = static_cast<int>(packed.size());
    Compress_huff(packed.data(), &size, input.data(), static_cast<int>(input.size()), &type, 0);
    packed.resize(static_cast<std::size_t>(size));
    return packed;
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
        for (const std::string& name : names) {
            const auto slot = archive->FindEntry(name);
            if (!slot || archive->HashTable()[*slot].Block() >= archive->BlockTable().size()) {
                continue;
            }
            const mpq::BlockEntry& block =
                archive->BlockTable()[archive->HashTable()[*slot].Block()];
            if (!(block.flags & mpq::kFileCompress) || (block.flags & mpq::kFileSingleUnit) ||
                !(block.flags & mpq::kFileExists)) {
                continue;
            }
            const std::uint32_t key = mpq::FileKey(name, block.offset, block.fileSize,
                                                   (block.flags & mpq::kFileAdjustKey) != 0);
            auto offsets = mpq::ReadSectorTable(archive->Source(), archive->Layout(), block, key);
            auto start = mpq::BlockStart(archive->Source(), archive->Layout(), block);
            if (!offsets || !start) {
                continue;
            }
            const std::uint32_t sectorSize = archive->Layout().sectorSize;
            for (std::uint32_t i = 0; std::uint64_t(i) * sectorSize < block.fileSize; ++i) {
                const std::size_t size = std::min<std::uint64_t>(
                    sectorSize, block.fileSize - std::uint64_t(i) * sectorSize);
                auto stored = archive->Source().ReadBytes(*start + (*offsets)[i],
                                                          (*offsets)[i + 1] - (*offsets)[i]);
                ASSERT_TRUE(stored);
                if (block.flags & mpq::kFileEncrypted) {
                    mpq::DecryptBlock(stored->data(), stored->size(), key + i);
                }
                if (stored->size() >= size || ((*stored)[0] & mpq::kMaskHuffman) == 0) {
                    continue;
                }
                SCOPED_TRACE(path.filename().string() + ": " + name + ", sector " +
                             std::to_string(i));
                ++sectors;
                maps.insert(path.filename().string());
                const auto storm = StormDecode(*stored, size);
                ASSERT_TRUE(storm) << "StormLib cannot decode it";
                EXPECT_EQ(OurDecode(*stored, size), storm);
            }
        }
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
