#pragma once
// StormLib, through its own archive API, as an independent writer and reader of MPQ archives,
// and comparisons that say where two readers or two byte strings part ways.
//
// StormLib.h is kept out of this header: it defines Windows-style macros and a C SFileCloseFile
// that would clash with sfmpq's. The storage bits below are the format's own block flags.
//
//   testing_support::StormCreate(path, {{"a.txt", "hello"}, {"b.bin", data, kStormEncrypted}});
//   testing_support::StormReader reader(path);
//   EXPECT_TRUE(reader.isOpen()) << reader.error();
//   auto bytes = reader.read("a.txt");           // std::nullopt when unreadable
//   EXPECT_TRUE(testing_support::AttributesInStep(reader, "a.txt"));
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Block flags (combine them in StormFile::flags).
constexpr std::uint32_t kStormImplode = 0x00000100;    // PKWARE implode, no mask byte
constexpr std::uint32_t kStormCompress = 0x00000200;   // a mask byte per sector
constexpr std::uint32_t kStormEncrypted = 0x00010000;  // key from the name
constexpr std::uint32_t kStormFixKey = 0x00020000;     // key adjusted by offset and size
constexpr std::uint32_t kStormSingleUnit = 0x01000000; // one piece, no sector table
constexpr std::uint32_t kStormSectorCrc = 0x04000000;  // a checksum per sector

// Compression masks for kStormCompress.
constexpr std::uint32_t kStormHuffman = 0x01;
constexpr std::uint32_t kStormZlib = 0x02;
constexpr std::uint32_t kStormPkware = 0x08;
constexpr std::uint32_t kStormBzip2 = 0x10;

// SFileVerifyFile's failure bits: open, read, sector checksum, CRC32, MD5, raw MD5.
constexpr std::uint32_t kStormVerifyFailed = 0x02AB;

// One file to store. With `wave`, the data must be a WAV file and goes through SFileAddWave at
// `waveQuality`: 1 and 2 store the first sector with PKWARE and the rest with Huffman over
// ADPCM (lossy); StormLib's 0 is PKWARE alone, lossless. `compression` is ignored then.
struct StormFile {
    std::string name;
    std::string data;
    std::uint32_t flags = kStormCompress;
    std::uint32_t compression = kStormZlib;
    bool wave = false;
    int waveQuality = 1;
};

struct StormOptions {
    bool listFile = true;
    bool attributes = true; // CRC32, file time and MD5 for every file
    std::uint32_t hashTableSize = 64;
    std::uint32_t sectorSize = 4096;
    int format = 1;                 // 1 to 4; StormLib writes HET and BET tables in formats 3 and 4
    std::uint32_t rawChunkSize = 0; // format 4: an MD5 of every such chunk after each file
};

// Writes a new archive (format 1 unless asked) at `archive` holding `files` in order. Returns "" on
// success, otherwise which step failed and StormLib's error code.
std::string StormCreate(const std::filesystem::path& archive, const std::vector<StormFile>& files,
                        const StormOptions& options = {});

// Archived name -> content.
using FileMap = std::map<std::string, std::string>;

// One archive opened read-only by StormLib for the reader's lifetime.
class StormReader {
  public:
    explicit StormReader(const std::filesystem::path& archive);
    ~StormReader();
    StormReader(const StormReader&) = delete;
    StormReader& operator=(const StormReader&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    // Why the open or the last failed read failed.
    const std::string& error() const { return error_; }

    // Every name StormLib can enumerate (from the archive's list file; internal files
    // included), sorted; entries without a known name are left out.
    std::vector<std::string> names() const;
    // How many entries StormLib enumerates, those without a known name included.
    std::size_t entryCount() const;
    bool has(const std::string& name) const;
    // The file's bytes, or nullopt (and error() says why).
    std::optional<std::string> read(const std::string& name) const;
    // Every enumerated name plus `extraNames` that StormLib reads; names it can't read are
    // listed in `unreadable` when given.
    FileMap readAll(const std::vector<std::string>& extraNames = {},
                    std::vector<std::string>* unreadable = nullptr) const;
    // SFileVerifyFile's result bits (VERIFY_* of StormLib.h) with every check asked for;
    // kStormVerifyFailed selects those that report a failure.
    std::uint32_t verify(const std::string& name) const;
    // The file's block flags, or 0 when it isn't there.
    std::uint32_t blockFlags(const std::string& name) const;
    std::uint32_t sectorSize() const;
    // Whether StormLib took the archive for damaged on opening it (MPQ_FLAG_MALFORMED), after
    // which it refuses to change it.
    bool takenForDamaged() const;

  private:
    void* handle_ = nullptr;
    mutable std::string error_;
};

// Success when StormLib finds the file's CRC32 and MD5 in "(attributes)" and both match (an
// empty file's CRC32 is 0, which StormLib reports as none).
::testing::AssertionResult AttributesInStep(const StormReader& reader, const std::string& name);

// A canonical 16-bit PCM WAV file: 44-byte header, then `frames` frames of a tone with a
// little seeded noise (so it is neither silent nor trivially compressible).
std::string MakeWav(int channels, std::size_t frames, std::uint32_t seed = 1,
                    std::uint32_t sampleRate = 22050);
// Deterministic bytes: `compressible` ones are text-like, others are noise.
std::string MakeBytes(std::size_t size, std::uint32_t seed, bool compressible = true);

// Success when both are equal; otherwise says the sizes and the first differing offset.
::testing::AssertionResult SameBytes(const std::string& what, const std::string& expected,
                                     const std::string& actual);
// Success when both hold the same names with the same bytes; otherwise lists every missing,
// extra and differing name (with its first differing offset).
::testing::AssertionResult SameFiles(const FileMap& expected, const FileMap& actual);

// A reader under test: the named file's bytes, or nullopt when it can't read it.
using ReadFunction = std::function<std::optional<std::string>(const std::string& name)>;

// How one name reads in StormLib and in the reader under test.
struct ReadComparison {
    std::string name;
    std::optional<std::string> storm;
    std::optional<std::string> ours;
    bool same() const { return storm == ours; }
};
// Reads every name StormLib enumerates, plus `extraNames`, with both readers.
std::vector<ReadComparison> CompareWithStorm(const std::filesystem::path& archive,
                                             const ReadFunction& ours,
                                             const std::vector<std::string>& extraNames = {});

// StormLib's known fault: a compressed sector whose stored size is not smaller than its data
// is handed back raw. True when `stormBytes` is `ours` with at least one sector replaced by
// the first bytes of what the archive stores for it (the only difference).
bool IsStormRawSectorFault(const std::filesystem::path& archive, const std::string& name,
                           const std::string& stormBytes, const std::string& ours);

} // namespace testing_support
