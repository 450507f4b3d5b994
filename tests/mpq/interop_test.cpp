// Our library against StormLib, both ways: what StormLib writes we read byte for byte, and
// after each kind of change we make, StormLib reads every file, old and new, as it was put in.
#include "mpq/MpqTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using mpq_testing::ChangeArchive;
using mpq_testing::OurReader;
using testing_support::FileMap;
using testing_support::MakeBytes;
using testing_support::MakeWav;
using testing_support::SameBytes;
using testing_support::StormFile;
using testing_support::StormOptions;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

// Every way StormLib stores a file, each in one archive.
std::vector<StormFile> EveryStorage() {
    // With 4096-byte sectors this text of 12411 bytes makes three full sectors and a tail of 123
    // bytes. With 1024-byte sectors it makes twelve full ones and the same tail of 123, and with
    // 65536-byte sectors it fits in one. One text under every variant thus covers both a split
    // file with a short last sector and a file that is a single short sector.
    const std::string text = MakeBytes(3 * 4096 + 123, 1);
    return {
        {"plain.txt", text, 0, 0},
        {"zlib.txt", text, kStormCompress, kStormZlib},
        {"pkware.txt", text, kStormCompress, kStormPkware},
        {"bzip2.txt", text, kStormCompress, kStormBzip2},
        {"imploded.txt", text, kStormImplode, 0},
        {"imploded encrypted.txt", text, kStormImplode | kStormEncrypted, 0},
        {"encrypted plain.bin", text, kStormEncrypted, 0},
        {"units\\encrypted.txt", text, kStormCompress | kStormEncrypted, kStormZlib},
        {"units\\key adjusted.txt", text, kStormCompress | kStormEncrypted | kStormFixKey,
         kStormPkware},
        {"single unit.txt", text, kStormCompress | kStormSingleUnit, kStormZlib},
        {"single unit adjusted.txt", text,
         kStormCompress | kStormSingleUnit | kStormEncrypted | kStormFixKey, kStormZlib},
        {"sector checksums.txt", text, kStormCompress | kStormSectorCrc, kStormZlib},
        {"sector checksums adjusted.txt", text,
         kStormCompress | kStormSectorCrc | kStormEncrypted | kStormFixKey, kStormZlib},
        {"noise.bin", MakeBytes(2 * 4096 + 7, 2, false), kStormCompress, kStormZlib},
        {"empty.txt", "", kStormCompress, kStormZlib},
        {"one sector.txt", MakeBytes(4096, 3), kStormCompress, kStormZlib},
        {"stereo.wav", MakeWav(2, 20000), kStormCompress, 0, true, 1},
        {"mono.wav", MakeWav(1, 30000, 7), kStormCompress | kStormEncrypted, 0, true, 2},
    };
}

// One shape of archive to run a suite against. The label becomes part of the test's name, so it
// must be unique within its suite and hold only letters, digits and underscores.
struct ArchiveVariant {
    const char* label;
    StormOptions options;
    std::uint32_t rebuiltHashSize = 0; // StormLib's table rebuilt at this size when set
};

// StormLib's archive, its hash table rebuilt at the variant's size.
std::string CreateVariant(const fs::path& archive, const std::vector<StormFile>& files,
                          const ArchiveVariant& variant) {
    // The result is an empty string on success and otherwise the reason for the failure, which is
    // why callers compare it with "". A failed creation returns here, before the rebuild could
    // touch an archive that wasn't made properly.
    std::string made = testing_support::StormCreate(archive, files, variant.options);
    if (!made.empty() || variant.rebuiltHashSize == 0) {
        return made;
    }
    // An MPQ hash table holds hashes of names and not the names, and where an entry's search
    // starts depends on the table's size. The entries can therefore only be placed in a table of
    // another size by someone who knows each name, including the list and the attributes, which
    // are files of the archive too.
    std::vector<std::string> names{"(listfile)", "(attributes)"};
    for (const StormFile& file : files) {
        names.push_back(file.name);
    }
    return mpq_testing::RebuildHashTable(archive, variant.rebuiltHashSize, names);
}

// Both tests below run once for each variant in the instantiation that follows them, each time on
// a fresh archive in its own folder.
class StormWritesWeRead : public ::testing::TestWithParam<ArchiveVariant> {};

TEST_P(StormWritesWeRead, EveryFileReadsByteIdentical) {
    TempFolder folder;
    const fs::path archive = folder / "storm.mpq";
    const std::vector<StormFile> files = EveryStorage();
    ASSERT_EQ(CreateVariant(archive, files, GetParam()), "");

    StormReader storm(archive);
    ASSERT_TRUE(storm.isOpen()) << storm.error();
    // This object serves the error messages and the check of all entries at the end; the contents
    // compared in the loop come from the separate reader made below.
    auto opened = mpq::MpqArchive::Open(archive);
    ASSERT_TRUE(opened.ok()) << "our reader can't open it: " << opened.error().message;
    const auto ours = OurReader(archive);
    for (const StormFile& file : files) {
        SCOPED_TRACE("file \"" + file.name + "\"");
        // StormLib's own read is the reference: the audio codec is lossy.
        const auto expected = storm.read(file.name);
        ASSERT_TRUE(expected) << storm.error();
        // For everything but audio, StormLib's read must first equal the input. A fault in making
        // the archive then shows up here and isn't blamed on our reader further down.
        if (!file.wave) {
            ASSERT_TRUE(SameBytes("StormLib's own read", file.data, *expected));
        }
        // Only the flags asked for have to be present, and further ones may be set. Empty files
        // are left out, so nothing is demanded of how a file without data is flagged.
        if (!file.data.empty()) {
            ASSERT_EQ(storm.blockFlags(file.name) & file.flags, file.flags)
                << "StormLib didn't store it as asked";
        }
        const auto got = ours(file.name);
        ASSERT_TRUE(got) << "our reader can't read it: "
                         << opened->ReadFile(file.name).error().message;
        // The comparison is with StormLib's read and not with the input, so for the lossy audio
        // both decoders have to produce the same bytes.
        EXPECT_TRUE(SameBytes("our read", *expected, *got));
    }
    // The message calls front(), which is valid only on a list that isn't empty. That holds
    // because the streamed part of an EXPECT is evaluated only when the expectation fails, here
    // when there is at least one entry.
    EXPECT_TRUE(opened->CheckEntries().empty())
        << opened->CheckEntries().size() << " entries reported unreadable, first at hash index "
        << opened->CheckEntries().front().hashIndex << ": "
        << opened->CheckEntries().front().problem;
}

TEST_P(StormWritesWeRead, TheLibraryCallsFindEveryName) {
    TempFolder folder;
    const fs::path archive = folder / "storm.mpq";
    const std::vector<StormFile> files = EveryStorage();
    ASSERT_EQ(CreateVariant(archive, files, GetParam()), "");
    // The lookups below pass a name and no archive handle, so the archive has to stay open until
    // the last of them is done. The checks after the open are EXPECTs, which let the test run on
    // to the close at its end.
    const sfmpq::MpqHandle handle =
        sfmpq::MpqOpenArchiveForUpdate(archive.c_str(), sfmpq::kOpenExisting, 0);
    ASSERT_NE(handle, 0u);
    for (const StormFile& file : files) {
        sfmpq::MpqHandle found = 0;
        EXPECT_NE(sfmpq::SFileOpenFile(file.name.c_str(), &found), 0) << file.name;
        sfmpq::SFileCloseFile(found);
    }
    sfmpq::MpqHandle missing = 0;
    // The counterpart of the loop: without it, a lookup that reported success for any name would
    // pass.
    EXPECT_EQ(sfmpq::SFileOpenFile("not in it.txt", &missing), 0);
    sfmpq::SFileCloseFile(missing);
    sfmpq::MpqCloseUpdatedArchive(handle, 0);
}

// The first two options say whether the archive has a list and attributes, and the first four
// variants run through all their combinations. The last two change the sector size.
INSTANTIATE_TEST_SUITE_P(
    Variants, StormWritesWeRead,
    ::testing::Values(ArchiveVariant{"ListAndAttributes", {true, true, 64, 4096}},
                      ArchiveVariant{"ListOnly", {true, false, 64, 4096}},
                      ArchiveVariant{"AttributesOnly", {false, true, 64, 4096}},
                      ArchiveVariant{"Bare", {false, false, 64, 4096}},
                      // StormLib writes no 512-byte sectors it can open again, and only
                      // hash tables whose size is a power of two: 96 entries are made here.
                      ArchiveVariant{"SmallSectorsOddHashSize", {true, true, 64, 1024}, 96},
                      ArchiveVariant{"LargeSectors", {true, true, 32, 65536}}),
    [](const auto& param) { return std::string(param.param.label); });

// --- Our changes, read back by StormLib ---

enum class Change { AddFromDisk, AddFromBuffer, Rename, Delete };

// One row of the change table. What is read depends on the kind of change: a delete uses only the
// name, a rename also the target, and an add the data, flags and type. The defaults let rows of
// the first two kinds stop early. The flags and type are our library's kAdd and kCompress values,
// not the kStorm ones used to make the base archive.
struct ChangeCase {
    const char* label;
    Change change;
    std::string name;
    std::string target = ""; // the new name of a rename
    std::string data = "";   // what an add stores
    std::uint32_t flags = 0;
    std::uint32_t type = 0;
    bool lossy = false; // audio: same length and an intact header
};

// The archive each change starts from. Renames, deletes and replacements in the table below refer
// to these names, so a file renamed here must be renamed there too. The files a case doesn't touch
// are compared as well, which shows that a change leaves its neighbours intact.
std::vector<StormFile> BaseFiles() {
    return {
        {"plain.txt", MakeBytes(9000, 21), 0, 0},
        {"zlib.txt", MakeBytes(20000, 22), kStormCompress, kStormZlib},
        {"encrypted.bin", MakeBytes(12000, 23), kStormCompress | kStormEncrypted, kStormZlib},
        {"adjusted.bin", MakeBytes(12000, 24), kStormCompress | kStormEncrypted | kStormFixKey,
         kStormPkware},
        {"single.bin", MakeBytes(7000, 25),
         kStormCompress | kStormSingleUnit | kStormEncrypted | kStormFixKey, kStormZlib},
        {"checksummed.bin", MakeBytes(10000, 26),
         kStormCompress | kStormSectorCrc | kStormEncrypted | kStormFixKey, kStormZlib},
        {"war3map.wtg", MakeBytes(5000, 27), kStormCompress, kStormZlib},
    };
}

// The adds with kAddReplace name a file that is in the base archive, and the other adds use new
// names. Together with the renames and deletes this makes 21 rows, each run on every base variant.
// The renames cover keys that depend on the name alone, and adjusted keys in sectors, in a single
// unit and with checksums.
std::vector<ChangeCase> ChangeCases() {
    using sfmpq::kAddAdjustKey, sfmpq::kAddCompress, sfmpq::kAddEncrypt, sfmpq::kAddImplode,
        sfmpq::kAddReplace;
    return {
        {"AddUncompressed", Change::AddFromDisk, "new\\plain.dat", "", MakeBytes(20000, 31), 0, 0},
        {"AddZlib", Change::AddFromDisk, "new\\zlib.txt", "", MakeBytes(50000, 32), kAddCompress,
         sfmpq::kCompressZlib},
        {"AddPkware", Change::AddFromDisk, "new\\pkware.txt", "", MakeBytes(50000, 33),
         kAddCompress, sfmpq::kCompressPkware},
        {"AddIncompressible", Change::AddFromDisk, "noise.bin", "", MakeBytes(30000, 34, false),
         kAddCompress, sfmpq::kCompressZlib},
        {"AddImploded", Change::AddFromDisk, "imploded.txt", "", MakeBytes(30000, 35), kAddImplode,
         0},
        {"AddEncrypted", Change::AddFromDisk, "secret.txt", "", MakeBytes(30000, 36),
         kAddCompress | kAddEncrypt, sfmpq::kCompressPkware},
        {"AddEncryptedAdjusted", Change::AddFromDisk, "war3map.j", "", MakeBytes(30000, 37),
         kAddCompress | kAddEncrypt | kAddAdjustKey, sfmpq::kCompressZlib},
        {"AddEmpty", Change::AddFromDisk, "empty.txt", "", "", kAddCompress, sfmpq::kCompressZlib},
        {"AddWavStereo", Change::AddFromDisk, "sound\\stereo.wav", "", MakeWav(2, 40000),
         kAddCompress, sfmpq::kCompressAdpcmStereo, true},
        {"AddWavMono", Change::AddFromDisk, "sound\\mono.wav", "", MakeWav(1, 40000, 3),
         kAddCompress, sfmpq::kCompressAdpcmMono, true},
        {"AddFromBuffer", Change::AddFromBuffer, "buffer.txt", "", MakeBytes(10000, 38),
         kAddCompress, sfmpq::kCompressZlib},
        {"Replace", Change::AddFromDisk, "zlib.txt", "", MakeBytes(15000, 39),
         kAddReplace | kAddCompress, sfmpq::kCompressZlib},
        {"ReplaceEmptyingIt", Change::AddFromBuffer, "war3map.wtg", "", "", kAddReplace, 0},
        {"RenamePlain", Change::Rename, "plain.txt", "renamed\\plain.txt"},
        {"RenameEncrypted", Change::Rename, "encrypted.bin", "PROT_LIST_abc"},
        {"RenameKeyAdjusted", Change::Rename, "adjusted.bin", "moved\\adjusted.bin"},
        {"RenameSingleUnitAdjusted", Change::Rename, "single.bin", "single2.bin"},
        {"RenameChecksummedAdjusted", Change::Rename, "checksummed.bin", "checksummed2.bin"},
        {"RenameSpellingOnly", Change::Rename, "plain.txt", "PLAIN.TXT"},
        {"Delete", Change::Delete, "zlib.txt"},
        {"DeleteKeyAdjusted", Change::Delete, "adjusted.bin"},
    };
}

// Makes the row's change through the library's calls and hands back their result, where zero means
// refused.
std::int32_t Apply(const ChangeCase& change, sfmpq::MpqHandle handle, const fs::path& folder) {
    switch (change.change) {
    case Change::AddFromDisk: {
        // The source lies beside the archive in the test's temporary folder. It has to be written
        // in full before the call that is given its path.
        const fs::path disk = folder / "source.dat";
        testing_support::WriteWholeFile(disk, change.data);
        return sfmpq::MpqAddFileToArchiveEx(handle, disk.c_str(), change.name.c_str(), change.flags,
                                            change.type, 0);
    }
    case Change::AddFromBuffer:
        // For the row that empties a file the size is 0, while the pointer is still valid, since
        // data() of an empty std::string is never null.
        return sfmpq::MpqAddFileFromBufferEx(handle, change.data.data(),
                                             static_cast<std::uint32_t>(change.data.size()),
                                             change.name.c_str(), change.flags, change.type, 0);
    case Change::Rename:
        return sfmpq::MpqRenameFile(handle, change.name.c_str(), change.target.c_str());
    case Change::Delete:
        return sfmpq::MpqDeleteFile(handle, change.name.c_str());
    }
    // No listed kind of change gets here. Returning zero makes a kind added to the enum without a
    // case count as refused, so its test fails instead of passing without a change.
    return 0;
}

// Repeats the change on a plain map of names to contents, which is what the archive is later
// compared with. It has to mirror Apply: a new kind of change needs a case in both.
void ApplyToModel(const ChangeCase& change, FileMap& model) {
    switch (change.change) {
    case Change::AddFromDisk:
    case Change::AddFromBuffer:
        model[change.name] = change.data;
        break;
    case Change::Rename: {
        // The data is taken out before the old name is erased, and the new name goes in last. For
        // the rename of "plain.txt" to "PLAIN.TXT" this leaves one entry, under the new spelling.
        // at() throws if a row renames a file that the base archive lacks.
        std::string data = model.at(change.name);
        model.erase(change.name);
        model[change.target] = std::move(data);
        break;
    }
    case Change::Delete:
        model.erase(change.name);
        break;
    }
}

// Each test is a pair of a base archive and one change: 4 variants times 21 rows give 84 tests.
// Every pair starts from a new archive, so no change builds on another.
class WeChangeStormReads : public ::testing::TestWithParam<std::tuple<ArchiveVariant, ChangeCase>> {
};

TEST_P(WeChangeStormReads, EveryFileOldAndNewReadsBack) {
    // Named apart, not bound: clang before 16 lets no lambda capture a structured binding.
    const ArchiveVariant& base = std::get<0>(GetParam());
    const ChangeCase& change = std::get<1>(GetParam());
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    ASSERT_EQ(CreateVariant(archive, BaseFiles(), base), "");
    FileMap model;
    for (const StormFile& file : BaseFiles()) {
        model[file.name] = file.data;
    }

    // A refused change ends the test here, before the model is altered. StormLib opens the archive
    // only after the change has returned, so it reads what is on disk.
    ASSERT_NE(
        ChangeArchive(
            archive, [&](sfmpq::MpqHandle handle) { return Apply(change, handle, folder.path()); }),
        0)
        << "the change was refused";
    ApplyToModel(change, model);

    StormReader storm(archive);
    ASSERT_TRUE(storm.isOpen()) << "StormLib can't open the changed archive: " << storm.error();
    // The names come from the model because the variant without a list has none to offer. A file
    // that can't be read is reported by name, and the test carries on to show what else is wrong.
    std::vector<std::string> names;
    for (const auto& [name, data] : model) {
        names.push_back(name);
    }
    std::vector<std::string> unreadable;
    FileMap read = storm.readAll(names, &unreadable);
    for (const std::string& name : unreadable) {
        ADD_FAILURE() << "StormLib can't read \"" << name << "\"";
    }
    // The model holds only the files put in, so the archive's own two are taken out before the
    // comparison; whether they exist is checked separately below.
    read.erase("(listfile)");
    read.erase("(attributes)");
    if (change.lossy) {
        ASSERT_TRUE(read.count(change.name));
        const std::string decoded = read[change.name];
        EXPECT_EQ(decoded.size(), change.data.size()) << "lossy WAV changed length";
        // The first 44 bytes are the usual RIFF header of a PCM WAV file. They have to survive
        // exactly, while the samples after them may differ.
        EXPECT_TRUE(SameBytes("WAV header", change.data.substr(0, 44), decoded.substr(0, 44)));
        const auto oursDecoded = OurReader(archive)(change.name);
        ASSERT_TRUE(oursDecoded) << "our reader can't read the WAV it wrote";
        EXPECT_TRUE(SameBytes("our decoding of the WAV", decoded, *oursDecoded));
        // The audio has been judged by its length, its header and our own decoding. Putting the
        // original in its place keeps the comparison of all files below from failing on the
        // samples the codec changed.
        read[change.name] = change.data;
    }
    EXPECT_TRUE(testing_support::SameFiles(model, read));

    // The list names exactly the live files (it keeps the spelling last given).
    std::set<std::string> expectedNames;
    for (const auto& [name, data] : model) {
        expectedNames.insert(name);
    }
    if (base.options.attributes) {
        expectedNames.insert("(attributes)");
    }
    // Presence is compared in both directions: a change must neither drop a list or attributes the
    // archive had nor add one it lacked.
    EXPECT_EQ(storm.has("(listfile)"), base.options.listFile) << "(listfile) came or went";
    EXPECT_EQ(storm.has("(attributes)"), base.options.attributes) << "(attributes) came or went";
    if (base.options.listFile) {
        expectedNames.insert("(listfile)");
        const std::vector<std::string> listed = storm.names();
        // As sets, the order of the list doesn't matter, but spelling does: after the rename to
        // "PLAIN.TXT" a list that still says "plain.txt" fails.
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expectedNames);
    }

    if (change.change == Change::AddFromDisk || change.change == Change::AddFromBuffer) {
        // The mask drops kAddReplace, which tells the call what to do and isn't stored with the
        // file: kAddReplace | kAddCompress leaves kAddCompress to look for. The comparison relies
        // on the remaining kAdd flags having the same bits as the flags in the block table.
        const std::uint32_t asked = change.flags & (sfmpq::kAddCompress | sfmpq::kAddImplode |
                                                    sfmpq::kAddEncrypt | sfmpq::kAddAdjustKey);
        if (!change.data.empty()) {
            EXPECT_EQ(storm.blockFlags(change.name) & asked, asked)
                << "block flags of the new file lack some asked for";
        }
    }
    if (base.options.attributes) {
        // This covers the untouched files and, where there is one, the list itself, whose contents
        // change whenever a name comes or goes.
        for (const std::string& name : expectedNames) {
            // The attributes file has no entry of its own; a lossy file's checksums are
            // those of what was put in, which the decoded audio can't match.
            if (name == "(attributes)" || (change.lossy && name == change.name)) {
                continue;
            }
            EXPECT_TRUE(testing_support::AttributesInStep(storm, name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WeChangeStormReads,
    ::testing::Combine(::testing::Values(ArchiveVariant{"ListAndAttributes",
                                                        {true, true, 64, 4096}},
                                         ArchiveVariant{"NoList", {false, true, 32, 4096}},
                                         ArchiveVariant{"NoAttributes", {true, false, 16, 4096}},
                                         ArchiveVariant{"HashSize96", {true, true, 64, 4096}, 96}),
                       ::testing::ValuesIn(ChangeCases())),
    [](const auto& param) {
        // Gives names such as "NoList_RenamePlain", so a failing pair can be picked out with a
        // test filter.
        return std::string(std::get<0>(param.param).label) + "_" + std::get<1>(param.param).label;
    });

} // namespace
