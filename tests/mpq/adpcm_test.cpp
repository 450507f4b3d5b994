// Our ADPCM codec against StormLib's: every stream we code is the one SCompCompress codes, every
// stream decodes to the bytes SCompDecompress gives (the real maps' audio sectors too), and
// damaged streams end within their buffers.
#include "common/Fixtures.h"
#include "mpq/codec/Adpcm.h"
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
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

// StormLib's ADPCM coder and decoder, exported by the library though not declared in its
// header. SCompCompress drops a stage that does not shrink the data and SCompDecompress takes
// no buffer shorter than its input, so tiny inputs and tiny buffers are compared with these.
int CompressADPCM(void* out, int outSize, void* in, int inSize, int channels, int level);
int DecompressADPCM(void* out, int outSize, void* in, int inSize, int channels);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::uint8_t MaskOf(int channels) {
    return channels == 2 ? mpq::kMaskAdpcmStereo : mpq::kMaskAdpcmMono;
}

// SCompCompress's ADPCM stage (its mask byte stripped), or nullopt when it stores the data as
// it stands.
std::optional<Bytes> StormEncode(const Bytes& pcm, int channels, int level) {
    Bytes input = pcm;
    Bytes out(pcm.size() * 2 + 64);
    int size = static_cast<int>(out.size());
    if (!SCompCompress(out.data(), &size, input.data(), static_cast<int>(input.size()),
                       MaskOf(channels), 0, level) ||
        size < 1 || out[0] != MaskOf(channels)) {
        return std::nullopt;
    }
    return Bytes(out.begin() + 1, out.begin() + size);
}

Bytes StormEncodeDirect(const Bytes& pcm, int channels, int bits) {
    Bytes input = pcm;
    Bytes out(pcm.size() * 2 + 64);
    const int size = CompressADPCM(out.data(), static_cast<int>(out.size()), input.data(),
                                   static_cast<int>(input.size()), channels, bits);
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// SCompDecompress over the stage with its mask byte in front, into a buffer of `size` bytes:
// the bytes it gives, or nullopt when it fails (as it does for a buffer not longer than the
// unit, or no output).
std::optional<Bytes> StormDecode(const Bytes& stage, int channels, std::size_t size) {
    Bytes unit(stage.size() + 1, MaskOf(channels));
    std::copy(stage.begin(), stage.end(), unit.begin() + 1);
    Bytes out(size);
    int produced = static_cast<int>(size);
    if (!SCompDecompress(out.data(), &produced, unit.data(), static_cast<int>(unit.size()))) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

Bytes StormDecodeDirect(const Bytes& stage, int channels, std::size_t size) {
    Bytes input = stage;
    Bytes out(size);
    const int produced = DecompressADPCM(out.data(), static_cast<int>(size), input.data(),
                                         static_cast<int>(input.size()), channels);
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

// Our decoder into a buffer of `size` bytes with guard bytes behind it (the input is a copy of
// its exact size, so the sanitizers see reads past it); nullopt on failure or on a write past
// the buffer, which `fault` then names.
std::optional<Bytes> OurDecode(const Bytes& stage, int channels, std::size_t size,
                               std::string* fault = nullptr) {
    constexpr std::size_t kGuard = 16;
    const Bytes input = stage;
    Bytes buffer(size + kGuard, 0xA5);
    auto produced = mpq::DecodeAdpcm(input, std::span(buffer).first(size), channels);
    if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                    [](auto b) { return b != 0xA5; })) {
        if (fault) {
            *fault = "wrote past the buffer";
        }
        return std::nullopt;
    }
    if (!produced || *produced > size) {
        return std::nullopt;
    }
    buffer.resize(*produced);
    return buffer;
}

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
TEST(AdpcmTest, EncodingEqualsStormLibs) {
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
                const auto storm = StormEncode(c.pcm, c.channels, level);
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
            if (ours != StormEncodeDirect(c.pcm, c.channels, bits)) {
                faults.push_back(what + ": CompressADPCM differs");
            }
        }
    }
    std::cout << "[ figures  ] " << viaCompress << " streams equal to SCompCompress's, " << viaCoder
              << " to CompressADPCM's\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

TEST(AdpcmTest, ChannelCountsOtherThanOneOrTwoAreRefused) {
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
TEST(AdpcmTest, StormLibsStreamsDecodeAsStormLibDecodesThem) {
    std::mt19937 random(41);
    std::size_t decodes = 0;
    std::vector<std::string> faults;
    for (const PcmCase& c : PcmCases()) {
        for (const int bits : {4, 5, 6}) {
            const Bytes stream = StormEncodeDirect(c.pcm, c.channels, bits);
            const std::size_t whole = c.pcm.size() - c.pcm.size() % 2;
            for (const std::size_t size :
                 {whole, whole + 1 + random() % 8, whole - std::min<std::size_t>(whole, 3)}) {
                const std::string what =
                    c.what + ", " + std::to_string(bits) + " bits, into " + std::to_string(size);
                ++decodes;
                const Bytes storm = size > stream.size() + 1
                                        ? StormDecode(stream, c.channels, size).value_or(Bytes{})
                                        : StormDecodeDirect(stream, c.channels, size);
                if (OurDecode(stream, c.channels, size) != storm) {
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
TEST(AdpcmTest, EveryCodeAndShiftDecodesAsStormLibDecodesThem) {
    std::mt19937 random(42);
    std::size_t decodes = 0;
    std::vector<std::string> faults;
    for (int shift = 0; shift < 256; ++shift) {
        for (const int channels : {1, 2}) {
            for (int round = 0; round < 4; ++round) {
                Bytes stream = {0, static_cast<std::uint8_t>(shift)};
                const std::size_t codes = 1 + random() % 700;
                for (std::size_t i = 0; i < 2 * channels + codes; ++i) {
                    const std::uint32_t r = random() % 10;
                    stream.push_back(r < 3   ? 0x80
                                     : r < 6 ? 0x81
                                     : r < 8 ? static_cast<std::uint8_t>(random() % 0x80)
                                             : static_cast<std::uint8_t>(random()));
                }
                const std::size_t size = stream.size() * 2 + random() % 3;
                ++decodes;
                if (OurDecode(stream, channels, size) !=
                    StormDecode(stream, channels, size).value_or(Bytes{})) {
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
TEST(AdpcmTest, DamagedStreamsAgreeWithStormLibWithinTheirBuffers) {
    std::mt19937 random(43);
    std::vector<std::pair<Bytes, int>> streams;
    for (const int channels : {1, 2}) {
        for (const Signal signal : {Signal::Sine, Signal::Noise, Signal::Square}) {
            streams.push_back(
                {StormEncodeDirect(MakePcm(signal, 1200, random), channels, 4 + channels),
                 channels});
        }
    }
    std::size_t decodes = 0;
    std::size_t viaDecompress = 0;
    std::vector<std::string> faults;
    auto check = [&](const Bytes& stream, int channels, std::size_t size, const std::string& what) {
        ++decodes;
        std::string fault;
        const auto ours = OurDecode(stream, channels, size, &fault);
        if (!fault.empty()) {
            faults.push_back(what + ": " + fault);
            return;
        }
        Bytes storm = StormDecodeDirect(stream, channels, size);
        if (size > stream.size() + 1) {
            ++viaDecompress;
            storm = StormDecode(stream, channels, size).value_or(Bytes{});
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

// Every sector of every known file of the real maps whose mask holds ADPCM: its Huffman stage
// undone by our decoder, its ADPCM stage by ours, the bytes are SCompDecompress's.
TEST(AdpcmTest, AdpcmSectorsOfRealMapsDecodeAsStormLibDecodesThem) {
    SKIP_WITHOUT_FIXTURES();
    std::size_t sectors = 0;
    std::set<std::string> maps;
    std::map<int, std::size_t> masks;
    for (const fs::path& path : testing_support::FixtureArchives()) {
        auto archive = mpq::MpqArchive::Open(path.string());
        if (!archive) {
            continue; // the real-map tests say why
        }
        auto names = archive->ListFileNames();
        if (!names) {
            continue;
        }
        mpq_testing::ForEachPackedUnit(*archive, *names, [&](const mpq_testing::PackedUnit& unit) {
            const std::uint8_t mask = unit.stored[0];
            if ((unit.flags & mpq::kFileImplode) || !(mask & mpq::kMaskAudio)) {
                return;
            }
            const std::size_t size = unit.dataSize;
            SCOPED_TRACE(path.filename().string() + ": " + unit.name + ", unit " +
                         std::to_string(unit.index) + ", mask " + std::to_string(mask));
            ASSERT_TRUE(mask == 0x40 || mask == 0x80 || mask == 0x41 || mask == 0x81);
            ++sectors;
            ++masks[mask];
            maps.insert(path.filename().string());
            const int channels = (mask & mpq::kMaskAdpcmStereo) ? 2 : 1;
            Bytes stage(unit.stored.begin() + 1, unit.stored.end());
            if (mask & mpq::kMaskHuffman) {
                Bytes adpcm(size);
                auto produced = mpq::DecodeHuffman(stage, adpcm);
                ASSERT_TRUE(produced);
                adpcm.resize(*produced);
                stage = adpcm;
            }
            Bytes stored = unit.stored;
            Bytes storm(size);
            int produced = static_cast<int>(size);
            ASSERT_TRUE(SCompDecompress(storm.data(), &produced, stored.data(),
                                        static_cast<int>(stored.size())))
                << "StormLib cannot decode it";
            storm.resize(static_cast<std::size_t>(produced));
            EXPECT_EQ(OurDecode(stage, channels, size), storm);
        });
    }
    std::cout << "[ figures  ] " << sectors << " ADPCM sectors of " << maps.size()
              << " real maps compared with SCompDecompress; by mask:";
    for (const auto& [mask, count] : masks) {
        std::cout << " 0x" << std::hex << mask << std::dec << " " << count;
    }
    std::cout << "\n";
}

} // namespace
