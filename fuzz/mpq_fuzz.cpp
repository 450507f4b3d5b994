// libFuzzer target over the MPQ engine: the input is taken as an archive file and goes through
// what Fenwright does to a map (open for update, look names up, read them, rename, add, delete)
// plus the read-only checks the tools use. Any crash, hang, sanitizer report or allocation
// beyond the limits is a finding. The same input always takes the same steps, and every file
// made on the way is removed before the next input.
#include "platform/mpq/SFmpqapi.h"
#include "platform/mpq/MpqArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Names every Warcraft III or Starcraft map may hold, and the archive's internal files.
const char* const kCommonNames[] = {
    "(listfile)",
    "(attributes)",
    "(signature)",
    "war3map.j",
    "scripts\\war3map.j",
    "war3map.w3i",
    "war3map.wts",
    "war3map.wtg",
    "war3map.wct",
    "war3map.w3e",
    "war3map.doo",
    "war3mapUnits.doo",
    "war3map.shd",
    "war3map.mmp",
    "war3mapMap.blp",
    "war3map.w3r",
    "war3map.w3c",
    "war3map.w3u",
    "war3map.imp",
    "war3map.lua",
    "staredit\\scenario.chk",
    "war3mapImported\\sound.wav",
};

// The archive's own list is read too, but only so far: the steps per input stay bounded.
constexpr std::size_t kMaxListedNames = 64;

const char kAddedName[] = "war3mapImported\\fuzz_added.txt";
const char kRenamedName[] = "war3mapImported\\fuzz_renamed.tmp";

// One folder per fuzzing process, removed at its exit.
struct WorkFolder {
    fs::path folder;
    WorkFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/fenwright-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder = name.data();
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const fs::path& ArchivePath() {
    static WorkFolder work;
    static const fs::path path = work.folder / "input.w3x";
    return path;
}

bool WriteInput(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// The names to try: the common ones, then those of the archive's list.
std::vector<std::string> NamesToTry(const fs::path& path) {
    std::vector<std::string> names(std::begin(kCommonNames), std::end(kCommonNames));
    auto archive = mpq::MpqArchive::Open(path);
    if (!archive) {
        return names;
    }
    for (const auto& name : names) {
        (void)archive->ReadFile(name);
    }
    if (auto listed = archive->ListFileNames()) {
        for (std::size_t i = 0; i < listed->size() && i < kMaxListedNames; ++i) {
            (void)archive->ReadFile((*listed)[i]);
            names.push_back((*listed)[i]);
        }
    }
    (void)archive->CheckEntries();
    return names;
}

// The add's storage, picked from the input so that each way of storing gets its turn.
struct AddWay {
    std::uint32_t flags;
    std::uint32_t compression;
};
constexpr AddWay kAddWays[] = {
    {sfmpq::kAddCompress, sfmpq::kCompressPkware},
    {sfmpq::kAddCompress, sfmpq::kCompressZlib},
    {sfmpq::kAddCompress | sfmpq::kAddEncrypt | sfmpq::kAddAdjustKey, sfmpq::kCompressPkware},
    {sfmpq::kAddImplode | sfmpq::kAddEncrypt, 0},
    {0, 0},
    {sfmpq::kAddCompress | sfmpq::kAddEncrypt, sfmpq::kCompressAdpcmStereo},
};

// A file just added must read back as it was stored; anything else is a finding too.
void CheckAdded(const fs::path& path, const std::string& expected) {
    auto archive = mpq::MpqArchive::Open(path);
    if (!archive) {
        std::fprintf(stderr, "the archive no longer opens after an add\n");
        std::abort();
    }
    auto bytes = archive->ReadFile(kAddedName);
    if (!bytes || std::string(bytes->begin(), bytes->end()) != expected) {
        std::fprintf(stderr, "the added file does not read back: %s\n",
                     bytes ? "different bytes" : bytes.error().message.c_str());
        std::abort();
    }
}

void Exercise(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> names = NamesToTry(path);

    const sfmpq::MpqHandle archive = sfmpq::MpqOpenArchiveForUpdate(
        path.c_str(), sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile, 0);
    if (!archive) {
        return;
    }
    std::vector<std::string> present;
    for (const auto& name : names) {
        sfmpq::MpqHandle file = 0;
        if (sfmpq::SFileOpenFile(name.c_str(), &file)) {
            if (name != "(listfile)" && name != "(attributes)") {
                present.push_back(name);
            }
            sfmpq::SFileCloseFile(file);
        }
    }

    // A rename and back of a file the archive holds (which one, the input says), then an add
    // and a delete.
    if (!present.empty()) {
        const std::string& renamed = present[(size > 1 ? data[size - 2] : 0) % present.size()];
        if (sfmpq::MpqRenameFile(archive, renamed.c_str(), kRenamedName)) {
            sfmpq::MpqRenameFile(archive, kRenamedName, renamed.c_str());
        }
    }

    const AddWay way = kAddWays[(size ? data[size - 1] : 0) % std::size(kAddWays)];
    const std::string content = "fuzz " + std::to_string(size) + " bytes\r\n";
    if (sfmpq::MpqAddFileFromBufferEx(archive, content.data(),
                                      static_cast<std::uint32_t>(content.size()), kAddedName,
                                      way.flags | sfmpq::kAddReplace, way.compression, 0)) {
        // Our reader waits for the update handle's lock: it reads the add once that is let go.
        sfmpq::MpqCloseUpdatedArchive(archive, 0);
        // Text is no 16-bit PCM, so even the audio way stores it losslessly.
        CheckAdded(path, content);
        const sfmpq::MpqHandle again = sfmpq::MpqOpenArchiveForUpdate(
            path.c_str(), sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile, 0);
        sfmpq::MpqDeleteFile(again, kAddedName);
        sfmpq::MpqCloseUpdatedArchive(again, 0);
        return;
    }
    sfmpq::MpqCloseUpdatedArchive(archive, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& path = ArchivePath();
    if (WriteInput(path, data, size)) {
        Exercise(path, data, size);
    }
    ::unlink(path.c_str());
    return 0;
}
