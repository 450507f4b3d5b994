// Our PKWARE DCL codec against StormLib's: our streams explode through SCompExplode and ours to
// their data, StormLib's streams (both literal modes, every dictionary size) and the imploded
// units of the real maps explode through ours as through StormLib's, and damaged streams end
// within their buffers.
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "mpq/io/ByteSource.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Crypt.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/MpqTestSupport.h"
#include "mpq/codec/Pkware.h"
#include "mpq/read/SectorReader.h"

#include <gtest/gtest.h>

#include <StormLib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

// StormLib's own DCL coder and decoder, exported by the library though not declared in its
// header: unlike SCompImplode the coder lets the caller pick the literal mode and the dictionary
// size, and unlike SCompExplode the decoder takes any output size.
extern "C" unsigned int implode(unsigned int (*read)(char*, unsigned int*, void*),
                                void (*write)(char*, unsigned int*, void*), char* work, void* param,
                                unsigned int* mode, unsigned int* dictionarySize);

extern "C" unsigned int explode(unsigned int (*read)(char*, unsigned int*, void*),
                                void (*write)(char*, unsigned int*, void*), char* work,
                                void* param);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// What pklib's callbacks read from and write to; at most `limit` bytes are kept, as an output
// buffer of that size keeps them.
struct PklibStreams {
    const Bytes* in;
    std::size_t read = 0;
    Bytes out;
    std::size_t limit = SIZE_MAX;

    static unsigned int Read(char* buffer, unsigned int* wanted, void* param) {
        auto& s = *static_cast<PklibStreams*>(param);
        const std::size_t n = std::min<std::size_t>(*wanted, s.in->size() - s.read);
        std::memcpy(buffer, s.in->data() + s.read, n);
        s.read += n;
        return static_cast<unsigned int>(n);
    }
    static void Write(char* buffer, unsigned int* wanted, void* param) {
        auto& s = *static_cast<PklibStreams*>(param);
        const std::size_t n = std::min<std::size_t>(*wanted, s.limit - s.out.size());
        s.out.insert(s.out.end(), buffer, buffer + n);
    }
};

// StormLib's decoder over `stream` into at most `size` bytes, as SCompExplode runs it; nullopt
// when it gives no bytes. SCompExplode itself only decodes streams shorter than their data (it
// copies one of equal size and refuses a longer one), so other streams go to pklib's explode,
// which it calls, with the same zeroed work area and output bound.
std::optional<Bytes> StormExplode(const Bytes& stream, std::size_t size) {
    Bytes input = stream;
    Bytes out(size);
    if (stream.size() < size) {
        int produced = static_cast<int>(size);
        if (!SCompExplode(out.data(), &produced, input.data(), static_cast<int>(input.size()))) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(produced));
        return out;
    }
    PklibStreams streams{&input, 0, {}, size};
    std::vector<char> work(1 << 16, 0); // larger than the decoder's work structure
    explode(PklibStreams::Read, PklibStreams::Write, work.data(), &streams);
    if (streams.out.empty()) {
        return std::nullopt;
    }
    return streams.out;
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

Bytes StormImplode(const Bytes& data) {
    Bytes input = data;
    Bytes out(data.size() * 2 + 64);
    int size = static_cast<int>(out.size());
    EXPECT_TRUE(SCompImplode(out.data(), &size, input.data(), static_cast<int>(input.size())));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// StormLib's pklib coder with a chosen literal mode (0 binary, 1 ASCII) and dictionary size.
Bytes StormImplodeWith(const Bytes& data, unsigned mode, unsigned dictionarySize) {
    PklibStreams streams{&data, 0, {}, SIZE_MAX};
    std::vector<char> work(1 << 16, 0); // larger than the coder's work structure
    EXPECT_EQ(implode(PklibStreams::Read, PklibStreams::Write, work.data(), &streams, &mode,
                      &dictionarySize),
              0u);
    return streams.out;
}

// Data of the kinds maps hold: text, noise, runs, tables of small records, and a mix of them.
Bytes Data(int kind, std::size_t size, std::mt19937& random) {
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
            data[i] = static_cast<std::uint8_t>(i % 12 < 4   ? (i / 12) & 0xFF
                                                : i % 12 < 8 ? random() % 4
                                                             : "Hpal"[i % 4]);
        }
        break;
    default: // a mix of the others, in pieces
        for (std::size_t at = 0; at < size;) {
            const std::size_t piece = std::min<std::size_t>(size - at, 200 + random() % 8000);
            const Bytes part = Data(static_cast<int>(random() % 4), piece, random);
            std::copy(part.begin(), part.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
            at += piece;
        }
        break;
    }
    return data;
}

// Our streams explode to their data through StormLib's decoder and through ours, over sizes
// around the dictionary thresholds and window sizes.
TEST(PkwareTest, OurStreamsExplodeToTheirDataThroughBothDecoders) {
    std::mt19937 random(5);
    std::size_t cases = 0;
    std::vector<std::string> faults;
    const std::size_t sizes[] = {1,     2,    3,    17,   0x5FF, 0x600, 0x601, 0xBFF,  0xC00,
                                 0xC01, 4095, 4096, 4097, 8193,  65535, 65536, 100000, 1 << 20};
    for (const std::size_t size : sizes) {
        for (int kind = 0; kind < 5; ++kind) {
            const Bytes data = Data(kind, size, random);
            const Bytes stream = mpq::Implode(data);
            const std::string what =
                std::to_string(size) + " bytes of kind " + std::to_string(kind);
            ++cases;
            if (OurExplode(stream, size) != data) {
                faults.push_back(what + ": our Explode gives other bytes");
            }
            if (StormExplode(stream, size) != data) {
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
TEST(PkwareTest, ImplodeSizeAndSpeedAgainstStormLib) {
    std::mt19937 random(8);
    const Bytes mix = Data(4, 1 << 20, random);
    const Bytes text = Data(1, 1 << 20, random);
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
                const Bytes b = StormImplode(piece);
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
TEST(PkwareTest, StormLibsStreamsExplodeAsStormLibExplodesThem) {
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
                    const Bytes data = Data(kind, size, random);
                    const Bytes stream = StormImplodeWith(data, mode, dictionary);
                    const std::string what = "mode " + std::to_string(mode) + ", dictionary " +
                                             std::to_string(dictionary) + ", " +
                                             std::to_string(size) + " bytes of kind " +
                                             std::to_string(kind);
                    ++streams;
                    const auto storm = StormExplode(stream, size);
                    const auto ours = OurExplode(stream, size);
                    if (ours != data) {
                        faults.push_back(what + ": ours gives other bytes");
                    }
                    if (storm != ours) {
                        faults.push_back(what + ": SCompExplode and ours differ");
                    }
                    const std::size_t part = random() % (size + 1);
                    if (part > 0 && OurExplode(stream, part) != StormExplode(stream, part)) {
                        faults.push_back(what + ": the first " + std::to_string(part) + " differ");
                    }
                }
            }
        }
    }
    // SCompImplode itself picks the dictionary by the data's size.
    for (const std::size_t size : {100u, 0x600u, 0xC00u, 50000u}) {
        ++streams;
        const Bytes data = Data(4, size, random);
        const Bytes stream = StormImplode(data);
        if (OurExplode(stream, size) != data) {
            faults.push_back("SCompImplode of " + std::to_string(size) + " bytes");
        }
    }
    std::cout << "[ figures  ] " << streams << " StormLib streams exploded alike\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// Every sector of the real maps stored with the implode flag, or compressed with the PKWARE
// mask alone, explodes through ours as through SCompExplode.
TEST(PkwareTest, ImplodedUnitsOfRealMapsExplodeAsStormLibExplodesThem) {
    SKIP_WITHOUT_FIXTURES();
    std::size_t units = 0;
    std::set<std::string> maps;
    for (const fs::path& path : testing_support::FixtureArchives()) {
        auto archive = mpq::MpqArchive::Open(path.string());
        if (!archive) {
            continue; // the real-map tests say why
        }
        std::vector<std::string> names = {"(listfile)",  "(attributes)", "war3map.j",
                                          "war3map.lua", "war3map.w3i",  "staredit\\scenario.chk"};
        if (auto listed = archive->ListFileNames()) {
            names.insert(names.end(), listed->begin(), listed->end());
        }
        mpq_testing::ForEachPackedUnit(*archive, names, [&](const mpq_testing::PackedUnit& unit) {
            const bool imploded = (unit.flags & mpq::kFileImplode) != 0;
            if (!imploded && unit.stored[0] != mpq::kMaskPkware) {
                return;
            }
            const Bytes stream(unit.stored.begin() + (imploded ? 0 : 1), unit.stored.end());
            SCOPED_TRACE(path.filename().string() + ": " + unit.name + ", unit " +
                         std::to_string(unit.index));
            ++units;
            maps.insert(path.filename().string());
            const auto storm = StormExplode(stream, unit.dataSize);
            ASSERT_TRUE(storm) << "StormLib cannot explode it";
            EXPECT_EQ(OurExplode(stream, unit.dataSize), storm);
        });
    }
    std::cout << "[ figures  ] " << units << " imploded sectors of " << maps.size()
              << " real maps compared with SCompExplode\n";
    EXPECT_GT(units, 0u) << "the fixture maps hold imploded sectors";
}

// Every cut, every byte inverted, random changes and noise after each header: each explode ends
// within its buffer, and where StormLib fills the buffer, ours gives the same bytes.
TEST(PkwareTest, DamagedStreamsEndWithinTheirBuffers) {
    std::mt19937 random(17);
    const Bytes text = Data(1, 3000, random);
    const Bytes mix = Data(4, 9000, random);
    const std::vector<std::pair<Bytes, std::size_t>> streams = {
        {mpq::Implode(text), text.size()},
        {StormImplodeWith(text, 1, 2048), text.size()},
        {StormImplodeWith(mix, 0, 4096), mix.size()},
        {StormImplodeWith(mix, 1, 1024), mix.size()},
    };
    constexpr std::size_t kGuard = 64;
    std::size_t explodes = 0;
    std::size_t filled = 0;
    std::vector<std::string> faults;
    auto check = [&](const Bytes& stream, std::size_t size, const std::string& what) {
        ++explodes;
        Bytes buffer(size + kGuard, 0xA5);
        const auto produced = mpq::Explode(stream, std::span(buffer).first(size));
        if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                        [](auto b) { return b != 0xA5; })) {
            faults.push_back(what + ": wrote past the buffer");
        }
        if (produced && *produced > size) {
            faults.push_back(what + ": claims more than the buffer");
        }
        const auto storm = StormExplode(stream, size);
        if (storm && storm->size() == size && size > 0) {
            ++filled;
            if (!produced || *produced != size ||
                !std::equal(storm->begin(), storm->end(), buffer.begin())) {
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
    for (const std::uint8_t mode : {0, 1, 2}) {
        for (const std::uint8_t dictionary : {3, 4, 5, 6, 7}) {
            for (int round = 0; round < 40; ++round) {
                Bytes noise = Data(0, random() % 700, random);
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

} // namespace
