// Formats 1 to 4: what StormLib writes in each we read, and after each kind of change StormLib
// opens the archive and reads every file as it was put in; the header, hi-block table and MD5s
// agree with the new tables. What the engine cannot write back is refused, the file untouched.
#include "platform/mpq/Codec.h"
#include "platform/mpq/Crypt.h"
#include "platform/mpq/HiBlockTable.h"
#include "platform/mpq/Md5.h"
#include "platform/mpq/MpqTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using mpq_testing::ChangeArchive;
using mpq_testing::OurReadAll;
using testing_support::FileMap;
using testing_support::MakeBytes;
using testing_support::ReadWholeFile;
using testing_support::SameFiles;
using testing_support::StormFile;
using testing_support::StormOptions;
using testing_support::StormReader;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;
using namespace testing_support; // the kStorm* flags

// Thirty small files in the ways StormLib stores them.
std::vector<StormFile> ThirtyFiles() {
    std::vector<StormFile> files;
    const std::uint32_t storages[] = {
        kStormCompress,
        kStormCompress | kStormEncrypted,
        kStormCompress | kStormEncrypted | kStormFixKey,
        0,
        kStormCompress | kStormSingleUnit,
        kStormCompress | kStormSectorCrc,
    };
    for (int i = 0; i < 30; ++i) {
        const std::string name = (i % 3 == 0 ? "units\\file" : "file") + std::to_string(i) +
                                 (i % 6 == 2 ? ".bin" : ".txt");
        files.push_back(StormFile{name, MakeBytes(200 + 700 * std::size_t(i), i, i % 4 != 1),
                                  storages[i % 6], i % 2 ? kStormPkware : kStormZlib});
    }
    return files;
}

void Store(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + i] = i < 8 ? static_cast<char>(value >> (8 * i)) : '\0';
    }
}

mpq::Md5Digest Md5Of(const std::string& bytes) {
    mpq::Md5 md5;
    md5.Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return md5.Finish();
}

std::string Text(const mpq::Md5Digest& digest) {
    return std::string(digest.begin(), digest.end());
}

// Offsets in the format-4 header.
constexpr std::size_t kTableSizes = 68;
constexpr std::size_t kMd5s = 112;
constexpr std::size_t kHeaderMd5 = kMd5s + 5 * 16;

// The header of an archive that starts the file, changed by `edit`; a format-4 header's own MD5
// is made again, as a writer of the format would.
void EditHeader(const fs::path& archive, const std::function<void(std::string&)>& edit) {
    std::string bytes = ReadWholeFile(archive);
    edit(bytes);
    if (bytes.compare(0, 4, "MPQ\x1A") == 0 && bytes[12] == 3) {
        const std::string digest = Text(Md5Of(bytes.substr(0, kHeaderMd5)));
        bytes.replace(kHeaderMd5, 16, digest);
    }
    WriteWholeFile(archive, bytes);
}

// Takes the HET and BET tables out of the header, as an archive without them has it.
void ClearHetBet(std::string& header) {
    Store(header, 52, 0, 16);
    if (header[12] == 3) {
        Store(header, kTableSizes + 24, 0, 16);
        header.replace(kMd5s + 48, 32, std::string(32, '\0'));
    }
}

// What a reader of the header finds that disagrees with the tables it names, or "".
std::string HeaderDisagreement(const fs::path& archive) {
    auto opened = mpq::MpqArchive::Open(archive);
    if (!opened) {
        return "our reader can't open it: " + opened.error().message;
    }
    const mpq::ArchiveLayout& layout = opened->Layout();
    if (layout.formatVersion == 0) {
        return "";
    }
    const std::string file = ReadWholeFile(archive);
    const mpq::ExtendedHeader& extended = layout.extended;
    const std::uint64_t hashAt = mpq::FilePosition(layout, layout.hashTableOffset);
    const std::uint64_t blockAt = mpq::FilePosition(layout, layout.blockTableOffset);
    const std::uint64_t hashBytes = std::uint64_t(layout.declaredHashEntries) * 16;
    const std::uint64_t blockBytes = std::uint64_t(layout.declaredBlockEntries) * 16;
    std::uint64_t end = std::max(hashAt + hashBytes, blockAt + blockBytes);
    std::uint64_t hiBytes = 0;
    if (extended.hiBlockTableOffset != 0) {
        hiBytes = std::uint64_t(layout.declaredBlockEntries) * 2;
        const std::uint64_t hiAt = mpq::FilePosition(layout, extended.hiBlockTableOffset);
        if (hiAt != blockAt + blockBytes) {
            return "the hi-block table does not follow the block table";
        }
        end = std::max(end, hiAt + hiBytes);
    }
    if (extended.hetTableOffset != 0 || extended.betTableOffset != 0) {
        return "HET or BET tables left in the header";
    }
    const std::uint64_t size =
        layout.formatVersion >= 2 ? extended.archiveSize64 : layout.archiveSize;
    if (layout.formatVersion < 3 && layout.archiveOffset + size != end) {
        return "archive size " + std::to_string(size) + " but the tables end at " +
               std::to_string(end - layout.archiveOffset);
    }
    if (layout.formatVersion >= 2 && layout.archiveSize != static_cast<std::uint32_t>(size)) {
        return "32- and 64-bit archive sizes differ";
    }
    if (layout.formatVersion < 3) {
        return "";
    }
    if (extended.hashTableBytes != hashBytes || extended.blockTableBytes != blockBytes ||
        extended.hiBlockTableBytes != hiBytes || extended.hetTableBytes != 0 ||
        extended.betTableBytes != 0) {
        return "format-4 table sizes disagree with the tables";
    }
    auto md5 = [&](std::size_t index) {
        return std::string(extended.md5[index].begin(), extended.md5[index].end());
    };
    const std::string none(16, '\0');
    if (md5(0) != Text(Md5Of(file.substr(blockAt, blockBytes))) ||
        md5(1) != Text(Md5Of(file.substr(hashAt, hashBytes))) ||
        md5(2) != (hiBytes ? Text(Md5Of(file.substr(blockAt + blockBytes, hiBytes))) : none) ||
        md5(3) != none || md5(4) != none) {
        return "format-4 table MD5s disagree with the tables";
    }
    if (md5(5) != Text(Md5Of(file.substr(layout.archiveOffset, kHeaderMd5)))) {
        return "the format-4 header's MD5 is stale";
    }
    return "";
}

// A hi-block table of zeros after a format-2 archive's block table, which StormLib writes last.
void AppendHiBlockTable(const fs::path& archive) {
    const auto layout = mpq::MpqArchive::Open(archive)->Layout();
    EditHeader(archive, [&](std::string& bytes) {
        const std::uint64_t at = bytes.size();
        bytes.append(std::size_t(layout.declaredBlockEntries) * 2, '\0');
        Store(bytes, 32, at, 8);
        Store(bytes, 8, bytes.size(), 4);
    });
}

// A user data block ("MPQ\x1B") of 1024 bytes before the archive, which it points at.
void PutUserDataBefore(const fs::path& archive) {
    std::string block(1024, '\0');
    block.replace(0, 4, "MPQ\x1B");
    Store(block, 4, 512, 4);  // the user data's room
    Store(block, 8, 1024, 4); // where the archive header is, from the block's start
    Store(block, 12, 16, 4);  // the user data's own header
    WriteWholeFile(archive, block + ReadWholeFile(archive));
}

struct FormatCase {
    const char* label;
    int format;
    bool hetBet;           // as StormLib writes formats 3 and 4; else taken out of the header
    bool internalFiles;    // "(listfile)" and "(attributes)"
    bool hiBlock = false;  // a hi-block table (of zeros) after the block table
    bool userData = false; // a user data block before the archive, as StarCraft II has it
};

std::string PrintCase(const ::testing::TestParamInfo<FormatCase>& info) {
    return info.param.label;
}
void PrintTo(const FormatCase& format, std::ostream* out) {
    *out << format.label;
}

class EveryFormat : public ::testing::TestWithParam<FormatCase> {
  protected:
    void SetUp() override {
        const FormatCase& format = GetParam();
        StormOptions options;
        options.format = format.format;
        options.listFile = options.attributes = format.internalFiles;
        ASSERT_EQ(testing_support::StormCreate(archive, files, options), "");
        if (!format.hetBet && format.format >= 3) {
            EditHeader(archive, ClearHetBet);
        }
        if (format.hiBlock) {
            AppendHiBlockTable(archive);
        }
        if (format.userData) {
            PutUserDataBefore(archive);
        }
        for (const StormFile& file : files) {
            expected[file.name] = file.data;
        }
    }

    // StormLib opens the archive and reads every expected file as expected, and so do we.
    void ExpectEveryFileReads(const std::string& after, bool changed = true) {
        SCOPED_TRACE(after);
        std::vector<std::string> names;
        for (const auto& [name, data] : expected) {
            names.push_back(name);
        }
        StormReader storm(archive);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        std::vector<std::string> unreadable;
        FileMap read = storm.readAll(names, &unreadable);
        EXPECT_TRUE(unreadable.empty()) << unreadable.front() << ": " << storm.error();
        if (GetParam().internalFiles) {
            // The list names every file, and the attributes are in step with the block table.
            for (const std::string& name : names) {
                EXPECT_TRUE(read.count(name) && storm.has(name)) << name;
                EXPECT_TRUE(testing_support::AttributesInStep(storm, name));
            }
            EXPECT_EQ(storm.names().size(), names.size() + 2);
        }
        read.erase("(listfile)");
        read.erase("(attributes)");
        EXPECT_TRUE(SameFiles(expected, read));
        EXPECT_TRUE(SameFiles(expected, OurReadAll(archive, names)));
        if (changed) {
            EXPECT_EQ(HeaderDisagreement(archive), "");
        }
    }

    TempFolder folder;
    const fs::path archive = folder / "archive.mpq";
    const std::vector<StormFile> files = ThirtyFiles();
    FileMap expected;
};

TEST_P(EveryFormat, EachChangeLeavesAnArchiveThatStormLibReadsWhole) {
    ExpectEveryFileReads("as StormLib made it", false);
    const int format = mpq::MpqArchive::Open(archive)->Layout().formatVersion + 1;
    EXPECT_EQ(format, GetParam().format);

    const std::string added = MakeBytes(30000, 99);
    ASSERT_NE(ChangeArchive(archive,
                            [&](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqAddFileFromBufferEx(
                                    handle, added.data(), static_cast<std::uint32_t>(added.size()),
                                    "added\\new.txt", sfmpq::kAddCompress, sfmpq::kCompressZlib, 0);
                            }),
              0)
        << sfmpq::MpqGetLastFailure();
    expected["added\\new.txt"] = added;
    ExpectEveryFileReads("add");

    // A plain file keeps its bytes; an encrypted one is written again under its new key.
    for (const auto& [from, to] :
         {std::pair{"file4.txt", "moved\\four.txt"}, std::pair{"file1.txt", "moved\\one.txt"}}) {
        ASSERT_NE(ChangeArchive(archive,
                                [&](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqRenameFile(handle, from, to);
                                }),
                  0)
            << sfmpq::MpqGetLastFailure();
        expected[to] = expected[from];
        expected.erase(from);
        ExpectEveryFileReads(std::string("rename of ") + from);
    }

    ASSERT_NE(ChangeArchive(archive,
                            [&](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqDeleteFile(handle, "file5.txt");
                            }),
              0)
        << sfmpq::MpqGetLastFailure();
    expected.erase("file5.txt");
    ExpectEveryFileReads("delete");

    const std::string replaced = MakeBytes(5000, 7, false);
    ASSERT_NE(ChangeArchive(archive,
                            [&](sfmpq::MpqHandle handle) {
                                return sfmpq::MpqAddFileFromBufferEx(
                                    handle, replaced.data(),
                                    static_cast<std::uint32_t>(replaced.size()), "file7.txt",
                                    sfmpq::kAddReplace | sfmpq::kAddCompress | sfmpq::kAddEncrypt |
                                        sfmpq::kAddAdjustKey,
                                    sfmpq::kCompressPkware, 0);
                            }),
              0)
        << sfmpq::MpqGetLastFailure();
    expected["file7.txt"] = replaced;
    ExpectEveryFileReads("replace");
}

// Every change of formats 2 to 4 writes both tables after the end: the dead space they leave
// is squeezed out by compactions, which move the tables and every file after a gap.
TEST_P(EveryFormat, RepeatedChangesCompactAndStayReadable) {
    const auto madeSize = fs::file_size(archive);
    for (int round = 0; round < 40; ++round) {
        const char* from = round % 2 ? "moved\\one.txt" : "file1.txt";
        const char* to = round % 2 ? "file1.txt" : "moved\\one.txt";
        ASSERT_NE(ChangeArchive(archive,
                                [&](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqRenameFile(handle, from, to);
                                }),
                  0)
            << round << ": " << sfmpq::MpqGetLastFailure();
    }
    ExpectEveryFileReads("40 renames");
    // Without compactions the tables alone would add 40 times theirs.
    EXPECT_LT(fs::file_size(archive), madeSize + madeSize / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryFormat,
    ::testing::Values(
        FormatCase{"Format1", 1, false, true}, FormatCase{"Format1Bare", 1, false, false},
        FormatCase{"Format2", 2, false, true}, FormatCase{"Format2Bare", 2, false, false},
        FormatCase{"Format2WithHiBlockTable", 2, false, true, true},
        FormatCase{"Format3WithHetBet", 3, true, true}, FormatCase{"Format3", 3, false, true},
        FormatCase{"Format3WithHetBetBare", 3, true, false},
        FormatCase{"Format4WithHetBet", 4, true, true}, FormatCase{"Format4", 4, false, true},
        FormatCase{"Format4WithHetBetBare", 4, true, false},
        FormatCase{"Format2AfterUserData", 2, false, true, false, true},
        FormatCase{"Format4WithHetBetAfterUserData", 4, true, true, false, true}),
    PrintCase);

// StormLib and the engine both read every one of `files` as given (the internal files aside).
void ExpectBothReadAll(const fs::path& archive, const std::vector<StormFile>& files) {
    FileMap expected;
    std::vector<std::string> names;
    for (const StormFile& file : files) {
        expected[file.name] = file.data;
        names.push_back(file.name);
    }
    {
        StormReader storm(archive);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        FileMap read = storm.readAll(names);
        read.erase("(listfile)");
        read.erase("(attributes)");
        EXPECT_TRUE(SameFiles(expected, read));
    }
    EXPECT_TRUE(SameFiles(expected, OurReadAll(archive, names)));
}

// The three kinds of change, each in an open of its own; the failure texts they gave.
std::vector<std::string> TryEveryChange(const fs::path& archive) {
    std::vector<std::string> failures;
    const std::string data = "new";
    const std::function<std::int32_t(sfmpq::MpqHandle)> changes[] = {
        [&](sfmpq::MpqHandle handle) {
            return sfmpq::MpqAddFileFromBufferEx(handle, data.data(), 3, "new.txt", 0, 0, 0);
        },
        [](sfmpq::MpqHandle handle) { return sfmpq::MpqRenameFile(handle, "file4.txt", "x.txt"); },
        [](sfmpq::MpqHandle handle) { return sfmpq::MpqDeleteFile(handle, "file4.txt"); },
    };
    for (const auto& change : changes) {
        failures.push_back(ChangeArchive(archive, change) == 0 ? sfmpq::MpqGetLastFailure()
                                                               : "(it succeeded)");
    }
    return failures;
}

// Rewrites the block table in place after `edit`.
void EditBlockTable(const fs::path& archive,
                    const std::function<void(std::vector<mpq::BlockEntry>&)>& edit) {
    auto opened = mpq::MpqArchive::Open(archive);
    std::vector<mpq::BlockEntry> blocks = opened->BlockTable();
    edit(blocks);
    const auto encoded = mpq::EncodeBlockTable(blocks);
    std::string bytes = ReadWholeFile(archive);
    bytes.replace(mpq::FilePosition(opened->Layout(), opened->Layout().blockTableOffset),
                  encoded.size(), std::string(encoded.begin(), encoded.end()));
    WriteWholeFile(archive, bytes);
}

struct RefusalCase {
    const char* label;
    int format;
    std::uint32_t rawChunkSize;
    std::function<void(const fs::path&)> make; // turns StormLib's archive into the case
    const char* reason;                        // a part of the failure text
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) {
    *out << refusal.label;
}

class RefusedFormat : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedFormat, EveryChangeIsRefusedWithTheReasonAndTheFileUntouched) {
    const RefusalCase& refusal = GetParam();
    TempFolder folder;
    const fs::path archive = folder / "archive.mpq";
    StormOptions options;
    options.format = refusal.format;
    options.rawChunkSize = refusal.rawChunkSize;
    ASSERT_EQ(testing_support::StormCreate(archive, ThirtyFiles(), options), "");
    refusal.make(archive);
    const auto before = mpq_testing::StampOf(archive);
    // Without a hash table there is no file to rename or delete: the add gives the reason.
    const std::vector<std::string> failures = TryEveryChange(archive);
    EXPECT_NE(failures[0].find(refusal.reason), std::string::npos) << failures[0];
    for (const std::string& failure : failures) {
        EXPECT_NE(failure, "(it succeeded)");
    }
    EXPECT_TRUE(mpq_testing::Untouched(archive, before));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedFormat,
    ::testing::Values(
        RefusalCase{"RawChunkChecksums", 4, 4096, [](const fs::path&) {}, "raw chunks"},
        RefusalCase{"PatchArchive", 2, 0,
                    [](const fs::path& archive) {
                        EditBlockTable(archive, [](std::vector<mpq::BlockEntry>& blocks) {
                            blocks[3].flags |= mpq::kFilePatch;
                        });
                    },
                    "patch archive"},
        RefusalCase{"StrongSignature", 4, 0,
                    [](const fs::path& archive) {
                        WriteWholeFile(archive,
                                       ReadWholeFile(archive) + "NGIS" + MakeBytes(256, 5, false));
                    },
                    "strong signature"},
        RefusalCase{"HetBetWithoutClassicTables", 3, 0,
                    [](const fs::path& archive) {
                        EditHeader(archive, [](std::string& header) { Store(header, 24, 0, 8); });
                    },
                    "HET and BET"},
        RefusalCase{"CompressedTables", 4, 0,
                    [](const fs::path& archive) {
                        EditHeader(archive,
                                   [](std::string& header) { Store(header, kTableSizes, 100, 8); });
                    },
                    "compressed"},
        RefusalCase{"HiBlockTableCutShort", 2, 0,
                    [](const fs::path& archive) {
                        EditHeader(archive, [](std::string& bytes) {
                            Store(bytes, 32, bytes.size() - 10, 8);
                        });
                    },
                    "hi-block table"},
        // Read as format 1, as StormLib reads it; a change's bytes appended after it would
        // complete the header and turn the archive into another.
        RefusalCase{"HeaderCutShort", 2, 0,
                    [](const fs::path& archive) {
                        EditHeader(archive, [](std::string& header) { Store(header, 24, 0, 8); });
                        fs::resize_file(archive, 40);
                    },
                    "header runs past the end"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.label; });

// The format is decided as StormLib decides it: a header size that does not fit the version, or
// a Warcraft III map header before the archive, make it format 1 whatever the version says.
TEST(FormatDecision, AMapOrAMisfitHeaderSizeIsFormatOne) {
    struct Case {
        const char* label;
        bool mapHeader;
        int versionField;
        std::uint32_t headerSizeField;
        int format;
    };
    const Case cases[] = {
        {"format 2 as written", false, 1, 44, 2},
        {"format 2 version with a format-1 size", false, 1, 32, 1},
        {"an unknown version", false, 0x1234, 44, 1},
        {"format 2 in a map", true, 1, 44, 1},
        {"garbage version in a map", true, 0x7E31, 0x5A42A653, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const fs::path archive = folder / "map.w3x";
        StormOptions options;
        options.format = 2;
        // The map's readers take no file as a single unit.
        std::vector<StormFile> files = ThirtyFiles();
        std::erase_if(files, [](const StormFile& file) { return file.flags & kStormSingleUnit; });
        ASSERT_EQ(testing_support::StormCreate(archive, files, options), "");
        std::string bytes = ReadWholeFile(archive);
        Store(bytes, 4, c.headerSizeField, 4);
        Store(bytes, 12, static_cast<std::uint64_t>(c.versionField), 2);
        if (c.mapHeader) {
            std::string header(512, '\0');
            header.replace(0, 4, "HM3W");
            bytes = header + bytes;
        }
        WriteWholeFile(archive, bytes);
        {
            // Our reader holds a shared lock while open, which the change below would wait for.
            auto opened = mpq::MpqArchive::Open(archive);
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->Layout().formatVersion + 1, c.format);
        }
        FileMap expected;
        for (const StormFile& file : files) {
            expected[file.name] = file.data;
        }
        std::vector<std::string> names;
        for (const auto& [name, data] : expected) {
            names.push_back(name);
        }
        EXPECT_TRUE(SameFiles(expected, OurReadAll(archive, names)));
        // And a change goes in as in that format.
        ASSERT_NE(ChangeArchive(archive,
                                [](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqRenameFile(handle, "file5.txt", "x.txt");
                                }),
                  0)
            << sfmpq::MpqGetLastFailure();
        expected["x.txt"] = expected["file5.txt"];
        expected.erase("file5.txt");
        names.push_back("x.txt");
        EXPECT_TRUE(SameFiles(expected, OurReadAll(archive, names)));
        EXPECT_EQ(mpq::MpqArchive::Open(archive)->Layout().formatVersion + 1, c.format);
        StormReader storm(archive);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        FileMap read = storm.readAll(names);
        read.erase("(listfile)");
        read.erase("(attributes)");
        EXPECT_TRUE(SameFiles(expected, read));
    }
}

// Format 4 lets a table be stored compressed (its stored size below its entries' size): it is
// decrypted, then decoded. The tables here are StormLib's, compressed after the fact.
TEST(CompressedTables, AFormatFourArchiveWithCompressedTablesReadsAsStormLibReadsIt) {
    TempFolder folder;
    const fs::path archive = folder / "compressed.mpq";
    StormOptions options;
    options.format = 4;
    const std::vector<StormFile> files = ThirtyFiles();
    ASSERT_EQ(testing_support::StormCreate(archive, files, options), "");
    EditHeader(archive, ClearHetBet);
    auto opened = mpq::MpqArchive::Open(archive);
    ASSERT_TRUE(opened);
    auto packed = [](std::vector<std::uint8_t> table, std::uint32_t key) {
        // The plain entries, compressed with a mask byte, then encrypted as a whole.
        mpq::DecryptBlock(table.data(), table.size(), key);
        std::vector<std::uint8_t> stored = mpq::CompressUnit(table, mpq::kMaskZlib, 0);
        mpq::EncryptBlock(stored.data(), stored.size(), key);
        return std::string(stored.begin(), stored.end());
    };
    const std::string hash = packed(mpq::EncodeHashTable(opened->HashTable()), mpq::HashTableKey());
    const std::string blocks =
        packed(mpq::EncodeBlockTable(opened->BlockTable()), mpq::BlockTableKey());
    ASSERT_LT(hash.size(), opened->HashTable().size() * 16);
    ASSERT_LT(blocks.size(), opened->BlockTable().size() * 16);
    EditHeader(archive, [&](std::string& bytes) {
        const std::uint64_t hashAt = bytes.size();
        const std::uint64_t blockAt = hashAt + hash.size();
        bytes += hash + blocks;
        Store(bytes, 16, hashAt, 4);
        Store(bytes, 20, blockAt, 4);
        Store(bytes, 8, bytes.size(), 4);
        Store(bytes, 44, bytes.size(), 8);
        Store(bytes, kTableSizes, hash.size(), 8);
        Store(bytes, kTableSizes + 8, blocks.size(), 8);
        bytes.replace(kMd5s, 16, Text(Md5Of(blocks)));
        bytes.replace(kMd5s + 16, 16, Text(Md5Of(hash)));
    });

    ExpectBothReadAll(archive, files);
}

// A format-2 archive past 4 GiB (a sparse file): one file's data lies past 2^32, its offset's
// high word in the hi-block table, the tables after it. StormLib sizes the last table of such
// an archive to the end of the file, so the engine reads it but refuses to change it.
TEST(HiBlockTable, AFileBeyondFourGiBReadsAndAChangeIsRefused) {
    TempFolder folder;
    const fs::path archive = folder / "large.mpq";
    StormOptions options;
    options.format = 2;
    const std::vector<StormFile> files = ThirtyFiles();
    ASSERT_EQ(testing_support::StormCreate(archive, files, options), "");
    std::vector<mpq::HashEntry> hash;
    std::vector<mpq::BlockEntry> blocks;
    {
        // Our reader holds a shared lock while open, which the changes below would wait for.
        auto opened = mpq::MpqArchive::Open(archive);
        ASSERT_TRUE(opened);
        hash = opened->HashTable();
        blocks = opened->BlockTable();
    }
    const std::uint32_t moved = hash[*mpq::FindInHashTable(hash, "file29.txt")].Block();
    const std::string original = ReadWholeFile(archive);
    const std::string data = original.substr(blocks[moved].offset, blocks[moved].storedSize);

    const std::uint64_t far = (std::uint64_t(1) << 32) + 4096;
    blocks[moved].offset = static_cast<std::uint32_t>(far);
    blocks[moved].offsetHigh = 1;
    const auto hashBytes = mpq::EncodeHashTable(hash);
    const auto blockBytes = mpq::EncodeBlockTable(blocks);
    const auto hiBytes = mpq::EncodeHiBlockTable(blocks);
    const std::uint64_t hashAt = far + data.size();
    const std::uint64_t blockAt = hashAt + hashBytes.size();
    const std::uint64_t hiAt = blockAt + blockBytes.size();
    const std::uint64_t end = hiAt + hiBytes.size();
    std::string header = original.substr(0, mpq::kHeaderSizeV2);
    Store(header, 8, end, 4); // its low 32 bits, as a writer of the format leaves it
    Store(header, 16, hashAt, 4);
    Store(header, 20, blockAt, 4);
    Store(header, 32, hiAt, 8);
    Store(header, 40, hashAt >> 32, 2);
    Store(header, 42, blockAt >> 32, 2);
    {
        std::fstream out(archive, std::ios::in | std::ios::out | std::ios::binary);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.seekp(static_cast<std::streamoff>(far));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        for (const auto* table : {&hashBytes, &blockBytes, &hiBytes}) {
            out.write(reinterpret_cast<const char*>(table->data()),
                      static_cast<std::streamsize>(table->size()));
        }
        ASSERT_TRUE(out);
    }

    ExpectBothReadAll(archive, files);

    const auto sizeBefore = fs::file_size(archive);
    const auto timeBefore = fs::last_write_time(archive);
    for (const std::string& failure : TryEveryChange(archive)) {
        EXPECT_NE(failure.find("4 GiB"), std::string::npos) << failure;
    }
    EXPECT_EQ(fs::file_size(archive), sizeBefore);
    EXPECT_EQ(fs::last_write_time(archive), timeBefore);
    std::ifstream in(archive, std::ios::binary);
    std::string start(mpq::kHeaderSizeV2, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, header);
}

} // namespace
