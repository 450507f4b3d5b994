/*
 * Writes MPQ archives with StormLib, reads them back, and produces the data and verdicts that
 * tests compare. StormCreate passes each file's bytes through a temporary SourceFile on disk, and
 * closing the archive completes the write. StormReader keeps one read-only handle; its queries
 * return an empty or failing value when the open failed, and the reason stays in error_. SameFiles
 * builds on SameBytes, and CompareWithStorm runs a second reader beside a StormReader.
 * IsStormRawSectorFault goes below StormLib's reads: it finds the stored sectors with ReadRange
 * and Decrypt and checks them against what StormLib returned.
 */
#include "common/StormArchive.h"

#include <StormLib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// Reads GetLastError itself, so call it straight after the failing StormLib call, before another
// call can replace the code.
std::string StormError(const std::string& step) {
    return step + " failed (StormLib error " + std::to_string(GetLastError()) + ")";
}

// The source file SFileAddFileEx and SFileAddWave read from: StormLib adds only from disk.
class SourceFile {
  public:
    // The name derives from the archive's, so two objects for the same archive would share one
    // file; StormCreate keeps just one alive at a time.
    SourceFile(const fs::path& archive, const std::string& data)
        : path_(archive.string() + ".source") {
        // The stream is local so that it is flushed and closed when the constructor ends; StormLib
        // then finds the whole content on disk.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    ~SourceFile() {
        // The error_code overload keeps fs::remove from throwing out of the destructor.
        std::error_code error;
        fs::remove(path_, error);
    }
    // A copy would delete the same file a second time, possibly while the other object still needs
    // it.
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

bool IsUnnamedEntry(const std::string& name) {
    // StormLib's stand-in for an entry the list file doesn't name: File00000012.xxx. Matched by
    // hand: GCC 12 warns of uninitialised members inside <regex> in some builds (asan, -O3).
    constexpr std::size_t kDigits = 8, kDot = 4 + kDigits;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isWord = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    // The size test comes first because name[kDot] needs it. kDot is 12, so a name needs at least
    // 14 characters: "File", eight digits, the dot and one more.
    if (name.size() <= kDot + 1 || name.compare(0, 4, "File") != 0 || name[kDot] != '.') {
        return false;
    }
    return std::all_of(name.begin() + 4, name.begin() + kDot, isDigit) &&
           std::all_of(name.begin() + kDot + 1, name.end(), isWord);
}

// Stops at the end of the bytes, so fewer than `count` may come out, and none when `from` is past
// the end. The two bytes 0A FF give "0aff".
std::string Hex(const std::string& bytes, std::size_t from, std::size_t count) {
    std::ostringstream out;
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = from; i < bytes.size() && i < from + count; ++i) {
        // A plain char may be negative, and shifting that would index before the start of digits.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out << digits[byte >> 4] << digits[byte & 15];
    }
    return out.str();
}

// The format's encryption table and decryption, for looking at stored sectors directly.
const std::array<std::uint32_t, 0x500>& CryptTable() {
    // Built on the first call and shared afterwards; C++ makes the initialisation of a local
    // static thread-safe.
    static const std::array<std::uint32_t, 0x500> table = [] {
        std::array<std::uint32_t, 0x500> values{};
        std::uint32_t seed = 0x00100001;
        for (std::uint32_t group = 0; group < 0x100; ++group) {
            for (std::uint32_t row = 0; row < 5; ++row) {
                // The seed stays below 0x2AAAAB, so the product stays below 2^32 and doesn't wrap.
                // Each table value takes two steps, the first for its high half and the second for
                // its low half, so their order matters.
                seed = (seed * 125 + 3) % 0x2AAAAB;
                const std::uint32_t high = (seed & 0xFFFF) << 16;
                seed = (seed * 125 + 3) % 0x2AAAAB;
                // The values are made group by group but stored with the five rows 0x100 apart.
                // Decrypt uses the last row, which starts at 0x400.
                values[group + row * 0x100] = high | (seed & 0xFFFF);
            }
        }
        return values;
    }();
    return table;
}

// Works in place on whole 32-bit words in the machine's byte order, which has to be little-endian
// as in the archive. One to three bytes left at the end stay as they are, since the format doesn't
// encrypt them.
void Decrypt(std::string& bytes, std::uint32_t key) {
    std::uint32_t seed = 0xEEEEEEEE;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes.data() + at, 4);
        // The mask keeps the index between 0x400 and 0x4FF, inside the table.
        seed += CryptTable()[0x400 + (key & 0xFF)];
        word ^= key + seed;
        key = ((~key << 21) + 0x11111111) | (key >> 11);
        // The seed takes in the decrypted word, so each word depends on all those before it:
        // decryption must begin at the first word of a block and can't skip ahead.
        seed = word + seed + (seed << 5) + 3;
        std::memcpy(bytes.data() + at, &word, 4);
    }
}

// Returns fewer bytes than asked when the file ends early, and none when it can't be opened.
// Callers have to check the size they got.
std::string ReadRange(const fs::path& path, std::uint64_t offset, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // gcount tells how much really arrived; without the resize a short read would look complete,
    // padded with zero bytes.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// Value must have the size StormLib expects for `what`: DWORD for flags and sizes, ULONGLONG for
// offsets. It starts at zero, so a query that writes nothing gives 0.
template <typename Value> Value FileInfo(HANDLE handle, SFileInfoClass what) {
    Value value{};
    SFileGetFileInfo(handle, what, &value, sizeof(value), nullptr);
    return value;
}

// `bytes` may be at most 4, as a larger shift would be undefined for 32 bits. The value 0x1234 in
// two bytes gives 34 12.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

} // namespace

std::string StormCreate(const fs::path& archive, const std::vector<StormFile>& files,
                        const StormOptions& options) {
    std::error_code ignored;
    fs::remove(archive, ignored);
    SFILE_CREATE_MPQ create{};
    create.cbSize = sizeof(create);
    // StormLib counts format versions from 0, so format 1 becomes 0 and format 4 becomes 3.
    create.dwMpqVersion = static_cast<DWORD>(options.format - 1);
    // dwFileFlags1 belongs to "(listfile)" and dwFileFlags2 to "(attributes)"; 0 leaves that
    // internal file out.
    create.dwFileFlags1 = options.listFile ? MPQ_FILE_DEFAULT_INTERNAL : 0;
    create.dwFileFlags2 = options.attributes ? MPQ_FILE_DEFAULT_INTERNAL : 0;
    create.dwAttrFlags =
        options.attributes ? (MPQ_ATTRIBUTE_CRC32 | MPQ_ATTRIBUTE_FILETIME | MPQ_ATTRIBUTE_MD5) : 0;
    create.dwSectorSize = options.sectorSize;
    create.dwMaxFileCount = options.hashTableSize;
    create.dwRawChunkSize = options.rawChunkSize;
    HANDLE handle = nullptr;
    if (!SFileCreateArchive2(archive.c_str(), &create, &handle)) {
        return StormError("SFileCreateArchive2 " + archive.string());
    }
    // Holds the first failure. An empty text means that no step has failed so far.
    std::string outcome;
    for (const StormFile& file : files) {
        // Lives until the end of this pass, so the file is on disk during the add and gone before
        // the next one writes its own.
        SourceFile source(archive, file.data);
        // MPQ_COMPRESSION_NEXT_SAME makes the sectors after the first use the same compression as
        // the first.
        const bool added =
            file.wave ? SFileAddWave(handle, source.path().c_str(), file.name.c_str(), file.flags,
                                     static_cast<DWORD>(file.waveQuality))
                      : SFileAddFileEx(handle, source.path().c_str(), file.name.c_str(), file.flags,
                                       file.compression, MPQ_COMPRESSION_NEXT_SAME);
        if (!added) {
            // The error text is made while `source` still exists, so the removal of its file can't
            // come between the failure and GetLastError.
            outcome = StormError("adding \"" + file.name + "\"");
            break;
        }
    }
    // The close stands first in the condition so that it also runs after a failed add. StormLib
    // writes the tables and internal files here, so it can fail after every add succeeded; an
    // earlier failure keeps precedence in the result.
    if (!SFileCloseArchive(handle) && outcome.empty()) {
        outcome = StormError("SFileCloseArchive");
    }
    return outcome;
}

// Doesn't throw on failure: handle_ stays null and error_ says why, so callers check isOpen().
StormReader::StormReader(const fs::path& archive) {
    HANDLE handle = nullptr;
    if (SFileOpenArchive(archive.c_str(), 0, MPQ_OPEN_READ_ONLY, &handle)) {
        handle_ = handle;
    } else {
        error_ = StormError("SFileOpenArchive " + archive.string());
    }
}

bool StormReader::takenForDamaged() const {
    DWORD flags = 0;
    // An archive that didn't open, or a failed query, counts as not damaged; false alone therefore
    // doesn't prove that the archive opened.
    if (!handle_ || !SFileGetFileInfo(handle_, SFileMpqFlags, &flags, sizeof(flags), nullptr)) {
        return false;
    }
    return (flags & MPQ_FLAG_MALFORMED) != 0;
}

StormReader::~StormReader() {
    if (handle_) {
        SFileCloseArchive(handle_);
    }
}

std::vector<std::string> StormReader::names() const {
    std::vector<std::string> found;
    if (!handle_) {
        return found;
    }
    SFILE_FIND_DATA data;
    HANDLE find = SFileFindFirstFile(handle_, "*", &data, nullptr);
    // A null `find` means that nothing matched, and the loop is skipped. Otherwise `data` already
    // holds the first entry, so the body runs before the next one is fetched.
    for (bool more = find != nullptr; more; more = SFileFindNextFile(find, &data)) {
        if (!IsUnnamedEntry(data.cFileName)) {
            found.emplace_back(data.cFileName);
        }
    }
    if (find) {
        SFileFindClose(find);
    }
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Counts without filtering or merging: three named entries and one File00000003.xxx give 4 here,
// while names() returns three.
std::size_t StormReader::entryCount() const {
    std::size_t count = 0;
    if (!handle_) {
        return count;
    }
    SFILE_FIND_DATA data;
    HANDLE find = SFileFindFirstFile(handle_, "*", &data, nullptr);
    for (bool more = find != nullptr; more; more = SFileFindNextFile(find, &data)) {
        ++count;
    }
    if (find) {
        SFileFindClose(find);
    }
    return count;
}

bool StormReader::has(const std::string& name) const {
    return handle_ && SFileHasFile(handle_, name.c_str());
}

std::optional<std::string> StormReader::read(const std::string& name) const {
    // error_ is left alone here, so it still tells why the open failed.
    if (!handle_) {
        return std::nullopt;
    }
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(handle_, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
        error_ = StormError("SFileOpenFileEx \"" + name + "\"");
        return std::nullopt;
    }
    const DWORD size = SFileGetFileSize(file, nullptr);
    std::optional<std::string> bytes;
    if (size == SFILE_INVALID_SIZE) {
        error_ = StormError("SFileGetFileSize \"" + name + "\"");
    } else {
        std::string data(size, '\0');
        DWORD got = 0;
        const bool read = SFileReadFile(file, data.data(), size, &got, nullptr);
        // StormLib may report ERROR_HANDLE_EOF although it delivered everything, so that is
        // accepted, but only with the full byte count. Fewer bytes are a failure even when the
        // call itself succeeded.
        if ((read || GetLastError() == ERROR_HANDLE_EOF) && got == size) {
            bytes = std::move(data);
        } else {
            error_ = StormError("SFileReadFile \"" + name + "\" (" + std::to_string(got) + " of " +
                                std::to_string(size) + " bytes)");
        }
    }
    // Reached after success and failure alike. The error texts are built above, before this call
    // can change the last error.
    SFileCloseFile(file);
    return bytes;
}

// When the archive didn't open, names() is empty and each extra name ends up in `unreadable`.
FileMap StormReader::readAll(const std::vector<std::string>& extraNames,
                             std::vector<std::string>* unreadable) const {
    std::vector<std::string> wanted = names();
    wanted.insert(wanted.end(), extraNames.begin(), extraNames.end());
    FileMap files;
    for (const std::string& name : wanted) {
        // Skips an extra name that was already read. A name that failed isn't remembered, so if it
        // comes twice it is tried and listed twice.
        if (files.count(name)) {
            continue;
        }
        if (auto bytes = read(name)) {
            files[name] = std::move(*bytes);
        } else if (unreadable) {
            unreadable->push_back(name);
        }
    }
    return files;
}

std::uint32_t StormReader::verify(const std::string& name) const {
    // Without an archive the result is a failure bit and not 0, which would look like a file with
    // nothing wrong.
    return handle_ ? SFileVerifyFile(handle_, name.c_str(), SFILE_VERIFY_ALL) : VERIFY_OPEN_ERROR;
}

std::uint32_t StormReader::blockFlags(const std::string& name) const {
    HANDLE file = nullptr;
    if (!handle_ || !SFileOpenFileEx(handle_, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
        // 0 can't be mistaken for a real file's flags, since an existing file has at least its
        // "exists" bit set.
        return 0;
    }
    const auto flags = FileInfo<DWORD>(file, SFileInfoFlags);
    SFileCloseFile(file);
    return flags;
}

std::uint32_t StormReader::sectorSize() const {
    return handle_ ? FileInfo<DWORD>(handle_, SFileMpqSectorSize) : 0;
}

::testing::AssertionResult AttributesInStep(const StormReader& reader, const std::string& name) {
    const std::uint32_t result = reader.verify(name);
    std::vector<std::string> problems;
    if (result & VERIFY_OPEN_ERROR) {
        problems.push_back("can't be opened");
    }
    if (result & VERIFY_READ_ERROR) {
        problems.push_back("can't be read");
    }
    // The CRC32 of no bytes is 0, which StormLib takes for "no CRC32 stored".
    const auto bytes = reader.read(name);
    // Only a file that was read and is empty may lack a CRC32; one that can't be read still gets
    // this problem.
    if (!(result & VERIFY_FILE_HAS_CHECKSUM) && !(bytes && bytes->empty())) {
        problems.push_back("has no CRC32");
    }
    if (result & VERIFY_FILE_CHECKSUM_ERROR) {
        problems.push_back("CRC32 doesn't match");
    }
    // Empty files get no exception here, because the MD5 of no bytes isn't zero.
    if (!(result & VERIFY_FILE_HAS_MD5)) {
        problems.push_back("has no MD5");
    }
    if (result & VERIFY_FILE_MD5_ERROR) {
        problems.push_back("MD5 doesn't match");
    }
    if (result & VERIFY_FILE_SECTOR_CRC_ERROR) {
        problems.push_back("sector checksum fails");
    }
    if (problems.empty()) {
        return ::testing::AssertionSuccess();
    }
    std::string text = "\"" + name + "\" in (attributes):";
    for (const std::string& problem : problems) {
        text += " " + problem + ";";
    }
    // Room for "0x", up to eight hex digits and the ending zero.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%04x", result);
    return ::testing::AssertionFailure() << text << " SFileVerifyFile gave " << hex;
}

std::string MakeWav(int channels, std::size_t frames, std::uint32_t seed,
                    std::uint32_t sampleRate) {
    // Two bytes per sample: 100 frames in 2 channels make 400 bytes of data and a file of 444.
    const auto dataSize =
        static_cast<std::uint32_t>(frames * static_cast<std::size_t>(channels) * 2);
    std::string wav = "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
    // data: 436 for 400 bytes of data.
    PutLittleEndian(wav, 36 + dataSize, 4);
    wav += "WAVEfmt ";
    PutLittleEndian(wav, 16, 4);
    PutLittleEndian(wav, 1, 2); // PCM
    PutLittleEndian(wav, static_cast<std::uint32_t>(channels), 2);
    PutLittleEndian(wav, sampleRate, 4);
    // Bytes per second, then bytes per frame: 22050 Hz in stereo gives 88200 and 4.
    PutLittleEndian(wav, sampleRate * static_cast<std::uint32_t>(channels) * 2, 4);
    PutLittleEndian(wav, static_cast<std::uint32_t>(channels * 2), 2);
    PutLittleEndian(wav, 16, 2);
    wav += "data";
    PutLittleEndian(wav, dataSize, 4);
    // Unsigned arithmetic wraps by definition, so a seed gives the same noise on every platform.
    std::uint32_t noise = seed * 2654435761u + 1;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            noise = noise * 1664525u + 1013904223u;
            // Each channel gets its own pitch, 0.05 radians per frame for the first and 0.08 for
            // the second, so that channels differ by more than noise.
            const double tone = std::sin(static_cast<double>(frame) * (0.05 + 0.03 * channel));
            // The top byte of the noise gives -128 to 127, so samples stay between -12128 and
            // 12127 and need no clipping.
            const int sample = static_cast<int>(12000 * tone) + static_cast<int>(noise >> 24) - 128;
            // Going through uint16_t keeps the two's complement bits of a negative sample: -1 is
            // stored as FF FF.
            PutLittleEndian(wav, static_cast<std::uint32_t>(static_cast<std::uint16_t>(sample)), 2);
        }
    }
    return wav;
}

std::string MakeBytes(std::size_t size, std::uint32_t seed, bool compressible) {
    static const char* const words[] = {"unit ",   "trigger ", "footman ", "gold ",   "mine ",
                                        "region ", "player ",  "\r\n",     "lumber ", "42 "};
    std::string bytes;
    // The longest word has 8 characters, so the text overshoots `size` by at most 7 and fits
    // without growing again.
    bytes.reserve(size + 16);
    std::uint32_t state = seed * 2654435761u + 12345;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        if (compressible) {
            // Picks by the upper bits, because the low bits of such a generator repeat after a
            // short period.
            bytes += words[(state >> 16) % 10];
        } else {
            bytes.push_back(static_cast<char>(state >> 24));
        }
    }
    // Cuts the last word where it runs past `size`.
    bytes.resize(size);
    return bytes;
}

::testing::AssertionResult SameBytes(const std::string& what, const std::string& expected,
                                     const std::string& actual) {
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    const std::size_t common = std::min(expected.size(), actual.size());
    std::size_t at = 0;
    // Bounded by the shorter string. "abcd" against "abXd" stops at 2 and is reported as 6364
    // against 5864; when one string is the start of the other, `at` ends equal to `common`.
    while (at < common && expected[at] == actual[at]) {
        ++at;
    }
    auto failure = ::testing::AssertionFailure();
    failure << what << ": " << actual.size() << " bytes where " << expected.size()
            << " were expected";
    if (at < common) {
        failure << ", first difference at offset " << at << " (expected " << Hex(expected, at, 8)
                << "..., got " << Hex(actual, at, 8) << "...)";
    } else {
        failure << ", equal up to the shorter length";
    }
    return failure;
}

::testing::AssertionResult SameFiles(const FileMap& expected, const FileMap& actual) {
    std::ostringstream problems;
    for (const auto& [name, bytes] : expected) {
        auto found = actual.find(name);
        if (found == actual.end()) {
            problems << "\n  missing: \"" << name << "\"";
        } else if (auto same = SameBytes("\"" + name + "\"", bytes, found->second); !same) {
            problems << "\n  " << same.message();
        }
    }
    // Files in both maps were compared above, so this pass only looks for names that `expected`
    // lacks.
    for (const auto& [name, bytes] : actual) {
        if (!expected.count(name)) {
            problems << "\n  unexpected: \"" << name << "\" (" << bytes.size() << " bytes)";
        }
    }
    if (problems.str().empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "files differ:" << problems.str();
}

// If StormLib can't open the archive, only `extraNames` are compared, each with nullopt on
// StormLib's side. A name that neither reader can read counts as the same.
std::vector<ReadComparison> CompareWithStorm(const fs::path& archive, const ReadFunction& ours,
                                             const std::vector<std::string>& extraNames) {
    StormReader reader(archive);
    std::vector<std::string> wanted = reader.names();
    for (const std::string& name : extraNames) {
        // Compares exact spelling, so a name differing only in case is read as an entry of its
        // own.
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
            wanted.push_back(name);
        }
    }
    std::vector<ReadComparison> comparisons;
    for (const std::string& name : wanted) {
        // Braces evaluate from left to right: StormLib reads first, and `ours` runs while StormLib
        // still has the archive open.
        comparisons.push_back({name, reader.read(name), ours(name)});
    }
    return comparisons;
}

bool IsStormRawSectorFault(const fs::path& archive, const std::string& name,
                           const std::string& stormBytes, const std::string& ours) {
    // Raw sectors replace data of the same length, so different sizes rule this fault out, and
    // equal bytes leave nothing to explain. Past this check `ours` holds at least one byte.
    if (stormBytes.size() != ours.size() || stormBytes == ours) {
        return false;
    }
    HANDLE mpq = nullptr;
    if (!SFileOpenArchive(archive.c_str(), 0, MPQ_OPEN_READ_ONLY, &mpq)) {
        return false;
    }
    HANDLE file = nullptr;
    bool fault = false;
    if (SFileOpenFileEx(mpq, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
        const auto archiveStart = FileInfo<ULONGLONG>(mpq, SFileMpqHeaderOffset);
        const auto sectorSize = FileInfo<DWORD>(mpq, SFileMpqSectorSize);
        const auto offset = FileInfo<ULONGLONG>(file, SFileInfoByteOffset);
        const auto flags = FileInfo<DWORD>(file, SFileInfoFlags);
        const auto storedSize = FileInfo<DWORD>(file, SFileInfoCompressedSize);
        const auto key = FileInfo<DWORD>(file, SFileInfoEncryptionKey);
        const bool encrypted = flags & MPQ_FILE_ENCRYPTED;
        // Where StormLib stores it: the byte offset counts from the file's start already or
        // from the archive's; try both and take the one whose sector table makes sense.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> stored; // offset, size per sector
        // Rounds up: 10000 bytes in sectors of 4096 make 3.
        const std::uint64_t sectors =
            (flags & MPQ_FILE_SINGLE_UNIT) ? 1 : (ours.size() + sectorSize - 1) / sectorSize;
        for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{archiveStart}}) {
            stored.clear();
            const std::uint64_t start = base + offset;
            if (flags & MPQ_FILE_SINGLE_UNIT) {
                stored.emplace_back(start, storedSize);
                break;
            }
            // One offset per sector plus the end of the last: 3 sectors need 4 offsets, 16 bytes.
            std::string table = ReadRange(archive, start, (sectors + 1) * 4);
            if (table.size() != (sectors + 1) * 4) {
                continue;
            }
            if (encrypted) {
                // The format encrypts the sector table with the file's key less 1, and sector i
                // with the key plus i.
                Decrypt(table, key - 1);
            }
            bool sane = true;
            for (std::uint64_t i = 0; i < sectors && sane; ++i) {
                std::uint32_t from, to;
                std::memcpy(&from, table.data() + 4 * i, 4);
                std::memcpy(&to, table.data() + 4 * (i + 1), 4);
                // Offsets must not fall and must stay within the stored size. A table read from
                // the wrong place, or decrypted with the wrong key, is expected to break this.
                sane = from <= to && to <= storedSize;
                stored.emplace_back(start + from, to - from);
            }
            if (sane && stored.size() == sectors) {
                break;
            }
            // Drops the entries of a rejected table, so that an empty `stored` after the loop
            // means neither place made sense.
            stored.clear();
        }
        const std::uint64_t unit = (flags & MPQ_FILE_SINGLE_UNIT) ? ours.size() : sectorSize;
        // Stays true while each differing sector is explained by its stored bytes; one unexplained
        // sector ends the loop and the result is false.
        bool sawRawSector = !stored.empty();
        bool anyRaw = false;
        for (std::size_t i = 0; i < stored.size() && sawRawSector; ++i) {
            const std::size_t from = i * unit;
            // The last sector is usually shorter: of 10000 bytes, the third starts at 8192 and
            // holds 1808.
            const std::size_t length = std::min<std::size_t>(unit, ours.size() - from);
            if (stormBytes.compare(from, length, ours, from, length) == 0) {
                continue;
            }
            std::string raw = ReadRange(archive, stored[i].first, stored[i].second);
            if (encrypted) {
                Decrypt(raw, key + static_cast<std::uint32_t>(i));
            }
            // The stored bytes may outnumber the data, as StormLib hands back only their
            // beginning. Fewer than `length` can't explain the sector.
            sawRawSector =
                raw.size() >= length && raw.compare(0, length, stormBytes, from, length) == 0;
            anyRaw = anyRaw || sawRawSector;
        }
        fault = sawRawSector && anyRaw;
        SFileCloseFile(file);
    }
    SFileCloseArchive(mpq);
    return fault;
}

} // namespace testing_support
