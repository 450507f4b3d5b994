// Power loss at any moment of a change, simulated as a disk may leave the file (CrashStates.h
// says how): every write, flush and truncation a change makes is recorded, and each state the
// file could be found in after a crash is rebuilt from the bytes before the change. Every one
// must read as the old archive or the new one, in our reader and in StormLib, and must take a
// further change. That further change recovers what the crash left; its own operations are
// recorded too, and the power goes again during it: each of those states must read as the
// crash state it started from or as that with the further change made, and take one more.
//
// FENWRIGHT_POWER_LOSS_LONG=1 visits more of every set that is sampled.
#include "mpq/MpqTestSupport.h"

#include "CrashStates.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "mpq/change/ArchiveSession.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/SpaceRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>
#include <unordered_set>

namespace {

namespace fs = std::filesystem;
using crash_states::Apply;
using crash_states::Operation;
using crash_states::RecordingFile;
using crash_states::Replay;
using crash_states::StateKind;
using mpq_testing::ListLines;
using mpq_testing::ToString;
using testing_support::FileMap;
using testing_support::MakeBytes;
using testing_support::ReadWholeFile;
using testing_support::StormFile;
using testing_support::StormReader;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;
using namespace testing_support; // the kStorm* flags

// Failing states described in full per case; the rest are counted.
constexpr int kDescribedFailures = 5;

const std::string kListName = "(listfile)";
const std::string kAttributesName = "(attributes)";

bool LongForm() {
    const char* value = std::getenv("FENWRIGHT_POWER_LOSS_LONG");
    return value && *value && std::string(value) != "0";
}

crash_states::Bounds Bounds() {
    crash_states::Bounds bounds;
    if (LongForm()) {
        bounds.sampledOperationSubsets = 4096;
        bounds.allSectorSubsetsUpTo = 10;
        bounds.sampledSectorSubsets = 512;
    }
    return bounds;
}

// ---------------------------------------------------------------------------------------------
// Recording

// The operations on the file the change opened, a compaction's steps, and the operations on
// the file a compaction put in its place.
struct Recording {
    std::vector<Operation> ops;
    crash_states::CompactionLog compaction;
    std::vector<Operation> later;
    int files = 0;
};

mpq::SessionOptions RecordingOptions(Recording& recording, double compactionShare) {
    mpq::SessionOptions options;
    options.compactionShare = compactionShare;
    options.wrapFile = [&recording](std::unique_ptr<mpq::ArchiveFile> real) {
        const bool first = recording.files++ == 0;
        return std::unique_ptr<mpq::ArchiveFile>(
            new RecordingFile(std::move(real), first ? &recording.ops : &recording.later, true,
                              first ? &recording.compaction : nullptr));
    };
    return options;
}

// The change after a crash state goes to a scratch copy: its flushes are noted, for the crash
// states of that change, but not made.
mpq::SessionOptions UnflushedOptions(std::vector<Operation>* log) {
    mpq::SessionOptions options;
    options.compactionShare = 2.0; // never: the recovery alone is under test
    options.wrapFile = [log](std::unique_ptr<mpq::ArchiveFile> real) {
        return std::unique_ptr<mpq::ArchiveFile>(new RecordingFile(std::move(real), log, false));
    };
    return options;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Writes the image over the file without first cutting it to nothing: ext4 flushes a file that
// was emptied and written again when it is closed, and that wait, thousands of times, was most
// of the test's time.
void PutImage(const fs::path& file, const std::string& image) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    const bool written =
        ::pwrite(fd, image.data(), image.size(), 0) == static_cast<ssize_t>(image.size()) &&
        ::ftruncate(fd, static_cast<off_t>(image.size())) == 0;
    ::close(fd);
    ASSERT_TRUE(written) << file;
}

// What both readers read of the named files; `problem` says why one could not open it.
struct Reading {
    std::string problem;
    FileMap ours;
    FileMap storm;
};

Reading ReadArchive(const fs::path& file, const std::vector<std::string>& names) {
    Reading reading;
    auto ours = mpq::MpqArchive::Open(file.string());
    if (!ours) {
        reading.problem += "our reader can't open it (" + ours.error().message + ") ";
    } else {
        for (const std::string& name : names) {
            if (auto bytes = ours->ReadFile(name)) {
                reading.ours[name] = ToString(*bytes);
            }
        }
    }
    StormReader storm(file);
    if (!storm.isOpen()) {
        reading.problem += "StormLib can't open it (" + storm.error() + ")";
    } else {
        for (const std::string& name : names) {
            if (auto bytes = storm.read(name)) {
                reading.storm[name] = std::move(*bytes);
            }
        }
    }
    return reading;
}

bool Reads(const Reading& reading, const FileMap& files) {
    return reading.problem.empty() && reading.ours == files && reading.storm == files;
}

std::string Mismatch(const Reading& reading, const FileMap& oldFiles, const FileMap& newFiles,
                     const char* oldName = "old", const char* newName = "new") {
    if (!reading.problem.empty()) {
        return reading.problem;
    }
    std::ostringstream out;
    for (const auto& [reader, files] :
         {std::pair{"ours", &reading.ours}, std::pair{"StormLib", &reading.storm}}) {
        out << "\n    " << reader << " against " << oldName << ": "
            << testing_support::SameFiles(oldFiles, *files).message() << "\n    " << reader
            << " against " << newName << ": "
            << testing_support::SameFiles(newFiles, *files).message();
    }
    return out.str();
}

const std::string kRecoveredName = "recovered.txt";
// The change after a crash during the change after a crash.
const std::string kRecoveredAgainName = "recovered again.txt";
const std::string kRecoveredData = "written after the power came back";

mpq::Status AddBytes(mpq::ArchiveSession& session, const std::string& name,
                     const std::string& data) {
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    mpq::BufferSource source(bytes);
    mpq::AddRequest request;
    request.compress = true;
    request.mask = mpq::kMaskZlib;
    return session.Add(source, name, request);
}

// The stretches the engine's note at the end of the file calls free but that hold bytes other
// than zero. A change takes free space to be zero (the rest of a stretch it took stays free
// unwritten), and what a change never committed must not stay behind in the file.
std::string NonZeroFreeSpace(const fs::path& file) {
    std::string problems;
    auto source = mpq::ByteSource::Open(file.string());
    if (!source) {
        return "\n    can't read the file: " + source.error().message;
    }
    if (auto record = mpq::FindSpaceRecord(*source)) {
        // Once the note is marked done, what its change freed is zeroed too.
        mpq::RegionSet zeroed = record->free;
        if (record->done) {
            zeroed.Add(record->pending);
        }
        for (const mpq::Region& region : zeroed.Ranges()) {
            auto bytes = source->ReadBytes(region.offset, region.length);
            if (!bytes ||
                std::any_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b != 0; })) {
                problems += "\n    the free stretch at " + std::to_string(region.offset) + " (" +
                            std::to_string(region.length) + " bytes) is not zero";
            }
        }
    }
    return problems;
}

// What the change after a crash state did: its operations, and what it left, as our reader
// reads it (list and attributes too).
struct FollowUp {
    std::vector<Operation> ops;
    FileMap files;
};

// A fresh session on the crash state takes one more change, and after it the state's files, the
// new one, the list and the attributes all read as they should. Gives "" or what went wrong.
std::string CheckRecovery(const fs::path& file, const std::string& image, const FileMap& expected,
                          bool attributesInStep, bool freeSpaceZero, std::vector<std::string> names,
                          const std::string& addedName, FollowUp* followUp) {
    PutImage(file, image);
    std::vector<Operation> ops;
    {
        auto session = mpq::ArchiveSession::Open(file.string(), true, UnflushedOptions(&ops));
        if (!session) {
            return "a session can't open it: " + session.error().message;
        }
        if (auto added = AddBytes(**session, addedName, kRecoveredData); !added) {
            return "the add after the crash failed: " + added.error().message;
        }
    }
    names.push_back(addedName);
    Reading after = ReadArchive(file, names);
    if (!after.problem.empty()) {
        return "after the add, " + after.problem;
    }
    if (followUp) {
        followUp->ops = std::move(ops);
        followUp->files = after.ours;
    }
    FileMap want = expected;
    want[addedName] = kRecoveredData;
    for (FileMap* files : {&want, &after.ours, &after.storm}) {
        files->erase(kListName);
        files->erase(kAttributesName);
    }
    std::string problems;
    if (after.ours != want) {
        problems +=
            "\n    ours: " + std::string(testing_support::SameFiles(want, after.ours).message());
    }
    if (after.storm != want) {
        problems += "\n    StormLib: " +
                    std::string(testing_support::SameFiles(want, after.storm).message());
    }
    StormReader storm(file);
    if (auto list = expected.find(kListName); list != expected.end()) {
        std::set<std::string> lines = ListLines(list->second);
        lines.insert(addedName);
        const auto now = storm.read(kListName);
        if (!now || ListLines(*now) != lines) {
            problems += "\n    the list does not name the state's files and the new one";
        }
    }
    if (freeSpaceZero) {
        problems += NonZeroFreeSpace(file);
    }
    if (attributesInStep && storm.has(kAttributesName)) {
        for (const auto& [name, data] : want) {
            if (auto inStep = testing_support::AttributesInStep(storm, name); !inStep) {
                problems += "\n    " + std::string(inStep.message());
            }
        }
    }
    return problems;
}

// A state a crash state may read as.
struct Outcome {
    const char* name;
    FileMap files;
    bool attributesInStep = true;
};

struct StateCheck {
    std::string problem; // "" when the state reads as an outcome and takes a change
    std::size_t outcome = 0;
};

// The crash state reads, in both readers, as one of the outcomes, and takes a further change.
StateCheck CheckState(const fs::path& stateFile, const fs::path& recoveredFile,
                      const std::string& image, const std::vector<Outcome>& outcomes,
                      bool freeSpaceZero, const std::vector<std::string>& names,
                      const std::string& addedName, FollowUp* followUp) {
    PutImage(stateFile, image);
    const Reading reading = ReadArchive(stateFile, names);
    StateCheck result;
    while (result.outcome < outcomes.size() && !Reads(reading, outcomes[result.outcome].files)) {
        ++result.outcome;
    }
    if (result.outcome == outcomes.size()) {
        result.problem = "reads as none of";
        for (const Outcome& outcome : outcomes) {
            result.problem += std::string(" \"") + outcome.name + "\"";
        }
        result.problem += ": " + Mismatch(reading, outcomes[0].files, outcomes[1].files,
                                          outcomes[0].name, outcomes[1].name);
        return result;
    }
    const Outcome& outcome = outcomes[result.outcome];
    result.problem = CheckRecovery(recoveredFile, image, outcome.files, outcome.attributesInStep,
                                   freeSpaceZero, names, addedName, followUp);
    if (!result.problem.empty()) {
        result.problem = std::string("reads as ") + outcome.name +
                         ", but the change after it fails: " + result.problem;
    }
    return result;
}

// The course a change took: its operations and their places, without their bytes.
std::string Course(const std::vector<Operation>& ops) {
    std::string course;
    for (const Operation& op : ops) {
        course += crash_states::Describe(op) + ";";
    }
    return course;
}

// In step, or no "(attributes)" to be in step with.
bool AttributesAllInStep(const fs::path& file, const FileMap& files) {
    StormReader storm(file);
    if (!storm.has(kAttributesName)) {
        return true;
    }
    for (const auto& [name, data] : files) {
        if (name != kListName && name != kAttributesName &&
            !testing_support::AttributesInStep(storm, name)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The archives and changes

std::vector<StormFile> BaseFiles() {
    return {
        {"war3map.j", MakeBytes(9000, 1), kStormCompress, kStormZlib},
        {"war3map.w3i", MakeBytes(3000, 2), kStormCompress | kStormEncrypted | kStormFixKey,
         kStormZlib},
        {"war3map.wtg", MakeBytes(2500, 3), kStormCompress, kStormZlib},
        {"war3map.doo", MakeBytes(20000, 4, false), 0, 0},
    };
}

std::vector<std::string> BaseNames() {
    std::vector<std::string> names;
    for (const StormFile& file : BaseFiles()) {
        names.push_back(file.name);
    }
    return names;
}

void MakeBase(const fs::path& archive) {
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles()), "");
}

// An earlier change, not recorded: it leaves a space record and zeroed space to build on.
void MakeWithFreedSpace(const fs::path& archive) {
    MakeBase(archive);
    mpq::SessionOptions options;
    options.compactionShare = 2.0;
    auto session = mpq::ArchiveSession::Open(archive.string(), true, options);
    ASSERT_TRUE(session.ok()) << session.error().message;
    auto deleted = (*session)->Delete("war3map.doo");
    ASSERT_TRUE(deleted.ok()) << deleted.error().message;
}

// Earlier renames, not recorded, until free space ends where the last note starts: the next
// change puts its own note there and cuts the file after it.
void MakeWithFreeTail(const fs::path& archive) {
    // Without "(attributes)", whose file times would make the sizes, and so the places, vary.
    ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles(), {true, false, 64, 4096}), "");
    mpq::SessionOptions options;
    options.compactionShare = 2.0;
    for (int i = 0; i < 12; ++i) {
        {
            auto session = mpq::ArchiveSession::Open(archive.string(), true, options);
            ASSERT_TRUE(session.ok()) << session.error().message;
            auto renamed = (*session)->Rename(i % 2 ? "scripts\\war3map.j" : "war3map.j",
                                              i % 2 ? "war3map.j" : "scripts\\war3map.j");
            ASSERT_TRUE(renamed.ok()) << renamed.error().message;
        }
        auto source = mpq::ByteSource::Open(archive.string());
        ASSERT_TRUE(source.ok());
        auto note = mpq::FindSpaceRecord(*source);
        ASSERT_TRUE(note.has_value());
        mpq::RegionSet free = note->free;
        free.Add(note->pending);
        const std::uint64_t before = free.TotalBefore(note->offset);
        // Room for a note (some hundred bytes) right before this one.
        if (i % 2 == 0 && note->offset >= 256 &&
            before - free.TotalBefore(note->offset - 256) == 256) {
            return; // the next rename takes scripts\war3map.j back
        }
    }
    FAIL() << "no free space came to end where the note starts";
}

const std::string kAddedName = "war3mapImported\\added.txt";
const std::string kAddedData = MakeBytes(12000, 5); // three of the archive's sectors

mpq::Status AddOne(mpq::ArchiveSession& session) {
    return AddBytes(session, kAddedName, kAddedData);
}

// The archive an add into freed space left when the power went out just before its header
// switch reached the disk, or just after (its freed space not yet zeroed).
void MakeCrashedAdd(const fs::path& archive, bool switched) {
    MakeWithFreedSpace(archive);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const std::string before = ReadWholeFile(archive);
    Recording recording;
    {
        auto session =
            mpq::ArchiveSession::Open(archive.string(), true, RecordingOptions(recording, 2.0));
        ASSERT_TRUE(session.ok()) << session.error().message;
        auto added = AddOne(**session);
        ASSERT_TRUE(added.ok()) << added.error().message;
    }
    // The header switch: the one write of the header at the archive's start.
    std::size_t header = 0;
    while (header < recording.ops.size() &&
           !(recording.ops[header].kind == Operation::Kind::Write &&
             recording.ops[header].offset == 0 && recording.ops[header].bytes.size() == 32)) {
        ++header;
    }
    ASSERT_LT(header + 1, recording.ops.size());
    ASSERT_EQ(recording.ops[header + 1].kind, Operation::Kind::Flush);
    WriteWholeFile(archive, Replay(before, recording.ops, switched ? header + 2 : header));
}

mpq::Status All(std::initializer_list<std::function<mpq::Status()>> steps) {
    for (const auto& step : steps) {
        if (auto status = step(); !status) {
            return status;
        }
    }
    return mpq::Ok();
}

struct PowerLossCase {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::function<mpq::Status(mpq::ArchiveSession&)> change;
    std::vector<std::string> names{}; // names the change uses
    double compactionShare = 2.0;     // never, unless the case compacts
    // Further checks of the old and the new archive.
    std::function<void(const fs::path& oldFile, const fs::path& newFile)> verify{};
};

mpq::Result<mpq::BlockEntry> BlockOf(const fs::path& file, const std::string& name) {
    auto archive = mpq::MpqArchive::Open(file.string());
    if (!archive) {
        return archive.error();
    }
    auto slot = archive->FindEntry(name);
    if (!slot || archive->HashTable()[*slot].Block() >= archive->BlockTable().size()) {
        return mpq::Fail(name + " is not there");
    }
    return archive->BlockTable()[archive->HashTable()[*slot].Block()];
}

std::vector<PowerLossCase> Cases() {
    const std::string suffix = "KqzRbLmTWa";
    auto deleteJass = [](mpq::ArchiveSession& session) { return session.Delete("war3map.j"); };
    auto addAfter = [](mpq::ArchiveSession& session) {
        return AddBytes(session, "after.txt", "after");
    };
    return {
        {.label = "Add", .make = MakeBase, .change = AddOne, .names = {kAddedName}},
        {.label = "AddIntoFreedSpace",
         .make = MakeWithFreedSpace,
         .change = AddOne,
         .names = {kAddedName},
         .verify =
             [](const fs::path& oldFile, const fs::path& newFile) {
                 // The point of the case: the new file's bytes lie inside the old file.
                 auto block = BlockOf(newFile, kAddedName);
                 ASSERT_TRUE(block.ok()) << block.error().message;
                 EXPECT_LT(block->offset + block->storedSize, fs::file_size(oldFile));
             }},
        {.label = "RenameKeyAdjusted",
         .make = MakeBase,
         .change =
             [](mpq::ArchiveSession& session) {
                 return session.Rename("war3map.w3i", "war3mapRenamed.w3i");
             },
         .names = {"war3mapRenamed.w3i"},
         .verify =
             [](const fs::path& oldFile, const fs::path& newFile) {
                 // Written again, encrypted under the new name's key.
                 auto before = BlockOf(oldFile, "war3map.w3i");
                 auto after = BlockOf(newFile, "war3mapRenamed.w3i");
                 ASSERT_TRUE(before.ok() && after.ok());
                 EXPECT_NE(before->offset, after->offset);
             }},
        {.label = "Delete", .make = MakeBase, .change = deleteJass},
        {.label = "RenameWithItsNoteBeforeTheOld",
         .make = MakeWithFreeTail,
         .change =
             [](mpq::ArchiveSession& session) {
                 return session.Rename("scripts\\war3map.j", "war3map.j");
             },
         .verify =
             [](const fs::path& oldFile, const fs::path& newFile) {
                 // The point of the case: the file was cut after the new note.
                 EXPECT_LT(fs::file_size(newFile), fs::file_size(oldFile));
             }},
        {.label = "ProtectGroup",
         .make = MakeBase,
         .change =
             [suffix](mpq::ArchiveSession& session) {
                 session.BeginGroup();
                 auto steps = All({
                     [&] { return session.Rename(kListName, "PROT_LIST_" + suffix); },
                     [&] { return AddBytes(session, "PROTECTED", ""); },
                     [&] { return session.Rename("war3map.wtg", "PROT_WTG_" + suffix); },
                     [&] { return AddBytes(session, "war3map.wtg", ""); },
                     [&] { return AddBytes(session, "PROT_0123456789ABCDEF", suffix); },
                     [&] { return session.Delete(kListName); },
                 });
                 auto ended = session.EndGroup(steps.ok());
                 return steps.ok() ? ended : steps;
             },
         .names = {"PROT_LIST_" + suffix, "PROTECTED", "PROT_WTG_" + suffix,
                   "PROT_0123456789ABCDEF"}},
        {.label = "HashTableGrowth",
         .make =
             [](const fs::path& archive) {
                 // StormLib leaves room, so its table is rebuilt at four entries, all in use.
                 const std::vector<StormFile> files = {
                     {"a.txt", MakeBytes(5000, 6), kStormCompress, kStormZlib},
                     {"b.bin", MakeBytes(3000, 7), kStormCompress | kStormEncrypted | kStormFixKey,
                      kStormZlib},
                 };
                 ASSERT_EQ(testing_support::StormCreate(archive, files, {true, true, 4, 4096}), "");
                 ASSERT_EQ(mpq_testing::RebuildHashTable(
                               archive, 4, {"a.txt", "b.bin", kListName, kAttributesName}),
                           "");
             },
         .change = AddOne,
         .names = {"a.txt", "b.bin", kAddedName},
         .verify =
             [](const fs::path& oldFile, const fs::path& newFile) {
                 EXPECT_EQ(mpq::MpqArchive::Open(oldFile.string())->HashTable().size(), 4u);
                 EXPECT_EQ(mpq::MpqArchive::Open(newFile.string())->HashTable().size(), 8u);
             }},
        // The change in place, then a compaction: its copy, the copy's flush, the rename and
        // the folder's flush.
        {.label = "DeleteThenCompaction",
         .make = MakeBase,
         .change = deleteJass,
         .compactionShare = 0.0001},
        // Formats 3 and 4: the switch writes the whole header (68 or 208 bytes in one sector),
        // the tables go after the end, the HET and BET tables are cleared.
        {.label = "Format4Add",
         .make =
             [](const fs::path& archive) {
                 testing_support::StormOptions options;
                 options.format = 4;
                 ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles(), options), "");
             },
         .change = AddOne,
         .names = {kAddedName}},
        {.label = "Format3Delete",
         .make =
             [](const fs::path& archive) {
                 testing_support::StormOptions options;
                 options.format = 3;
                 ASSERT_EQ(testing_support::StormCreate(archive, BaseFiles(), options), "");
             },
         .change = [](mpq::ArchiveSession& session) { return session.Delete("war3map.doo"); }},
        // A change whose recovery first undoes, or finishes, the one a power loss cut short.
        {.label = "AddAfterCrashBeforeSwitch",
         .make = [](const fs::path& archive) { MakeCrashedAdd(archive, false); },
         .change = addAfter,
         .names = {kAddedName, "after.txt"}},
        {.label = "AddAfterCrashAfterSwitch",
         .make = [](const fs::path& archive) { MakeCrashedAdd(archive, true); },
         .change = addAfter,
         .names = {kAddedName, "after.txt"}},
    };
}

// gtest prints a case by its label, not its bytes.
void PrintTo(const PowerLossCase& c, std::ostream* out) {
    *out << c.label;
}

class PowerLoss : public ::testing::TestWithParam<PowerLossCase> {
  public:
    static void TearDownTestSuite() {
        std::cout << "[ figures  ] power loss: " << total_ << " crash states, " << distinct_
                  << " distinct images checked in all\n";
    }

  protected:
    static inline std::size_t total_ = 0;
    static inline std::size_t distinct_ = 0;
};

TEST_P(PowerLoss, EveryCrashStateIsTheOldOrTheNewArchiveAndTakesAChange) {
    const PowerLossCase& c = GetParam();
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    c.make(archive);
    if (HasFatalFailure()) {
        return;
    }
    const std::string oldImage = ReadWholeFile(archive);
    Recording recording;
    int compactions = 0;
    {
        auto session = mpq::ArchiveSession::Open(archive.string(), true,
                                                 RecordingOptions(recording, c.compactionShare));
        ASSERT_TRUE(session.ok()) << session.error().message;
        auto changed = c.change(**session);
        ASSERT_TRUE(changed.ok()) << changed.error().message;
        compactions = (*session)->Compactions();
    }
    const std::string finalImage = ReadWholeFile(archive);
    // The new archive as the in-place change left it; a compaction then copies it.
    const std::string newImage = Replay(oldImage, recording.ops, recording.ops.size());
    const bool compacting = c.compactionShare < 1.0;
    EXPECT_EQ(compactions, compacting ? 1 : 0);
    if (compacting) {
        EXPECT_TRUE(recording.later.empty()) << "the compacted file was written after its rename";
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            left.insert(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::set<std::string>{"map.w3x"}) << "a temporary file remains";
        EXPECT_LT(finalImage.size(), newImage.size());
    } else {
        ASSERT_TRUE(testing_support::SameBytes("replayed change", finalImage, newImage))
            << "the recorder missed an operation";
    }

    const fs::path oldFile = folder / "old.w3x", newFile = folder / "new.w3x";
    WriteWholeFile(oldFile, oldImage);
    WriteWholeFile(newFile, newImage);
    std::set<std::string> nameSet(c.names.begin(), c.names.end());
    nameSet.insert({kListName, kAttributesName});
    for (const fs::path* file : {&oldFile, &newFile, &archive}) {
        auto opened = mpq::MpqArchive::Open(file->string());
        ASSERT_TRUE(opened.ok()) << *file << ": " << opened.error().message;
        if (auto list = opened->ListFileNames()) {
            nameSet.insert(list->begin(), list->end());
        }
    }
    for (const std::string& name : BaseNames()) {
        nameSet.insert(name);
    }
    const std::vector<std::string> names(nameSet.begin(), nameSet.end());
    const Reading oldReading = ReadArchive(oldFile, names);
    const Reading newReading = ReadArchive(newFile, names);
    ASSERT_EQ(oldReading.problem, "");
    ASSERT_EQ(newReading.problem, "");
    ASSERT_TRUE(testing_support::SameFiles(oldReading.storm, oldReading.ours)) << "old archive";
    ASSERT_TRUE(testing_support::SameFiles(newReading.storm, newReading.ours)) << "new archive";
    ASSERT_NE(oldReading.ours, newReading.ours) << "the change changed nothing";
    const FileMap& oldFiles = oldReading.ours;
    const FileMap& newFiles = newReading.ours;
    if (compacting) {
        EXPECT_TRUE(Reads(ReadArchive(archive, names), newFiles))
            << "the compacted archive: "
            << Mismatch(ReadArchive(archive, names), oldFiles, newFiles);
    }
    const bool oldInStep = AttributesAllInStep(oldFile, oldFiles);
    const bool newInStep = AttributesAllInStep(newFile, newFiles);
    EXPECT_TRUE(oldInStep && newInStep)
        << "the attributes disagree with the files before any crash";
    if (c.verify) {
        c.verify(oldFile, newFile);
    }

    const fs::path stateFile = folder / "state.w3x", recoveredFile = folder / "recovered.w3x";
    const std::vector<Outcome> outcomes = {{"old", oldFiles, oldInStep},
                                           {"new", newFiles, newInStep}};
    const crash_states::Bounds bounds = Bounds();
    // The crash states of the change after a crash state are visited for the first crash
    // states whose change after them takes a given course (the same operations at the same
    // places): those are the recoveries that differ.
    const int nestedPerCourse = LongForm() ? 8 : 1;
    std::map<std::string, int> courses;
    std::vector<std::string> nestedNames = names;
    nestedNames.push_back(kRecoveredName);
    // Many crash states are the same image (zeros written over zeros): each is checked once, by
    // its 64-bit hash, which keeps thousands of images out of memory.
    std::unordered_set<std::size_t> seen;
    std::size_t readAs[2] = {}, failures = 0;
    crash_states::Counts nestedCounts;
    std::size_t nestedFrom = 0, nestedDistinct = 0, nestedFailures = 0;
    auto check = [&](const std::string& image, const std::string& label, StateKind) {
        if (!seen.insert(std::hash<std::string>{}(image)).second) {
            return;
        }
        FollowUp followUp;
        const StateCheck result = CheckState(stateFile, recoveredFile, image, outcomes, true, names,
                                             kRecoveredName, &followUp);
        if (!result.problem.empty()) {
            if (++failures <= kDescribedFailures) {
                ADD_FAILURE() << c.label << ": " << label << ":\n  " << result.problem;
            }
            return;
        }
        readAs[result.outcome]++;
        if (courses[Course(followUp.ops)]++ >= nestedPerCourse) {
            return;
        }
        ++nestedFrom;
        const Outcome& was = outcomes[result.outcome];
        const std::vector<Outcome> nested = {
            {"the crash state", was.files, was.attributesInStep},
            {"the crash state with the change after it", followUp.files, was.attributesInStep}};
        std::unordered_set<std::size_t> nestedSeen;
        nestedCounts += crash_states::ForEachCrashState(
            image, followUp.ops, bounds,
            [&](const std::string& during, const std::string& duringLabel, StateKind) {
                if (!nestedSeen.insert(std::hash<std::string>{}(during)).second) {
                    return;
                }
                // The change after a crash adds into the space the first change freed: a crash
                // during it leaves its bytes there, which the next change must zero again.
                const StateCheck again = CheckState(stateFile, recoveredFile, during, nested, true,
                                                    nestedNames, kRecoveredAgainName, nullptr);
                if (!again.problem.empty() && ++nestedFailures <= kDescribedFailures) {
                    ADD_FAILURE() << c.label << ": " << label << ", read as " << was.name
                                  << ";\n  then, during the change after it: " << duringLabel
                                  << ":\n  " << again.problem << "\n  the change after it:\n"
                                  << crash_states::Describe(followUp.ops);
                }
            });
        nestedDistinct += nestedSeen.size();
    };
    const crash_states::Counts counts =
        crash_states::ForEachCrashState(oldImage, recording.ops, bounds, check);
    // A compaction after the change: until the folder's flush the archive's name may still lead
    // to the file changed in place, as its last operations left it when the copy began; once
    // the rename is issued, it may lead to the copy, in any state the copy's operations before
    // the rename leave. Every state of the copy before that has only its temporary name.
    crash_states::Counts compactionCounts;
    const std::size_t distinctBeforeCompaction = seen.size();
    const std::size_t oldBeforeCompaction = readAs[0], newBeforeCompaction = readAs[1];
    if (compacting) {
        const crash_states::CompactionLog& steps = recording.compaction;
        ASSERT_TRUE(steps.renamedAfter.has_value()) << "the compaction renamed nothing";
        ASSERT_TRUE(steps.folderFlushedAfter.has_value()) << "the folder was not flushed";
        EXPECT_EQ(*steps.renamedAfter, steps.copy.size())
            << "the copy was written after its rename";
        EXPECT_EQ(*steps.folderFlushedAfter, steps.copy.size());
        EXPECT_TRUE(testing_support::SameBytes("replayed copy", finalImage,
                                               Replay({}, steps.copy, steps.copy.size())))
            << "the recorder missed an operation of the copy";
        compactionCounts += crash_states::ForEachCrashState(
            oldImage, recording.ops, bounds,
            [&](const std::string& image, const std::string& label, StateKind kind) {
                check(image, "the copy not named the archive; " + label, kind);
            },
            recording.ops.size());
        compactionCounts += crash_states::ForEachCrashState(
            {}, steps.copy, bounds,
            [&](const std::string& image, const std::string& label, StateKind kind) {
                check(image, "the rename on the disk; of the copy's operations, " + label, kind);
            },
            *steps.renamedAfter);
    }
    EXPECT_EQ(failures, 0u) << failures << " failing crash states, the first "
                            << std::min<std::size_t>(failures, kDescribedFailures)
                            << " described above; the change's operations:\n"
                            << crash_states::Describe(recording.ops);
    EXPECT_EQ(nestedFailures, 0u) << nestedFailures
                                  << " failing crash states during the change after a crash";
    EXPECT_GT(readAs[0], 0u);
    EXPECT_GT(readAs[1], 0u);

    std::size_t flushes = 0;
    for (const Operation& op : recording.ops) {
        flushes += op.kind == Operation::Kind::Flush;
    }
    total_ += counts.Total() + nestedCounts.Total() + compactionCounts.Total();
    distinct_ += seen.size() + nestedDistinct;
    RecordProperty("crash_states", static_cast<int>(counts.Total()));
    RecordProperty("distinct_images", static_cast<int>(seen.size()));
    RecordProperty("nested_crash_states", static_cast<int>(nestedCounts.Total()));
    std::cout << "[ figures  ] " << c.label << ": " << recording.ops.size() << " operations ("
              << flushes << " flushes), " << counts.Total() << " crash states ("
              << counts.Describe() << "), " << distinctBeforeCompaction
              << " distinct images: " << oldBeforeCompaction << " old, " << newBeforeCompaction
              << " new, " << failures << " failing\n"
              << "[ figures  ] " << c.label << ", crashes during the change after a crash: from "
              << nestedFrom << " crash states (" << courses.size() << " courses), "
              << nestedCounts.Total() << " crash states (" << nestedCounts.Describe() << "), "
              << nestedDistinct << " distinct images, " << nestedFailures << " failing\n";
    if (compacting) {
        const crash_states::CompactionLog& steps = recording.compaction;
        std::cout << "[ figures  ] " << c.label << ", compaction: " << steps.copy.size()
                  << " operations on the copy, then the rename and the folder's flush; "
                  << compactionCounts.Total() << " crash states (" << compactionCounts.Describe()
                  << "), " << seen.size() - distinctBeforeCompaction
                  << " distinct images not met before\n";
    }
}

// A change writes into freed space in the same flush as its note of space. When the power goes
// after those writes reach the disk but before the note does, the old note still ends the file
// and still calls the stretch zeroed (a stretch freed before the last change: what the last
// change freed stays pending and is zeroed again). The next change must not build on that: the
// failed add's bytes would stay in "free" space that no later change zeroes.
TEST(PowerLossFreeSpace, AChangeCutShortLeavesNothingInSpaceCalledZero) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    MakeWithFreedSpace(archive);
    ASSERT_FALSE(HasFatalFailure());
    {
        // One change more, so that the freed stretch is no longer the last change's to zero.
        mpq::SessionOptions options;
        options.compactionShare = 2.0;
        auto session = mpq::ArchiveSession::Open(archive.string(), true, options);
        ASSERT_TRUE(session.ok()) << session.error().message;
        ASSERT_TRUE(AddBytes(**session, "spacer.txt", "x").ok());
    }
    const std::string before = ReadWholeFile(archive);
    Recording recording;
    {
        auto session =
            mpq::ArchiveSession::Open(archive.string(), true, RecordingOptions(recording, 2.0));
        ASSERT_TRUE(session.ok()) << session.error().message;
        ASSERT_TRUE(AddOne(**session).ok());
    }
    // Of the writes before the first flush, only those inside the old file reached the disk.
    std::string image = before;
    for (const Operation& op : recording.ops) {
        if (op.kind == Operation::Kind::Flush) {
            break;
        }
        if (op.kind == Operation::Kind::Write && op.offset + op.bytes.size() <= before.size()) {
            Apply(image, op);
        }
    }
    PutImage(archive, image);
    {
        // No compaction, which would drop the stretch and hide the fault.
        mpq::SessionOptions options;
        options.compactionShare = 2.0;
        auto session = mpq::ArchiveSession::Open(archive.string(), true, options);
        ASSERT_TRUE(session.ok()) << session.error().message;
        ASSERT_TRUE(AddBytes(**session, kRecoveredName, kRecoveredData).ok());
    }
    EXPECT_EQ(NonZeroFreeSpace(archive), "");
}

// A change that removes content reports success only once what it removed is gone from the
// disk: when the power goes right after its success (what came before its last flush is on the
// disk, nothing after), neither the removed file's stored bytes nor a copy of the old header,
// which named the old tables, is left in the file.
struct RemovingCase {
    const char* label;
    std::function<mpq::Status(mpq::ArchiveSession&)> change;
    std::string removed; // the file whose old stored bytes must be gone
};

TEST(PowerLossAfterSuccess, NothingARemovingChangeRemovedIsLeft) {
    const std::string suffix = "KqzRbLmTWa";
    const std::vector<RemovingCase> cases = {
        {"Delete", [](mpq::ArchiveSession& session) { return session.Delete("war3map.j"); },
         "war3map.j"},
        {"ReplacingAdd",
         [](mpq::ArchiveSession& session) {
             const std::vector<std::uint8_t> bytes(100, 'r');
             mpq::BufferSource source(bytes);
             mpq::AddRequest request;
             request.replace = true;
             return session.Add(source, "war3map.j", request);
         },
         "war3map.j"},
        {"RenameThatEncryptsAgain",
         [](mpq::ArchiveSession& session) {
             return session.Rename("war3map.w3i", "war3mapRenamed.w3i");
         },
         "war3map.w3i"},
        // As the protection makes it: its list goes under another name, written again under
        // that name's key.
        {"ProtectGroup",
         [suffix](mpq::ArchiveSession& session) {
             session.BeginGroup();
             auto steps = All({
                 [&] { return session.Rename(kListName, "PROT_LIST_" + suffix); },
                 [&] { return AddBytes(session, "PROTECTED", ""); },
                 [&] { return session.Rename("war3map.wtg", "PROT_WTG_" + suffix); },
                 [&] { return AddBytes(session, "war3map.wtg", ""); },
                 [&] { return AddBytes(session, "PROT_0123456789ABCDEF", suffix); },
                 [&] { return session.Delete(kListName); },
             });
             auto ended = session.EndGroup(steps.ok());
             return steps.ok() ? ended : steps;
         },
         kListName},
    };
    for (const RemovingCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const fs::path archive = folder / "map.w3x";
        MakeBase(archive);
        ASSERT_FALSE(HasFatalFailure());
        const std::string before = ReadWholeFile(archive);
        auto block = BlockOf(archive, c.removed);
        ASSERT_TRUE(block.ok()) << block.error().message;
        const std::string stored = before.substr(block->offset, block->storedSize);
        ASSERT_GE(stored.size(), 32u);
        Recording recording;
        {
            auto session =
                mpq::ArchiveSession::Open(archive.string(), true, RecordingOptions(recording, 2.0));
            ASSERT_TRUE(session.ok()) << session.error().message;
            auto changed = c.change(**session);
            ASSERT_TRUE(changed.ok()) << changed.error().message;
        }
        std::size_t flushed = 0;
        for (std::size_t i = 0; i < recording.ops.size(); ++i) {
            if (recording.ops[i].kind == Operation::Kind::Flush) {
                flushed = i + 1;
            }
        }
        const std::string image = Replay(before, recording.ops, flushed);
        for (std::size_t at = 0; at + 32 <= stored.size(); at += 997) {
            EXPECT_EQ(image.find(stored.substr(at, 32)), std::string::npos)
                << "the stored bytes of " << c.removed << " from " << at << " are on the disk";
        }
        PutImage(archive, image);
        auto source = mpq::ByteSource::Open(archive.string());
        ASSERT_TRUE(source.ok());
        auto note = mpq::FindSpaceRecord(*source);
        ASSERT_TRUE(note.has_value());
        mpq::HeaderBytes old{};
        std::copy(before.begin(), before.begin() + old.size(), old.begin());
        EXPECT_NE(note->baseHeader, old) << "the note still holds the old header";
    }
}

// The disk model itself, on one append over three sectors: a gap in the model would pass every
// change above unseen.
TEST(PowerLossModel, AnAppendOverThreeSectorsReachesTheDiskInEveryPart) {
    const std::string old(100, 'o');
    const std::vector<Operation> ops = {{Operation::Kind::Write, 100, std::string(1200, 'n')},
                                        {Operation::Kind::Flush, 0, {}},
                                        {Operation::Kind::Write, 0, "N"}};
    std::set<std::string> images;
    const crash_states::Counts counts = crash_states::ForEachCrashState(
        old, ops, crash_states::Bounds{},
        [&](const std::string& image, const std::string&, StateKind) { images.insert(image); });
    auto made = [&](std::initializer_list<std::pair<char, std::size_t>> runs) {
        std::string image = old;
        for (const auto& [c, length] : runs) {
            image += std::string(length, c);
        }
        return image;
    };
    const std::string whole = made({{'n', 1200}});
    const std::string expected[] = {
        old,
        whole,
        "N" + whole.substr(1),
        made({{'\0', 1200}}),                         // grown, without its bytes
        made({{'n', 412}}),                           // cut after its first sector
        made({{'\0', 412}, {'n', 788}}),              // cut before its second
        made({{'\0', 412}, {'n', 512}}),              // its middle sector alone
        made({{'\0', 412}, {'n', 512}, {'\0', 276}}), // that, and the size grown
        made({{'n', 412}, {'\0', 512}, {'n', 276}}),  // all but its middle sector
    };
    for (const std::string& image : expected) {
        EXPECT_TRUE(images.count(image)) << "no state of " << image.size() << " bytes like it";
    }
    // Each of the 3 sectors reached the disk or not, the size grew or not: 16, less the 4
    // where all or none did.
    EXPECT_EQ(counts.byKind[static_cast<int>(StateKind::SectorSubset)], 12u * 3);
    // Nothing else: every byte is the old one, the new one or a zero.
    for (const std::string& image : images) {
        ASSERT_LE(image.size(), whole.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            ASSERT_TRUE(image[i] == whole[i] || image[i] == '\0' || (i == 0 && image[i] == 'N'))
                << i;
        }
        ASSERT_EQ(image.substr(1, 99), old.substr(1, 99));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, PowerLoss, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.label); });

} // namespace
