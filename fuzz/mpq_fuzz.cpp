// libFuzzer target over what a user's map reaches. An input is an archive file followed by
// eight bytes of choices (kept apart, so that steering never breaks the archive's own end,
// where the engine's note of free space lies). As the choices pick, the archive goes through
// the command line's reading commands and the storage checks, through changes made one call at
// a time or as one transaction, or through protect and unprotect. Every change is followed by
// a second session over its result, after the fuzzer has had its say on the note of free space
// that the first one left, so that the next session's recovery reads it. Any crash, hang,
// sanitizer report, allocation beyond the limits or broken promise (an add that does not read
// back, a failed transaction that changed the file, a protected map that does not unprotect,
// bytes before the archive that changed) is a finding. The same input always takes the same
// steps, and every file made on the way is removed before the next input.
#include "cli/Arguments.h"
#include "cli/MapCommands.h"
#include "mpq/api/SFmpqapi.h"
#include "mpq/api/TransactionBinding.h"
#include "mpq/format/SpaceRecord.h"
#include "mpq/io/ByteSource.h"
#include "mpq/read/FileCheck.h"
#include "mpq/read/MpqArchive.h"
#include "protection/Protection.h"
#include "protection/Unprotect.h"
#include "support/Text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Names every Warcraft III or Starcraft map may hold, and the archive's internal files: the
// reading commands take them as --names, the changes pick among those present.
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
    "PROTECTED",
};

// The storage checks look at so many blocks at most: the steps per input stay bounded.
constexpr std::size_t kMaxCheckedBlocks = 64;

const char kAddedName[] = "war3mapImported\\fuzz_added.txt";
const char kRenamedName[] = "war3mapImported\\fuzz_renamed.tmp";
const char16_t kPassword[] = u"fuzz-password";

// The real standard error: libFuzzer's -close_fd_mask=2 silences the commands' complaints, and
// a broken promise must still be told.
int& ReportFd() {
    static int fd = 2;
    return fd;
}

[[noreturn]] void Broken(const std::string& what) {
    const std::string line = "broken promise: " + what + "\n";
    (void)!::write(ReportFd(), line.data(), line.size());
    std::abort();
}

// One folder per fuzzing process, removed at its exit: the archive, the names file, and the
// folder extract writes to.
struct WorkFolder {
    fs::path folder;
    fs::path archive;
    fs::path names;
    fs::path extracted;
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
        archive = folder / "input.w3x";
        names = folder / "names.txt";
        extracted = folder / "extracted";
        std::ofstream list(names, std::ios::binary);
        for (const char* known : kCommonNames) {
            list << known << "\r\n";
        }
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const WorkFolder& Work() {
    static WorkFolder work;
    return work;
}

// The steps an input takes, from its last eight bytes.
struct Choices {
    std::uint8_t mode = 0;
    std::uint8_t way = 0;      // how the add stores its file
    std::uint8_t pick = 0;     // which present file is renamed or deleted
    std::uint8_t spoil = 0;    // what happens to the note of free space between sessions
    std::uint8_t spoilAt = 0;  // where
    std::uint8_t spoilLen = 0; // how much
    std::uint8_t flags = 0;    // small yes/no choices
};
constexpr std::size_t kChoiceBytes = 8;

Choices ChoicesOf(const std::uint8_t* choices) {
    return Choices{choices[0], choices[1], choices[2], choices[3],
                   choices[4], choices[5], choices[6]};
}

bool WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::vector<std::uint8_t> ReadWhole(const fs::path& path) {
    std::vector<std::uint8_t> bytes;
    if (auto source = mpq::ByteSource::Open(path)) {
        if (auto read = source->ReadBytes(0, static_cast<std::size_t>(source->Size()))) {
            bytes = std::move(*read);
        }
    }
    return bytes;
}

ParsedArguments Arguments(std::vector<std::string> words) {
    ParsedArguments parsed = ParseArguments(words);
    if (parsed.outcome != ParseOutcome::Command) {
        std::fprintf(stderr, "the fuzz target's command line is wrong: %s\n",
                     parsed.problem.c_str());
        std::abort();
    }
    return parsed;
}

// ---------------------------------------------------------------------------------------------
// Reading

// The storage checks over every block (as far as the bound), with the key of an unknown name.
void CheckStorage(const mpq::MpqArchive& archive) {
    const auto& blocks = archive.BlockTable();
    for (std::size_t i = 0; i < blocks.size() && i < kMaxCheckedBlocks; ++i) {
        (void)mpq::MethodsOf(archive, blocks[i], 0);
        (void)mpq::CheckSectorChecksums(archive, blocks[i], 0);
    }
}

// The reading commands, a part of them per input: each input costs less, and each part gets the
// fuzzer's attention of its own.
void ReadCommands(const Choices& choices, int part) {
    const WorkFolder& work = Work();
    const std::string map = work.archive.string();
    const std::string names = work.names.string();
    switch (part) {
    case 0:
        ListCommand(Arguments({"list", map, "--long", "--names", names}));
        // The JSON forms now and then, and the listing's short: JSON of every entry of a large
        // table costs more than all the rest of the reading.
        if ((choices.flags & 7) == 7) {
            ListCommand(Arguments({"list", map, "--json"}));
            InfoCommand(Arguments({"info", map, "--json"}));
        } else {
            InfoCommand(Arguments({"info", map}));
        }
        break;
    case 1:
        VerifyCommand(Arguments({"verify", map, "--names", names}));
        CatCommand(Arguments({"cat", map, kCommonNames[choices.pick % std::size(kCommonNames)]}));
        break;
    default: {
        ExtractCommand(Arguments(
            {"extract", map, "--all", "--names", names, "-C", work.extracted.string(), "--force"}));
        std::error_code ignored;
        fs::remove_all(work.extracted, ignored);
        if (auto archive = mpq::MpqArchive::Open(map)) {
            CheckStorage(*archive);
            (void)archive->CheckEntries();
        }
        break;
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Changes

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

std::string AddedContent(std::size_t size, int session) {
    return "fuzz " + std::to_string(size) + " bytes, session " + std::to_string(session) + "\r\n";
}

// A file just added must read back as it was stored.
void CheckAdded(const std::string& expected) {
    auto archive = mpq::MpqArchive::Open(Work().archive);
    if (!archive) {
        Broken("the archive no longer opens after an add");
    }
    auto bytes = archive->ReadFile(kAddedName);
    if (!bytes || std::string(bytes->begin(), bytes->end()) != expected) {
        Broken(std::string("the added file does not read back: ") +
               (bytes ? "different bytes" : bytes.error().message.c_str()));
    }
}

// The names of those common files the archive holds, its internal files left out.
std::vector<std::string> PresentNames() {
    std::vector<std::string> present;
    for (const char* name : kCommonNames) {
        sfmpq::MpqHandle file = 0;
        if (name[0] != '(' && sfmpq::SFileOpenFile(name, &file)) {
            present.push_back(name);
            sfmpq::SFileCloseFile(file);
        }
    }
    return present;
}

sfmpq::MpqHandle OpenForUpdate(const Choices& choices) {
    const std::uint32_t keepList = (choices.flags & 4) ? 0 : sfmpq::kOpenKeepListFile;
    return sfmpq::MpqOpenArchiveForUpdate(Work().archive.c_str(), sfmpq::kOpenExisting | keepList,
                                          0);
}

// A rename and back of a file the archive holds (which one, the input says); true when both
// took.
bool RenameAndBack(sfmpq::MpqHandle archive, const std::vector<std::string>& present,
                   const Choices& choices) {
    if (present.empty()) {
        return false;
    }
    const std::string& renamed = present[choices.pick % present.size()];
    return sfmpq::MpqRenameFile(archive, renamed.c_str(), kRenamedName) &&
           sfmpq::MpqRenameFile(archive, kRenamedName, renamed.c_str());
}

bool Add(sfmpq::MpqHandle archive, const std::string& content, std::uint8_t way) {
    const AddWay& add = kAddWays[way % std::size(kAddWays)];
    return sfmpq::MpqAddFileFromBufferEx(archive, content.data(),
                                         static_cast<std::uint32_t>(content.size()), kAddedName,
                                         add.flags | sfmpq::kAddReplace, add.compression, 0) != 0;
}

// The first session, one call at a time: each call is a change of its own.
void ChangeByCalls(const Choices& choices, std::size_t size) {
    const sfmpq::MpqHandle archive = OpenForUpdate(choices);
    if (!archive) {
        return;
    }
    RenameAndBack(archive, PresentNames(), choices);
    const std::string content = AddedContent(size, 1);
    const bool added = Add(archive, content, choices.way);
    // Our reader waits for the update handle's lock: it reads the add once that is let go.
    sfmpq::MpqCloseUpdatedArchive(archive, 0);
    if (!added) {
        return;
    }
    // Text is no 16-bit PCM, so even the audio way stores it losslessly.
    CheckAdded(content);
    if (choices.flags & 8) {
        if (const sfmpq::MpqHandle again = OpenForUpdate(choices)) {
            sfmpq::MpqDeleteFile(again, kAddedName);
            sfmpq::MpqCloseUpdatedArchive(again, 0);
        }
    }
}

// The first session as one transaction over two opens; one that is not written leaves the file
// as it was, unless it had to finish or undo a change that an earlier note tells of.
void ChangeInTransaction(const Choices& choices, const std::uint8_t* data, std::size_t size) {
    const WorkFolder& work = Work();
    // An input with a note of its own may have it finished or undone by any session.
    bool hadNote = false;
    if (auto source = mpq::ByteSource::Open(work.archive)) {
        hadNote = mpq::FindSpaceRecord(*source).has_value();
    }
    sfmpq::TransactionScope transaction(work.archive);
    if (!transaction.Began()) {
        return;
    }
    bool all = true;
    const std::string content = AddedContent(size, 1);
    if (const sfmpq::MpqHandle archive = OpenForUpdate(choices)) {
        all = RenameAndBack(archive, PresentNames(), choices) && all;
        all = Add(archive, content, choices.way) && all;
        sfmpq::MpqCloseUpdatedArchive(archive, 0);
    }
    if (const sfmpq::MpqHandle archive = OpenForUpdate(choices)) {
        const std::vector<std::string> present = PresentNames();
        if (!present.empty() && (choices.flags & 8)) {
            const std::string& deleted = present[(choices.pick + 1u) % present.size()];
            all = sfmpq::MpqDeleteFile(archive, deleted.c_str()) && all;
        }
        sfmpq::MpqCloseUpdatedArchive(archive, 0);
    }
    const bool commit = all && !(choices.flags & 16);
    const bool written = transaction.End(commit);
    if (written && !commit) {
        Broken("a transaction ended without a commit was written");
    }
    if (written) {
        CheckAdded(content);
        return;
    }
    const std::vector<std::uint8_t> after = ReadWhole(work.archive);
    if (!hadNote && !(after.size() == size && std::equal(after.begin(), after.end(), data))) {
        Broken("a transaction that was not written changed the file");
    }
}

// What lies before the archive (a map header, a protector's decoys): no change, and no recovery
// from a note however it reads, may alter it.
std::vector<std::uint8_t> BytesBeforeArchive() {
    std::vector<std::uint8_t> bytes;
    if (auto archive = mpq::MpqArchive::Open(Work().archive)) {
        if (auto read = archive->Source().ReadBytes(
                0, static_cast<std::size_t>(archive->Layout().archiveOffset))) {
            bytes = std::move(*read);
        }
    }
    return bytes;
}

void CheckBytesBeforeArchive(const std::vector<std::uint8_t>& before, const char* after) {
    const std::vector<std::uint8_t> now = ReadWhole(Work().archive);
    if (now.size() < before.size() || !std::equal(before.begin(), before.end(), now.begin())) {
        Broken(std::string("the bytes before the archive changed in ") + after);
    }
}

// The fuzzer's say on the note that the first session left: as it is, bytes of it flipped or cut,
// or a note that passes its checks but tells another story (not done, undo, a note before it).
void SpoilRecord(const Choices& choices) {
    const WorkFolder& work = Work();
    const int kind = choices.spoil % 8;
    if (kind == 0) {
        return;
    }
    auto source = mpq::ByteSource::Open(work.archive);
    if (!source) {
        return;
    }
    auto record = mpq::FindSpaceRecord(*source);
    if (!record) {
        return;
    }
    const std::uint64_t size = source->Size();
    const std::uint64_t length = size - record->offset;
    const int fd = ::open(work.archive.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    auto writeAt = [&](const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
        (void)!::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    };
    // A stretch of the file the fuzzer names, in steps of 256 bytes.
    const mpq::Region named{std::uint64_t(choices.spoilAt) * 256 % (size + 1),
                            std::uint64_t(choices.spoilLen) * 16 + 1};
    switch (kind) {
    case 1: { // one byte flipped
        const std::uint64_t at = record->offset + choices.spoilAt % length;
        std::vector<std::uint8_t> byte(1);
        (void)!::pread(fd, byte.data(), 1, static_cast<off_t>(at));
        byte[0] ^= static_cast<std::uint8_t>(choices.spoilLen | 1);
        writeAt(byte, at);
        break;
    }
    case 2: // cut short
        (void)!::ftruncate(fd, static_cast<off_t>(size - 1 - choices.spoilLen % length));
        break;
    case 3: // not done, with more to zero: its free space and a stretch the fuzzer names
        record->pending.Add(record->free);
        record->pending.Add(named);
        [[fallthrough]];
    case 4: { // not done
        const auto bytes = mpq::EncodeSpaceRecord(*record);
        (void)!::ftruncate(fd, static_cast<off_t>(record->offset));
        writeAt(bytes, record->offset);
        break;
    }
    case 5: { // a change that never reached its switch: to be undone
        record->baseHeader = record->header;
        record->header[choices.spoilLen % record->header.size()] ^= 0x40;
        record->reused.Add(named);
        record->baseSize = choices.flags & 32 ? size : record->offset;
        const auto bytes = mpq::EncodeSpaceRecord(*record);
        (void)!::ftruncate(fd, static_cast<off_t>(record->offset));
        writeAt(bytes, record->offset);
        break;
    }
    case 6: { // a later note after it, whose switch was reached but not its cut
        mpq::SpaceRecord later = *record;
        later.header[choices.spoilLen % later.header.size()] ^= 0x20;
        later.baseHeader[choices.spoilAt % later.baseHeader.size()] ^= 0x10;
        later.offset = size;
        writeAt(mpq::EncodeSpaceRecord(later), size);
        break;
    }
    default: { // free space that is not free
        record->free.Add(named);
        auto bytes = mpq::EncodeSpaceRecord(*record);
        (void)!::ftruncate(fd, static_cast<off_t>(record->offset));
        writeAt(bytes, record->offset);
        const auto done = mpq::DoneWord();
        writeAt(std::vector<std::uint8_t>(done.begin(), done.end()),
                mpq::DoneWordPosition(record->offset));
        break;
    }
    }
    ::close(fd);
}

// The second session over the first one's result: it reads the note (and recovers from it),
// then changes the archive again.
void SecondSession(const Choices& choices, std::size_t size) {
    const std::vector<std::uint8_t> before = BytesBeforeArchive();
    const sfmpq::MpqHandle archive = OpenForUpdate(choices);
    if (!archive) {
        return;
    }
    const std::string content = AddedContent(size, 2);
    const bool added = Add(archive, content, static_cast<std::uint8_t>(choices.way + 1));
    RenameAndBack(archive, PresentNames(), choices);
    sfmpq::MpqCloseUpdatedArchive(archive, 0);
    if (added) {
        CheckAdded(content);
    }
    CheckBytesBeforeArchive(before, "the second session");
}

// ---------------------------------------------------------------------------------------------
// Protection

void ProtectAndUnprotect(const Choices& choices) {
    const Text path = FromAnsi(Work().archive.string());
    bool wasProtected = false;
    if (auto archive = mpq::MpqArchive::Open(Work().archive)) {
        wasProtected = archive->Contains("PROTECTED");
    }
    if (wasProtected) {
        (void)UnprotectMap(path, kPassword);
        return;
    }
    if (!ProtectMap(path, kPassword)) {
        return;
    }
    const std::vector<std::uint8_t> before = BytesBeforeArchive();
    SpoilRecord(choices);
    const UnprotectResult result = UnprotectMap(path, kPassword);
    if (result.outcome != UnprotectOutcome::Unprotected) {
        Broken("a map that protect took does not unprotect: " + result.reason);
    }
    CheckBytesBeforeArchive(before, "unprotect");
}

void Exercise(const Choices& choices, const std::uint8_t* data, std::size_t size) {
    switch (choices.mode % 6) {
    case 0:
    case 1:
    case 2:
        ReadCommands(choices, choices.mode % 6);
        break;
    case 3:
        ChangeByCalls(choices, size);
        SpoilRecord(choices);
        SecondSession(choices, size);
        break;
    case 4:
        ChangeInTransaction(choices, data, size);
        SpoilRecord(choices);
        SecondSession(choices, size);
        break;
    default:
        ProtectAndUnprotect(choices);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Before libFuzzer reads its flags, so before -close_fd_mask closes standard error.
    ReportFd() = ::dup(2);
    if (ReportFd() < 0) {
        ReportFd() = 2;
    }
    (void)Work();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t choices[kChoiceBytes] = {};
    const std::size_t taken = std::min(size, kChoiceBytes);
    if (taken > 0) {
        std::memcpy(choices, data + size - taken, taken);
    }
    size -= taken;
    const fs::path& path = Work().archive;
    if (WriteFile(path, data, size)) {
        Exercise(ChoicesOf(choices), data, size);
    }
    ::unlink(path.c_str());
    return 0;
}
