// A change is made in place: the archive keeps its inode, links, owner and bits, freed space is
// reused so that repeated changes keep it near its size, a change whose archive lost its name
// meanwhile is refused, and dead space past its share is squeezed out by a compaction.
#include "common/BlockFlagPatch.h"
#include "mpq/change/ArchiveSession.h"
#include "mpq/io/DataSource.h"
#include "mpq/MpqTestSupport.h"
#include "mpq/format/SpaceRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using mpq_testing::ChangeArchive;
using testing_support::FileMap;
using testing_support::MakeBytes;
using testing_support::StormFile;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

std::vector<StormFile> Files() {
    return {
        {"war3map.j", MakeBytes(9000, 1), kStormCompress, kStormZlib},
        {"war3map.doo", MakeBytes(20000, 2, false), kStormCompress, kStormZlib},
        {"secret.bin", MakeBytes(12000, 3), kStormCompress | kStormEncrypted | kStormFixKey,
         kStormZlib},
    };
}

struct stat StatOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

std::int32_t Rename(const fs::path& archive, const char* from, const char* to) {
    return ChangeArchive(
        archive, [&](sfmpq::MpqHandle handle) { return sfmpq::MpqRenameFile(handle, from, to); });
}

TEST(InPlace, KeepsTheFileAndReusesItsFreedSpace) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    const fs::path link = folder / "link.w3x";
    ASSERT_EQ(StormCreate(archive, Files()), "");
    ASSERT_EQ(::chmod(archive.c_str(), 0640), 0);
    ASSERT_EQ(::link(archive.c_str(), link.c_str()), 0);
    const struct stat before = StatOf(archive);

    // Renames of the encrypted file (its bytes move each time) and of a plain one (a fresh list
    // and tables each time): after the first round the freed space is reused, and the file
    // stops growing.
    auto round = [&] {
        for (int i = 0; i < 25; ++i) {
            ASSERT_NE(Rename(archive, "secret.bin", "secret2.bin"), 0) << i;
            ASSERT_NE(Rename(archive, "secret2.bin", "secret.bin"), 0) << i;
            ASSERT_NE(Rename(link, "war3map.j", "scripts\\war3map.j"), 0) << i;
            ASSERT_NE(Rename(link, "scripts\\war3map.j", "war3map.j"), 0) << i;
        }
    };
    round();
    const struct stat first = StatOf(archive);
    round();
    const struct stat after = StatOf(archive);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The moving file needs room for a second copy; beyond that, a note of the free space.
    EXPECT_LT(first.st_size, before.st_size + 2 * 12000 + 4096)
        << "grew from " << before.st_size << " to " << first.st_size;
    // The file times in "(attributes)" make the compressed sizes, and so the fit, vary a little.
    EXPECT_LE(after.st_size, first.st_size + 4096)
        << "grew from " << first.st_size << " to " << after.st_size << " in the second round";
    StormReader storm(archive);
    FileMap expected;
    for (const StormFile& file : Files()) {
        expected[file.name] = file.data;
    }
    FileMap read;
    for (const auto& [name, data] : expected) {
        if (auto bytes = storm.read(name)) {
            read[name] = *bytes;
        }
    }
    EXPECT_TRUE(testing_support::SameFiles(expected, read));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// Where "MPQ\x1A" starts at a multiple of 512 bytes: where a reader that scans for the archive
// looks (mdx-m3-viewer's takes the last one it finds).
std::vector<std::size_t> SignaturesWhereScannersLook(const std::string& bytes) {
    std::vector<std::size_t> found;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 512) {
        if (bytes.compare(at, 4, "MPQ\x1A", 4) == 0) {
            found.push_back(at);
        }
    }
    return found;
}

TEST(InPlace, TheNoteShowsNoArchiveSignatureToReadersThatScanForOne) {
    TempFolder folder;
    const fs::path original = folder / "original.w3x";
    ASSERT_EQ(StormCreate(original, Files()), "");
    const std::string before = ReadWholeFile(original);
    const auto own = SignaturesWhereScannersLook(before);
    ASSERT_EQ(own.size(), 1u);
    // A stored file one byte longer each time puts the note's start on every offset modulo 512.
    const fs::path archive = folder / "map.w3x";
    for (std::uint32_t extra = 0; extra < 512; ++extra) {
        fs::copy_file(original, archive, fs::copy_options::overwrite_existing);
        const std::string data = MakeBytes(3000 + extra, extra, false);
        ASSERT_NE(ChangeArchive(archive,
                                [&](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqAddFileFromBufferEx(
                                        handle, data.data(),
                                        static_cast<std::uint32_t>(data.size()), "added.bin", 0, 0,
                                        0);
                                }),
                  0)
            << extra;
        ASSERT_EQ(SignaturesWhereScannersLook(ReadWholeFile(archive)), own) << extra;
    }
}

// StormLib takes a table right after the header for damage and then refuses every change: the
// tables never go there, whether a compaction squeezes out what lay before them or a later
// change finds room there.
TEST(InPlace, NoTableStartsRightAfterTheHeader) {
    TempFolder folder;
    const std::vector<StormFile> files = {{"first.bin", MakeBytes(1000, 5, false), 0},
                                          {"second.txt", MakeBytes(9000, 6, false), 0}};
    for (const bool compacted : {true, false}) {
        const fs::path archive = folder / (compacted ? "compacted.w3x" : "reused.w3x");
        // Without a list, nothing of a later change but its tables looks for room.
        ASSERT_EQ(StormCreate(archive, files, StormOptions{compacted, false, 16}), "");
        // Deleting the first file frees the space after the header: a quarter of the map or more
        // with both files gone, less with the second one kept.
        ASSERT_NE(ChangeArchive(archive,
                                [](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqDeleteFile(handle, "first.bin");
                                }),
                  0);
        if (compacted) {
            ASSERT_NE(ChangeArchive(archive,
                                    [](sfmpq::MpqHandle handle) {
                                        return sfmpq::MpqDeleteFile(handle, "second.txt");
                                    }),
                      0);
        } else {
            ASSERT_NE(Rename(archive, "second.txt", "moved.txt"), 0);
        }
        const auto layout = mpq::MpqArchive::Open(archive)->Layout();
        EXPECT_GT(layout.hashTableOffset, layout.headerSize) << archive;
        EXPECT_GT(layout.blockTableOffset, layout.headerSize) << archive;
        StormReader storm(archive);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        EXPECT_FALSE(storm.takenForDamaged()) << archive;
        if (!compacted) {
            EXPECT_EQ(storm.read("moved.txt"), files[1].data);
        }
    }
}

// A note written before the header copies were masked is still the archive's note.
TEST(InPlace, ANoteOfTheFirstVersionIsStillRead) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(StormCreate(archive, Files()), "");
    ASSERT_NE(Rename(archive, "war3map.j", "scripts\\war3map.j"), 0);
    const auto note = [&] {
        auto source = mpq::ByteSource::Open(archive.string());
        return source ? mpq::FindSpaceRecord(*source) : std::nullopt;
    }();
    ASSERT_TRUE(note);

    // Version 1: the same note with its header copies as they are (the table in SpaceRecord.h).
    std::string bytes = ReadWholeFile(archive);
    char* p = bytes.data() + note->offset;
    p[4] = 1;
    std::copy(note->header.begin(), note->header.end(), p + 16);
    std::copy(note->baseHeader.begin(), note->baseHeader.end(), p + 48);
    const auto* checked = reinterpret_cast<const Bytef*>(p + 16);
    const uLong crc = ::crc32(0, checked, static_cast<uInt>(bytes.size() - note->offset - 16));
    mpq::Store32(reinterpret_cast<std::uint8_t*>(p + 12), static_cast<std::uint32_t>(crc));
    WriteWholeFile(archive, bytes);

    auto source = mpq::ByteSource::Open(archive.string());
    ASSERT_TRUE(source);
    const auto read = mpq::FindSpaceRecord(*source);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header, note->header);
    EXPECT_EQ(read->baseHeader, note->baseHeader);
    EXPECT_EQ(read->free.Ranges().size(), note->free.Ranges().size());
    EXPECT_EQ(std::string(note->header.begin(), note->header.begin() + 4), "MPQ\x1A");
}

// Writes through the archive file but removes its name at the first write of a change.
class RemovingFile final : public mpq::ArchiveFile {
  public:
    RemovingFile(std::unique_ptr<mpq::ArchiveFile> inner, fs::path path)
        : inner_(std::move(inner)), path_(std::move(path)) {}
    mpq::Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (!removed_) {
            removed_ = true;
            fs::rename(path_, path_.string() + ".moved");
        }
        return inner_->WriteAt(offset, bytes);
    }
    mpq::Status Flush() override { return inner_->Flush(); }
    mpq::Status Truncate(std::uint64_t size) override { return inner_->Truncate(size); }

  private:
    std::unique_ptr<mpq::ArchiveFile> inner_;
    fs::path path_;
    bool removed_ = false;
};

TEST(InPlace, AChangeWhoseArchiveLostItsNameIsRefused) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(StormCreate(archive, Files()), "");
    const std::string before = testing_support::ReadWholeFile(archive);
    mpq::SessionOptions options;
    options.wrapFile = [&](std::unique_ptr<mpq::ArchiveFile> file) {
        return std::make_unique<RemovingFile>(std::move(file), archive);
    };
    auto session = mpq::ArchiveSession::Open(archive, true, options);
    ASSERT_TRUE(session.ok());
    const std::string data = MakeBytes(5000, 8);
    mpq::BufferSource source(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    EXPECT_FALSE((*session)->Add(source, "new.txt", mpq::AddRequest{}).ok());
    session->reset();
    // The moved file is the archive as it was.
    EXPECT_TRUE(testing_support::SameBytes(
        "archive", before, testing_support::ReadWholeFile(archive.string() + ".moved")));
}

TEST(InPlace, DeadSpacePastAQuarterIsCompactedAway) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    std::vector<StormFile> files = Files();
    files.push_back({"big.bin", MakeBytes(200000, 9, false), kStormCompress, kStormZlib});
    ASSERT_EQ(StormCreate(archive, files), "");
    const struct stat before = StatOf(archive);
    ASSERT_NE(ChangeArchive(
                  archive,
                  [](sfmpq::MpqHandle handle) { return sfmpq::MpqDeleteFile(handle, "big.bin"); }),
              0);
    const struct stat after = StatOf(archive);
    EXPECT_NE(after.st_ino, before.st_ino) << "no compaction";
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_LT(after.st_size, before.st_size - 150000);
    StormReader storm(archive);
    EXPECT_FALSE(storm.has("big.bin"));
    for (const StormFile& file : Files()) {
        EXPECT_EQ(storm.read(file.name), std::optional<std::string>(file.data)) << file.name;
        EXPECT_TRUE(testing_support::AttributesInStep(storm, file.name));
    }
    // The compacted map changes in place again.
    EXPECT_NE(Rename(archive, "secret.bin", "secret2.bin"), 0);
    EXPECT_EQ(StormReader(archive).read("secret2.bin"),
              std::optional<std::string>(Files()[2].data));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// Files whose key follows their offset and that have no sector table to find it from: a
// compaction that moves them takes their key from their names in the list.
TEST(InPlace, ACompactionEncryptsMovedFilesAgainUnderTheirListedNames) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    const std::vector<StormFile> moved = {
        {"stored.bin", MakeBytes(12000, 4), kStormEncrypted | kStormFixKey, 0},
        {"single.bin", MakeBytes(12000, 5),
         kStormCompress | kStormEncrypted | kStormFixKey | kStormSingleUnit, kStormZlib},
    };
    std::vector<StormFile> files = {
        {"big.bin", MakeBytes(200000, 9, false), kStormCompress, kStormZlib}};
    files.insert(files.end(), moved.begin(), moved.end());
    ASSERT_EQ(StormCreate(archive, files), "");
    const struct stat before = StatOf(archive);
    ASSERT_NE(ChangeArchive(
                  archive,
                  [](sfmpq::MpqHandle handle) { return sfmpq::MpqDeleteFile(handle, "big.bin"); }),
              0);
    EXPECT_NE(StatOf(archive).st_ino, before.st_ino) << "no compaction";
    StormReader storm(archive);
    for (const StormFile& file : moved) {
        EXPECT_EQ(storm.read(file.name), std::optional<std::string>(file.data)) << file.name;
    }
}

// A file whose key follows its offset is encrypted again where a compaction moves it, over the
// stored bytes it claims; when those run past the end of the file, they hold what later changes
// appended there (here the tables and an added file), and the compaction is left undone.
TEST(InPlace, ACompactionLeavesAloneWhatAMovedFileClaimsPastTheEnd) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    // In one piece, so that all it claims is encrypted again.
    const std::string secret = MakeBytes(12000, 3);
    ASSERT_EQ(
        StormCreate(archive, {{"war3map.j", MakeBytes(9000, 1), kStormCompress, kStormZlib},
                              {"secret.bin", secret,
                               kStormCompress | kStormEncrypted | kStormFixKey | kStormSingleUnit,
                               kStormZlib}}),
        "");
    // A little past the end: the added file goes there, and what the change appends after it
    // takes the file past the claimed end.
    const auto size = static_cast<std::uint32_t>(fs::file_size(archive));
    ASSERT_EQ(testing_support::EditBlockEntry(
                  archive, "secret.bin",
                  [size](mpq::BlockEntry& block) { block.storedSize = size - block.offset + 64; }),
              "");
    const FileMap before = StormReader(archive).readAll();
    // StormLib reads a file in one piece whole or not at all: it no longer reads this one.
    ASSERT_EQ(before.count("secret.bin"), 0u);
    const std::string added = "appended inside what secret.bin claims";
    mpq::SessionOptions options;
    options.compactionShare = 0.0001;
    {
        auto session = mpq::ArchiveSession::Open(archive, true, options);
        ASSERT_TRUE(session.ok()) << session.error().message;
        mpq::BufferSource source(
            std::span(reinterpret_cast<const std::uint8_t*>(added.data()), added.size()));
        ASSERT_TRUE((*session)->Add(source, "added.txt", {}).ok());
        ASSERT_TRUE((*session)->Delete("war3map.j").ok());
        EXPECT_EQ((*session)->Compactions(), 0);
    }
    StormReader storm(archive);
    EXPECT_EQ(storm.read("added.txt"), std::optional<std::string>(added));
    for (const auto& [name, data] : before) {
        if (name != "war3map.j" && name[0] != '(') {
            EXPECT_EQ(storm.read(name), std::optional<std::string>(data)) << name;
        }
    }
}

// Notes every step of a change and of its compaction that reaches the file system, and passes it
// on: the calls it overrides are the ones a power-loss test needs to replay.
class StepLog final : public mpq::ArchiveFile {
  public:
    StepLog(std::unique_ptr<mpq::ArchiveFile> inner, std::vector<std::string>* log,
            std::string name)
        : inner_(std::move(inner)), log_(log), name_(std::move(name)) {}
    mpq::Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        log_->push_back(name_ + " write");
        return inner_->WriteAt(offset, bytes);
    }
    mpq::Status Flush() override {
        log_->push_back(name_ + " flush");
        return inner_->Flush();
    }
    mpq::Status Truncate(std::uint64_t size) override {
        log_->push_back(name_ + " truncate");
        return inner_->Truncate(size);
    }
    std::unique_ptr<mpq::ArchiveFile> CopyFile(int fd) override {
        log_->push_back(name_ + " makes a copy");
        return std::make_unique<StepLog>(inner_->CopyFile(fd), log_, "copy");
    }
    mpq::Status Rename(const std::string& from, const std::string& to) override {
        log_->push_back(name_ + " rename over " + fs::path(to).filename().string());
        return inner_->Rename(from, to);
    }
    mpq::Status FlushFolder(const std::string& folder) override {
        log_->push_back(name_ + " folder flush");
        return inner_->FlushFolder(folder);
    }

  private:
    std::unique_ptr<mpq::ArchiveFile> inner_;
    std::vector<std::string>* log_;
    std::string name_;
};

TEST(InPlace, ACompactionWritesFlushesAndRenamesThroughTheArchiveFile) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(StormCreate(archive, Files()), "");
    std::vector<std::string> log;
    mpq::SessionOptions options;
    options.compactionShare = 0.0001;
    int wrapped = 0;
    options.wrapFile = [&](std::unique_ptr<mpq::ArchiveFile> file) {
        return std::make_unique<StepLog>(std::move(file), &log,
                                         wrapped++ == 0 ? "archive" : "compacted");
    };
    {
        auto session = mpq::ArchiveSession::Open(archive, true, options);
        ASSERT_TRUE(session.ok()) << session.error().message;
        ASSERT_TRUE((*session)->Delete("war3map.doo").ok());
        EXPECT_EQ((*session)->Compactions(), 1);
    }
    // From the copy on: written, flushed, put in the archive's place, the folder flushed; then
    // nothing more, on either file.
    const auto copy = std::find(log.begin(), log.end(), "archive makes a copy");
    ASSERT_NE(copy, log.end());
    std::vector<std::string> tail(copy + 1, log.end());
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(tail.front(), "copy write");
    EXPECT_EQ(tail.end()[-3], "copy flush");
    EXPECT_EQ(tail.end()[-2], "archive rename over map.w3x");
    EXPECT_EQ(tail.end()[-1], "archive folder flush");
    for (auto step = tail.begin(); step != tail.end() - 3; ++step) {
        EXPECT_EQ(*step, "copy write");
    }
    StormReader storm(archive);
    EXPECT_FALSE(storm.has("war3map.doo"));
    EXPECT_EQ(storm.read("secret.bin"), std::optional<std::string>(Files()[2].data));
}

} // namespace
