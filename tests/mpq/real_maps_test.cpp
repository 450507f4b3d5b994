// Real maps written by other people's tools: every one opens, every file with a known name reads
// as StormLib reads it, and a rename there and back leaves every file as it was.
#include "mpq/MpqTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using mpq_testing::ChangeArchive;
using mpq_testing::ListLines;
using mpq_testing::OurReader;
using testing_support::FileMap;
using testing_support::SameBytes;
using testing_support::StormReader;
using testing_support::TempFolder;

// The names maps hold, for archives whose list doesn't name them all.
const std::vector<std::string>& KnownMapNames() {
    // Built once, on the first call, and handed out by reference after that. A name that an
    // archive lacks does no harm here, since NamesIn asks StormLib about each one before using it.
    static const std::vector<std::string> names = {
        "(listfile)",         "(attributes)",     "(signature)",        "war3map.j",
        "scripts\\war3map.j", "war3map.lua",      "war3map.w3i",        "war3map.w3e",
        "war3map.wtg",        "war3map.wct",      "war3map.wts",        "war3map.shd",
        "war3map.mmp",        "war3map.wpm",      "war3map.doo",        "war3mapUnits.doo",
        "war3map.w3r",        "war3map.w3c",      "war3map.w3s",        "war3map.w3u",
        "war3map.w3t",        "war3map.w3a",      "war3map.w3b",        "war3map.w3d",
        "war3map.w3q",        "war3map.w3h",      "war3map.imp",        "war3mapMap.blp",
        "war3mapMap.b00",     "war3mapMap.tga",   "war3mapPreview.tga", "war3mapMisc.txt",
        "war3mapSkin.txt",    "war3mapExtra.txt", "war3mapPath.tga",    "staredit\\scenario.chk",
    };
    return names;
}

// Names that StormLib or the archive's own list know, plus the known map names it holds.
std::vector<std::string> NamesIn(const fs::path& archive) {
    // The set drops names that both sources supply and returns the rest in byte order. The rename
    // test relies on that order for a repeatable choice of file.
    StormReader storm(archive);
    std::set<std::string> names;
    for (const std::string& name : storm.names()) {
        names.insert(name);
    }
    // These names are guesses, so has() filters them. Names from storm.names() go in without that
    // question, so one StormLib can't read still reaches the comparison and is reported there.
    for (const std::string& name : KnownMapNames()) {
        if (storm.has(name)) {
            names.insert(name);
        }
    }
    return {names.begin(), names.end()};
}

// Mismatches in single files are non-fatal, so one run reports them for all the archives it gets
// through. The two totals sit outside the loop because they cover the whole run.
TEST(RealMaps, EveryKnownFileReadsAsStormLibReadsIt) {
    SKIP_WITHOUT_FIXTURES();
    std::size_t compared = 0;
    std::vector<std::string> stormRawSectors;
    for (const fs::path& archive : testing_support::FixtureArchives()) {
        const std::string map = archive.filename().string();
        SCOPED_TRACE(map);
        auto opened = mpq::MpqArchive::Open(archive);
        // Fatal, because opened is dereferenced below. It ends the whole test: later archives go
        // unchecked and the figures aren't printed.
        ASSERT_TRUE(opened.ok()) << "our reader can't open " << map << ": "
                                 << opened.error().message;
        // Problems are reported by hash and block index, not by name, so this can also point at
        // entries that the comparison by name below doesn't reach.
        for (const auto& problem : opened->CheckEntries()) {
            ADD_FAILURE() << map << ": hash entry " << problem.hashIndex << " (block "
                          << problem.blockIndex << ") reported unreadable: " << problem.problem;
        }
        const auto ours = OurReader(archive);
        const auto comparisons = testing_support::CompareWithStorm(archive, ours, NamesIn(archive));
        // Without this, an archive that gave no names would pass with nothing compared.
        EXPECT_FALSE(comparisons.empty()) << "no file with a known name";
        for (const auto& comparison : comparisons) {
            const std::string where = map + ": \"" + comparison.name + "\"";
            // StormLib's side is tested first, then ours, because the later branches dereference
            // both.
            if (!comparison.storm) {
                ADD_FAILURE() << where << ": StormLib can't read it (fixture problem?)";
                continue;
            }
            // Counts what StormLib could read, whatever our reader made of it. Of 10 files with
            // one unreadable to StormLib and another unreadable to us, 9 are counted.
            ++compared;
            if (!comparison.ours) {
                // The comparison holds no reason for the failure, so the file is read again
                // through opened to get the error text.
                ADD_FAILURE() << where << ": StormLib reads it, our reader can't: "
                              << opened->ReadFile(comparison.name).error().message;
            } else if (comparison.same()) {
                continue;
            } else if (testing_support::IsStormRawSectorFault(
                           archive, comparison.name, *comparison.storm, *comparison.ours)) {
                // StormLib hands back a compressed sector larger than its data raw; we
                // decompress it. The rest of the file must still agree (checked inside).
                stormRawSectors.push_back(where);
            } else {
                EXPECT_TRUE(SameBytes(where, *comparison.storm, *comparison.ours));
            }
        }
    }
    // Tolerated raw sectors don't fail the test, so this output is the one place they show up.
    std::cout << "[ figures  ] " << compared << " files compared with StormLib; "
              << stormRawSectors.size() << " where StormLib returned a raw oversized sector\n";
    for (const std::string& where : stormRawSectors) {
        std::cout << "             StormLib raw-sector fault: " << where << "\n";
    }
}

TEST(RealMaps, RenameThereAndBackLeavesEveryFileIntact) {
    SKIP_WITHOUT_FIXTURES();
    for (const fs::path& fixture : testing_support::FixtureArchives()) {
        const std::string map = fixture.filename().string();
        SCOPED_TRACE(map);
        // Declared before the readers in each round, so it is destroyed after them. The fixture
        // itself is only read; the renames work on the copy.
        TempFolder folder;
        const fs::path archive = folder / ("copy" + fixture.extension().string());
        fs::copy_file(fixture, archive);

        // Taken once, before any change, and used for the reads on both sides, so a file lost by
        // the renames can't drop out of the comparison unnoticed.
        const std::vector<std::string> names = NamesIn(archive);
        std::string renamed;
        // Names starting with "(" are passed over, since the checks below need the list and
        // attributes under their own names. From "(attributes)", "(listfile)", "war3map.doo" and
        // "war3map.j" the choice is "war3map.doo".
        for (const std::string& name : names) {
            if (name.front() != '(') {
                renamed = name;
                break;
            }
        }
        ASSERT_FALSE(renamed.empty()) << "no ordinary file to rename";
        const FileMap oursBefore = mpq_testing::OurReadAll(archive, names);
        FileMap stormBefore;
        std::map<std::string, std::uint32_t> verifiedBefore;
        {
            // The inner scope destroys this reader before ChangeArchive writes to the same file.
            StormReader storm(archive);
            stormBefore = storm.readAll(names);
            for (const std::string& name : names) {
                verifiedBefore[name] = storm.verify(name);
            }
        }

        // An MPQ finds a file by hashes of its name, and an encrypted file's key also comes from
        // the name, so a rename can touch more than the list. Zero means refusal, and it is fatal
        // because the way back needs the temporary name to exist.
        ASSERT_NE(ChangeArchive(archive,
                                [&](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqRenameFile(handle, renamed.c_str(),
                                                                "fenwright round trip.tmp");
                                }),
                  0)
            << "rename of \"" << renamed << "\" refused";
        ASSERT_NE(ChangeArchive(archive,
                                [&](sfmpq::MpqHandle handle) {
                                    return sfmpq::MpqRenameFile(handle, "fenwright round trip.tmp",
                                                                renamed.c_str());
                                }),
                  0)
            << "rename back to \"" << renamed << "\" refused";

        // The list and the attributes are rewritten: the list must name the same files, the
        // attributes must verify as before. Every other file is byte for byte the same.
        FileMap oursAfter = mpq_testing::OurReadAll(archive, names);
        StormReader storm(archive);
        ASSERT_TRUE(storm.isOpen()) << storm.error();
        FileMap stormAfter = storm.readAll(names);
        // Looping over pointers avoids copying the maps. Both readers' results are held against
        // our list from before; equal counts come first, so at() can't throw on either side.
        for (FileMap* files : {&oursAfter, &stormAfter}) {
            ASSERT_EQ(files->count("(listfile)"), oursBefore.count("(listfile)"));
            if (files->count("(listfile)")) {
                EXPECT_EQ(ListLines(files->at("(listfile)")),
                          ListLines(oursBefore.at("(listfile)")))
                    << "the list names other files after the round trip";
            }
        }
        FileMap oursExpected = oursBefore, stormExpected = stormBefore;
        // Erased from all four maps, since a name left on one side alone would count as a
        // difference. Erasing an absent name does nothing.
        for (FileMap* files : {&oursAfter, &stormAfter, &oursExpected, &stormExpected}) {
            files->erase("(listfile)");
            files->erase("(attributes)");
        }
        EXPECT_TRUE(testing_support::SameFiles(oursExpected, oursAfter)) << "our reader";
        EXPECT_TRUE(testing_support::SameFiles(stormExpected, stormAfter)) << "StormLib";
        for (const std::string& name : names) {
            if (name == "(listfile)") {
                // The list's bytes may change, so its earlier result is no yardstick; it just has
                // to show no failure bits.
                EXPECT_EQ(storm.verify(name) & testing_support::kStormVerifyFailed, 0u)
                    << "the rewritten list fails SFileVerifyFile";
            } else if (name != "(attributes)") {
                // What verified before verifies still. A map whose tables StormLib finds
                // malformed (spazzledMap's block count) may have its attributes ignored before
                // and read after the rewrite: checksums found then must match.
                const std::uint32_t now = storm.verify(name);
                // Bits set before must still be set, and new ones are allowed. With 0101 before,
                // 0111 now passes, while 0011 leaves 0001 and fails.
                EXPECT_EQ(now & verifiedBefore[name], verifiedBefore[name])
                    << "\"" << name << "\": SFileVerifyFile lost a check that passed before";
                // The check above lets new bits through, failures included, so the failure bits
                // must match exactly. A map that failed a check from the start may go on failing
                // it, but no new failure may appear.
                EXPECT_EQ(now & testing_support::kStormVerifyFailed,
                          verifiedBefore[name] & testing_support::kStormVerifyFailed)
                    << "\"" << name << "\": SFileVerifyFile's failures changed";
            }
        }
    }
}

} // namespace
