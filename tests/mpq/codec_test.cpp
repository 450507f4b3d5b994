// DecodeUnit's own bzip2 and zlib paths: real streams decode to their bytes, units stored longer
// than their data included, and damaged ones fail fast without writing past the unit. Every decode
// runs on a thread of its own under a time limit, since a hang is the fault looked for and CTest
// sets no timeout here. The writer's chains store what StormLib's SCompCompress stores.
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "mpq/codec/Codec.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/StormCodecs.h"
#include "mpq/format/Tables.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace oracle = storm_codecs;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs `work` (which must own what it uses) on a thread of its own and waits at most `limit`;
// nullopt when it did not finish. An overrunning thread is left behind with its own copies.
template <typename Work>
auto Within(Clock::duration limit, Work work) -> std::optional<decltype(work())> {
    using Value = decltype(work());
    auto promise = std::make_shared<std::promise<Value>>();
    std::future<Value> future = promise->get_future();
    std::thread([work = std::move(work), promise]() mutable {
        promise->set_value(work());
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Text(std::size_t size, std::uint32_t seed = 1) {
    return ToBytes(testing_support::MakeBytes(size, seed));
}

Bytes WithMask(std::uint8_t mask, const char* packed, std::size_t size) {
    Bytes unit(size + 1, mask);
    std::copy(packed, packed + size, unit.begin() + 1);
    return unit;
}

Bytes Bzip2Unit(const Bytes& data, int blockSize100k = 9) {
    std::vector<char> packed(data.size() + data.size() / 100 + 600);
    auto size = static_cast<unsigned>(packed.size());
    std::vector<char> input(data.begin(), data.end());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &size, input.data(),
                                       static_cast<unsigned>(input.size()), blockSize100k, 0, 0),
              BZ_OK);
    return WithMask(mpq::kMaskBzip2, packed.data(), size);
}

Bytes ZlibUnit(const Bytes& data) {
    uLongf size = compressBound(data.size());
    std::vector<char> packed(size);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, data.data(), data.size(),
                        Z_BEST_COMPRESSION),
              Z_OK);
    return WithMask(mpq::kMaskZlib, packed.data(), size);
}

// A zlib stream of stored blocks: five bytes longer than its data, as some editors keep them.
Bytes ZlibStoredUnit(const Bytes& data) {
    uLongf size = compressBound(data.size());
    std::vector<char> packed(size);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, data.data(), data.size(),
                        Z_NO_COMPRESSION),
              Z_OK);
    return WithMask(mpq::kMaskZlib, packed.data(), size);
}

Bytes WithMask(std::uint8_t mask, const Bytes& stream) {
    Bytes unit(stream.size() + 1, mask);
    std::copy(stream.begin(), stream.end(), unit.begin() + 1);
    return unit;
}

// The engine's writer, which must have compressed.
Bytes WriterUnit(const Bytes& data, std::uint8_t mask) {
    Bytes unit = mpq::CompressUnit(data, mask, 0);
    EXPECT_TRUE(unit.size() < data.size() && unit[0] == mask) << "the writer did not compress";
    return unit;
}

// What SCompCompress stores for `data`, as a writer built on it keeps it: the data itself when
// the unit comes out no shorter. Our audio quality q is its level 3, 0 and 1 for q = 0, 1, 2.
Bytes StormCompressed(const Bytes& data, std::uint8_t mask, int audioQuality) {
    const int level = audioQuality <= 0 ? 3 : audioQuality == 1 ? 0 : 1;
    const Bytes out = oracle::Compress(data, mask, 0, level);
    return out.size() >= data.size() ? data : out;
}

// SCompDecompress of a unit into `size` bytes; nullopt when it refuses or comes out short. A
// unit as long as its data is raw.
std::optional<Bytes> StormDecodes(const Bytes& unit, std::size_t size) {
    if (unit.size() == size) {
        return unit;
    }
    auto out = oracle::Decompress(unit, size);
    if (!out || out->size() != size) {
        return std::nullopt;
    }
    return out;
}

// 16-bit PCM: a tone with some noise, `channels` interleaved.
Bytes Pcm(std::size_t frames, int channels, std::uint32_t seed) {
    Bytes pcm;
    std::uint32_t noise = seed;
    const auto channelCount = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < frames * channelCount; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = 9000.0 * std::sin(static_cast<double>(i / channelCount) * 0.05 * seed);
        const auto sample = static_cast<std::int16_t>(tone + static_cast<int>(noise >> 24) - 128);
        pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    }
    return pcm;
}

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

struct Outcome {
    bool finished = false;
    Clock::duration took{};
    std::optional<std::string> error; // DecodeUnit's, when it failed
    Bytes data;                       // the unit's data length of the buffer
    bool wroteBeyond = false;         // touched the guard bytes after it
};

// Decodes `stored` into a buffer of `size` bytes followed by guard bytes.
Outcome Decode(const Bytes& stored, std::size_t size,
               mpq::Packing packing = mpq::Packing::Compressed) {
    const auto start = Clock::now();
    auto outcome = Within(5s, [stored, size, packing] {
        Bytes buffer(size + kGuard, kGuardByte);
        const mpq::Status status = mpq::DecodeUnit(stored, std::span(buffer).first(size), packing);
        Outcome result;
        result.finished = true;
        if (!status) {
            result.error = status.error().message;
        }
        result.wroteBeyond = std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(size),
                                         buffer.end(), [](auto b) { return b != kGuardByte; });
        buffer.resize(size);
        result.data = std::move(buffer);
        return result;
    });
    Outcome result = outcome.value_or(Outcome{});
    result.took = Clock::now() - start;
    return result;
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

TEST(CodecTest, RealStreamsDecodeToTheirBytes) {
    const Bytes text = Text(6000);
    const Bytes big = Text(350000, 2); // three blocks at bzip2's smallest block size
    const Bytes small(80, 'a');
    const Bytes noise = ToBytes(testing_support::MakeBytes(3000, 3, false));
    const Bytes tiny = ToBytes("print(1)");
    struct Case {
        const char* what;
        Bytes data;
        Bytes stored;
        mpq::Packing packing = mpq::Packing::Compressed;
    };
    const Case cases[] = {
        {"libbz2, text", text, Bzip2Unit(text)},
        {"libbz2, three blocks", big, Bzip2Unit(big, 1)},
        {"libbz2, 80 bytes", small, Bzip2Unit(small)},
        {"zlib, text", text, ZlibUnit(text)},
        {"zlib, large text", big, ZlibUnit(big)},
        {"zlib, 80 bytes", small, ZlibUnit(small)},
        {"the writer's bzip2", text, WriterUnit(text, mpq::kMaskBzip2)},
        {"the writer's bzip2, large", big, WriterUnit(big, mpq::kMaskBzip2)},
        {"the writer's zlib", text, WriterUnit(text, mpq::kMaskZlib)},
        // Stored longer than their data, yet packed: decoded, not refused.
        {"bzip2 of noise, longer than its data", noise, Bzip2Unit(noise)},
        {"zlib of noise, longer than its data", noise, ZlibUnit(noise)},
        {"zlib stored blocks of a short script", tiny, ZlibStoredUnit(tiny)},
        {"PKWARE of noise, longer than its data", noise,
         WithMask(mpq::kMaskPkware, oracle::Implode(noise))},
        {"an imploded file's noise, longer than its data", noise, oracle::Implode(noise),
         mpq::Packing::Imploded},
        // As long as its data: stored as it is, whatever its first byte looks like.
        {"a raw unit that starts like a zlib one", ZlibUnit(text), ZlibUnit(text)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).find("longer") != std::string::npos) {
            ASSERT_GT(c.stored.size(), c.data.size()) << "the case is not oversized";
        }
        const Outcome outcome = Decode(c.stored, c.data.size(), c.packing);
        ASSERT_TRUE(outcome.finished) << "no answer within 5 s";
        EXPECT_FALSE(outcome.error) << *outcome.error;
        EXPECT_TRUE(outcome.data == c.data);
        EXPECT_FALSE(outcome.wroteBeyond);
    }
}

Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes FlipBit(Bytes bytes, std::size_t at, int bit = 3) {
    bytes[at] ^= static_cast<std::uint8_t>(1u << bit);
    return bytes;
}

Bytes Append(Bytes bytes, const std::string& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

TEST(CodecTest, DamagedStreamsFailFastWithinTheUnit) {
    const Bytes text = Text(20000, 4);
    const Bytes zeros(8u << 20, 0); // packs to a few hundred bytes at most
    const Bytes noise = ToBytes(testing_support::MakeBytes(3000, 3, false));
    struct Codec {
        const char* name;
        std::uint8_t mask;
        Bytes (*make)(const Bytes&);
        std::size_t checksumAt; // a byte of the stream's final checksum, from the end
    };
    const Codec codecs[] = {
        {"bzip2", mpq::kMaskBzip2, [](const Bytes& data) { return Bzip2Unit(data); }, 3},
        {"zlib", mpq::kMaskZlib, ZlibUnit, 1},
    };
    for (const Codec& codec : codecs) {
        const Bytes unit = codec.make(text);
        const std::size_t n = unit.size();
        struct Damage {
            const char* what;
            Bytes stored;
            std::size_t size;
        };
        const Damage damages[] = {
            {"truncated by one byte", Cut(unit, n - 1), text.size()},
            {"truncated to half", Cut(unit, n / 2), text.size()},
            {"the mask byte alone", Cut(unit, 1), text.size()},
            {"header only", Cut(unit, 5), text.size()},
            {"a bit flipped mid-stream", FlipBit(unit, n / 2), text.size()},
            {"a bit flipped in the checksum", FlipBit(unit, n - codec.checksumAt), text.size()},
            {"trailing garbage", Append(unit, "junk"), text.size()},
            {"a second stream after the first",
             Append(unit, std::string(unit.begin() + 1, unit.end())), text.size()},
            {"data length one short", unit, text.size() - 1},
            {"data length one long", unit, text.size() + 1},
            {"8 MiB of zeros into 4 KiB", codec.make(zeros), 4096},
            {"a stream longer than its data, one short", codec.make(noise), noise.size() - 1},
            {"noise after the mask",
             WithMask(codec.mask, testing_support::MakeBytes(400, 5, false).data(), 400),
             text.size()},
        };
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(codec.name) + ": " + damage.what);
            const Outcome outcome = Decode(damage.stored, damage.size);
            ASSERT_TRUE(outcome.finished) << "no answer within 5 s: the decoder hangs";
            EXPECT_TRUE(outcome.error) << "damage not noticed";
            EXPECT_FALSE(outcome.wroteBeyond);
            EXPECT_LT(Milliseconds(outcome.took), 1000);
        }
    }
}

// Every cut and every single-byte change of a small stream of each codec: StormLib's bzip2
// stage spins on most of these. Each must fail (or, where a change happens to keep the
// stream valid, give the original bytes), and none may write past the unit.
TEST(CodecTest, EveryCutAndByteChangeEndsWithinTheUnit) {
    const Bytes text = Text(3000, 6);
    for (const Bytes& unit : {Bzip2Unit(text), ZlibUnit(text)}) {
        SCOPED_TRACE(unit[0] == mpq::kMaskBzip2 ? "bzip2" : "zlib");
        auto sweep = Within(20s, [unit, text] {
            std::vector<std::string> faults;
            auto check = [&](const Bytes& stored, const std::string& what) {
                Bytes buffer(text.size() + kGuard, kGuardByte);
                const mpq::Status status = mpq::DecodeUnit(
                    stored, std::span(buffer).first(text.size()), mpq::Packing::Compressed);
                if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(text.size()),
                                buffer.end(), [](auto b) { return b != kGuardByte; })) {
                    faults.push_back(what + ": wrote past the unit");
                }
                buffer.resize(text.size());
                if (status && buffer != text) {
                    faults.push_back(what + ": accepted with other bytes");
                }
            };
            for (std::size_t size = 1; size < unit.size(); ++size) {
                check(Cut(unit, size), "cut to " + std::to_string(size));
            }
            for (std::size_t at = 1; at < unit.size(); ++at) {
                Bytes changed = unit;
                changed[at] ^= 0xFF;
                check(changed, "byte " + std::to_string(at) + " inverted");
            }
            return faults;
        });
        ASSERT_TRUE(sweep) << "the sweep did not finish within 20 s: a decode hangs";
        EXPECT_TRUE(sweep->empty()) << sweep->size() << " faults, first: " << sweep->front();
    }
}

// Every coder but PKWARE's is deterministic: the writer's chains, stages left out where they
// save less than two bytes, the Huffman table that follows ADPCM, zlib's window, come out as
// StormLib's bytes. PKWARE implode is ours, so there the unit need only decode as StormLib
// decodes it.
TEST(CodecTest, TheWriterStoresWhatSCompCompressStores) {
    const std::map<std::string, Bytes> data = {
        {"text", Text(6000, 3)},
        {"a sector of text", Text(4096, 4)},
        {"80 bytes alike", Bytes(80, 'a')},
        {"noise", ToBytes(testing_support::MakeBytes(3000, 5, false))},
        {"mono PCM", Pcm(2048, 1, 2)},
        {"stereo PCM", Pcm(1024, 2, 3)},
        {"a short script", ToBytes("print(1)")},
    };
    const std::uint8_t masks[] = {0x01, 0x02, 0x08, 0x10, 0x09, 0x0A, 0x03,
                                  0x40, 0x41, 0x80, 0x81, 0x48, 0x88, 0x42};
    int compared = 0;
    int decodedByBoth = 0;
    // One coder for every unit, as a file's writer keeps one: what a unit leaves in it must not
    // change the next one's bytes.
    mpq::UnitCoder coder;
    for (const auto& [what, bytes] : data) {
        for (const std::uint8_t mask : masks) {
            for (const int quality : {0, 1, 2}) {
                if (!(mask & mpq::kMaskAudio) && quality > 0) {
                    continue;
                }
                SCOPED_TRACE(what + ", mask " + std::to_string(mask) + ", quality " +
                             std::to_string(quality));
                const Bytes ours = coder.Compress(bytes, mask, quality);
                const Bytes storm = StormCompressed(bytes, mask, quality);
                if (!(mask & mpq::kMaskPkware)) {
                    EXPECT_TRUE(ours == storm) << ours.size() << " bytes against " << storm.size();
                    ++compared;
                    continue;
                }
                ASSERT_LE(ours.size(), bytes.size());
                if (ours.size() == bytes.size()) {
                    continue;
                }
                Bytes decoded(bytes.size());
                ASSERT_TRUE(mpq::DecodeUnit(ours, decoded, mpq::Packing::Compressed).ok());
                if (!(mask & mpq::kMaskAudio)) {
                    EXPECT_TRUE(decoded == bytes);
                }
                // Lossy stages make other bytes: StormLib's decoding of the same unit is the
                // reference, where it reads its own unit of the data (its Huffman decoder fails
                // some streams its coder writes, such as long runs of one byte).
                if (!StormDecodes(storm, bytes.size())) {
                    continue;
                }
                auto theirs = StormDecodes(ours, bytes.size());
                ASSERT_TRUE(theirs.has_value());
                EXPECT_TRUE(*theirs == decoded);
                ++decodedByBoth;
            }
        }
    }
    std::cout << "[ figures  ] " << compared << " units byte-identical to SCompCompress's, "
              << decodedByBoth << " with PKWARE decoded alike by StormLib\n";
}

TEST(CodecTest, Bzip2ChainedWithOtherMethodsIsRefused) {
    const Bytes text = Text(4000, 7);
    const Bytes bzip2 = Bzip2Unit(text);
    for (std::uint8_t other :
         {mpq::kMaskPkware, mpq::kMaskZlib, mpq::kMaskHuffman,
          static_cast<std::uint8_t>(mpq::kMaskHuffman | mpq::kMaskAdpcmMono)}) {
        Bytes chained = bzip2;
        chained[0] = static_cast<std::uint8_t>(mpq::kMaskBzip2 | other);
        SCOPED_TRACE(static_cast<int>(chained[0]));
        const Outcome outcome = Decode(chained, text.size());
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.error);
    }
}

// SCompCompress keeps bzip2 in a chain wherever it still shrinks the data; what the writer
// stores must be what the reader reads.
TEST(CodecTest, ChainsAskedWithBzip2AreStoredWithoutIt) {
    const Bytes text = Text(65536, 8);
    for (const std::uint8_t mask : std::initializer_list<std::uint8_t>{0x11, 0x12, 0x18, 0x1A}) {
        SCOPED_TRACE(static_cast<int>(mask));
        const Bytes stored = mpq::CompressUnit(text, mask, 0);
        ASSERT_LT(stored.size(), text.size());
        EXPECT_EQ(stored[0] & mpq::kMaskBzip2, 0);
        const Outcome outcome = Decode(stored, text.size());
        ASSERT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.error) << *outcome.error;
        EXPECT_TRUE(outcome.data == text);
    }
}

// The map's "(listfile)" is bzip2-coded and damaged; StormLib hangs reading it, and so on
// opening the map, which reads the list. Its other files are those of normalMap.w3x, from
// which it was made, so StormLib reads them there.
TEST(CodecTest, MapWithANeverEndingBzip2ListReadsAllButTheList) {
    const fs::path hostile = testing_support::HostileFolder() / "bzip2-list-never-ends.w3x";
    const fs::path original = testing_support::FixturesFolder() / "inwc3__JMPQ3" / "normalMap.w3x";
    SKIP_WITHOUT_SHARED(!fs::exists(hostile) || !fs::exists(original),
                        "the shared hostile map or normalMap.w3x");
    const auto start = Clock::now();
    auto list = Within(2s, [path = hostile.string()] {
        auto archive = mpq::MpqArchive::Open(path);
        if (!archive) {
            return std::optional<std::string>("open: " + archive.error().message);
        }
        auto read = archive->ReadFile("(listfile)");
        return read ? std::nullopt : std::optional<std::string>(read.error().message);
    });
    const double took = Milliseconds(Clock::now() - start);
    ASSERT_TRUE(list) << "reading \"(listfile)\" did not end within 2 s";
    ASSERT_TRUE(*list) << "the damaged list was read as good";
    EXPECT_EQ(list->value().rfind("open: ", 0), std::string::npos) << list->value();
    RecordProperty("listfile_refused_ms", std::to_string(took));

    const testing_support::StormReader storm(original);
    ASSERT_TRUE(storm.isOpen()) << storm.error();
    auto opened = mpq::MpqArchive::Open(hostile.string());
    ASSERT_TRUE(opened) << opened.error().message;
    auto ours = std::make_shared<mpq::MpqArchive>(std::move(*opened));
    std::size_t compared = 0;
    for (const std::string& name : storm.names()) {
        if (name == "(listfile)") {
            continue;
        }
        SCOPED_TRACE(name);
        const auto expected = storm.read(name);
        ASSERT_TRUE(expected) << storm.error();
        auto bytes = Within(5s, [ours, name] { return ours->ReadFile(name); });
        ASSERT_TRUE(bytes) << "no answer within 5 s";
        ASSERT_TRUE(*bytes) << bytes->error().message;
        EXPECT_TRUE(testing_support::SameBytes(
            name, *expected, std::string(bytes->value().begin(), bytes->value().end())));
        ++compared;
    }
    EXPECT_GT(compared, 10u);
}

void PutLittleEndian32(std::string& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// A real Lua map rewritten as some editors write: the one sector of its script, and the last
// sector of its terrain file, kept zlib-coded though that made them longer than their data.
// Every command reads them as the data they code (StormLib gives their coded bytes back).
TEST(CodecTest, PackedSectorsLongerThanTheirDataOfARealMapRead) {
    const fs::path original =
        testing_support::FixturesFolder() / "Drake53__War3Net" / "NewLuaMap.w3m";
    if (!fs::exists(original)) {
        GTEST_SKIP() << "../shared/fixtures/Drake53__War3Net/NewLuaMap.w3m is absent: test skipped";
    }
    testing_support::TempFolder folder;
    const fs::path map = folder / "oversized.w3m";
    testing_support::CopyFixture(original, map);
    std::string file = testing_support::ReadWholeFile(map);
    std::map<std::string, Bytes> expected;
    {
        auto archive = mpq::MpqArchive::Open(map.string());
        ASSERT_TRUE(archive) << archive.error().message;
        const mpq::ArchiveLayout layout = archive->Layout();
        std::vector<mpq::BlockEntry> blocks = archive->BlockTable();
        for (const std::string name : {"war3map.lua", "war3map.w3e"}) {
            SCOPED_TRACE(name);
            auto data = archive->ReadFile(name);
            ASSERT_TRUE(data) << data.error().message;
            expected[name] = *data;
            mpq::BlockEntry& block =
                blocks.at(archive->HashTable()[*archive->FindEntry(name)].Block());
            ASSERT_EQ(block.flags & (mpq::kFileEncrypted | mpq::kFileSectorCrc |
                                     mpq::kFileSingleUnit | mpq::kFileCompress),
                      mpq::kFileCompress)
                << "the fixture stores the file otherwise";
            std::string table;
            std::string sectors;
            const std::size_t count = (data->size() + layout.sectorSize - 1) / layout.sectorSize;
            PutLittleEndian32(table, static_cast<std::uint32_t>((count + 1) * 4));
            for (std::size_t i = 0; i < count; ++i) {
                const auto from =
                    data->begin() + static_cast<std::ptrdiff_t>(i * layout.sectorSize);
                const Bytes sector(
                    from, from + std::min<std::ptrdiff_t>(layout.sectorSize, data->end() - from));
                const Bytes unit = i + 1 == count ? ZlibStoredUnit(sector) : ZlibUnit(sector);
                if (i + 1 == count) {
                    ASSERT_GT(unit.size(), sector.size());
                }
                sectors.append(unit.begin(), unit.end());
                PutLittleEndian32(table,
                                  static_cast<std::uint32_t>((count + 1) * 4 + sectors.size()));
            }
            block.offset = static_cast<std::uint32_t>(file.size() - layout.archiveOffset);
            block.storedSize = static_cast<std::uint32_t>(table.size() + sectors.size());
            file += table + sectors;
        }
        const Bytes encoded = mpq::EncodeBlockTable(blocks);
        file.replace(layout.archiveOffset + layout.blockTableOffset, encoded.size(),
                     std::string(encoded.begin(), encoded.end()));
    }
    testing_support::WriteWholeFile(map, file);

    auto archive = mpq::MpqArchive::Open(map.string());
    ASSERT_TRUE(archive) << archive.error().message;
    for (const auto& [name, data] : expected) {
        auto read = archive->ReadFile(name);
        ASSERT_TRUE(read) << name << ": " << read.error().message;
        EXPECT_TRUE(*read == data) << name << " reads as other bytes";
    }
    const std::string script(expected["war3map.lua"].begin(), expected["war3map.lua"].end());
    EXPECT_NE(script.find("function main()"), std::string::npos) << "not the map's Lua script";
    for (const auto& problem : archive->CheckEntries()) {
        ADD_FAILURE() << "hash entry " << problem.hashIndex << ": " << problem.problem;
    }
}

} // namespace
