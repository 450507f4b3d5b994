// The reading commands (list, cat, extract, verify, info) and unprotect, against StormLib's reads
// of real maps, on hostile maps, and on small maps that StormLib writes to show one fault each.
#include "FenwrightVersion.h"
#include "cli/CliRun.h"
#include "common/AddressSpaceLimit.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/read/SectorReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace cli_testing;

namespace {

// Archive names separate their parts with a backslash, while extract writes real folders, so
// "Units\ok.txt" has to be looked for on disk as "Units/ok.txt". The argument is taken by value
// and changed in place, so the caller's name stays as it was.
std::string Slashed(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Every file below a folder, by its path from there.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    // The iterator does not descend into symbolic links to folders by default, and is_directory()
    // is true for such a link, so neither the link nor what lies behind it enters the set. Empty
    // folders leave no trace either: the callers compare files only.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) {
            files.insert(fs::relative(entry.path(), folder).string());
        }
    }
    return files;
}

// The names StormLib's verify fails, among `names`.
std::set<std::string> StormVerifyFailures(const fs::path& map,
                                          const std::vector<std::string>& names) {
    StormReader reader(map);
    std::set<std::string> failed;
    for (const auto& name : names) {
        // verify returns a set of bits, and a file counts as failed when one or more of those in
        // kStormVerifyFailed is set. Results outside that mask don't count as failures here.
        if (reader.verify(name) & kStormVerifyFailed) {
            failed.insert(name);
        }
    }
    return failed;
}

// The names that our verify printed a problem line for.
std::set<std::string> OurVerifyFailures(const CliRun& run) {
    std::set<std::string> failed;
    // A problem line reads "name: problem", and the text before the first ": " is taken as the
    // name. The closing summary holds " verified: " and is skipped. One file may have several
    // lines, such as a CRC32 and an MD5 mismatch, and the set folds them into one name, which
    // makes it comparable with StormVerifyFailures.
    for (const auto& line : Lines(run.out)) {
        if (line.find(" verified: ") == std::string::npos) {
            failed.insert(line.substr(0, line.find(": ")));
        }
    }
    return failed;
}

TEST(MapCommandsTest, RealMapsReadAsStormLibReadsThem) {
    SKIP_WITHOUT_FIXTURES();
    // Gathered over all the maps as "map: name", because the entries are needed twice: to correct
    // the verify comparison of their own map, and for the report at the end.
    std::set<std::string> rawSectorFaults;
    for (const fs::path& map : FixtureArchives()) {
        SCOPED_TRACE(map.filename().string());
        const std::vector<std::string> stormNames = StormReader(map).names();
        const CliRun list = RunCli({"list", map.string()});
        EXPECT_EQ(list.status, 0) << list.err;
        std::vector<std::string> listed = Lines(list.out);
        // Both sides are compared as sorted vectors and not as sets, so that a name listed twice
        // makes the test fail.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, stormNames); // each once, spelled as the list spells it

        TempFolder out;
        const CliRun extract = RunCli({"extract", map.string(), "--all", "-C", out.path()});
        EXPECT_EQ(extract.status, 0) << extract.err;
        std::set<std::string> expected;
        for (const auto& name : stormNames) {
            expected.insert(Slashed(name));
        }
        // Equality works in both directions: a name that was not extracted and a stray file in the
        // folder both show up.
        EXPECT_EQ(FilesBelow(out.path()), expected);

        StormReader storm(map);
        for (const auto& name : stormNames) {
            const CliRun cat = RunCli({"cat", map.string(), name});
            // A failed ASSERT returns from the whole test, so the maps after this one are then not
            // compared at all. An EXPECT lets the loop go on.
            ASSERT_EQ(cat.status, 0) << name << ": " << cat.err;
            EXPECT_TRUE(
                SameBytes(name + " extracted", cat.out, ReadWholeFile(out.path() / Slashed(name))));
            const auto stormBytes = storm.read(name);
            ASSERT_TRUE(stormBytes) << name << ": " << storm.error();
            // A difference is excused only when IsStormRawSectorFault confirms its cause. Every
            // other difference falls through to SameBytes below and fails the test there.
            if (*stormBytes != cat.out && IsStormRawSectorFault(map, name, *stormBytes, cat.out)) {
                rawSectorFaults.insert(map.filename().string() + ": " + name);
                continue;
            }
            EXPECT_TRUE(SameBytes(name, *stormBytes, cat.out));
        }

        // Where StormLib's raw-sector fault gave it other bytes, its checksums fail for them.
        const CliRun verify = RunCli({"verify", map.string()});
        std::set<std::string> stormFailures = StormVerifyFailures(map, stormNames);
        for (const auto& fault : rawSectorFaults) {
            // rfind with position 0 asks whether the entry starts with this map's prefix, which is
            // needed since the set also holds entries of earlier maps. The + 2 steps over ": ", so
            // that the bare name is left to erase.
            if (fault.rfind(map.filename().string() + ": ", 0) == 0) {
                stormFailures.erase(fault.substr(map.filename().string().size() + 2));
            }
        }
        EXPECT_EQ(OurVerifyFailures(verify), stormFailures) << verify.out;
        // The status follows from the corrected set, not from StormLib's raw answer: a map whose
        // only failures were excused above must leave verify with 0.
        EXPECT_EQ(verify.status, stormFailures.empty() ? 0 : 1);
    }
    // Printed so that the excused differences stay visible in a run that passes.
    for (const auto& fault : rawSectorFaults) {
        std::printf("StormLib's raw-sector fault: %s\n", fault.c_str());
    }
}

// Protect then unprotect gives every file back under its name, the list as it was.
TEST(MapCommandsTest, RealMapsComeBackWhole) {
    SKIP_WITHOUT_FIXTURES();
    int roundTrips = 0;
    for (const fs::path& fixture : FixtureArchives()) {
        SCOPED_TRACE(fixture.filename().string());
        TempFolder folder;
        const fs::path map = folder / fixture.filename();
        // protect and unprotect write to the map they are given, so they work on a copy and the
        // fixture stays unchanged for other tests.
        CopyFixture(fixture, map);
        FileMap original = StormReader(map).readAll();
        // Some real maps may fail verify before they are touched. The status is kept as a
        // baseline, so that the round trip is asked to preserve the result and not to improve it.
        const int verified = RunCli({"verify", map.string()}).status;
        const CliRun protect = RunCli({"protect", map.string(), "--no-backup"}, "password\n");
        if (protect.out != "File Protected Sucessfully\n") {
            continue; // maps without a list or trigger file, or protected already
        }
        const CliRun run = RunCli({"unprotect", map.string()}, "password\n");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // A new reader opens the map after unprotect has finished. The contents come from StormLib
        // on both occasions, so an error shared by our own reading and writing code can't hide
        // itself.
        FileMap restored = StormReader(map).readAll();
        // The attributes describe the archive's other entries, so writing the map again may change
        // their bytes while each file's contents stay the same. They are left out of both sides,
        // and the verify status below still covers them.
        original.erase("(attributes)");
        restored.erase("(attributes)");
        EXPECT_TRUE(SameFiles(original, restored));
        EXPECT_EQ(RunCli({"verify", map.string()}).status, verified);
        ++roundTrips;
    }
    // Maps that protect does not accept are skipped without a failure. This count keeps the test
    // from passing when nearly all were skipped: at least 11 must make the full trip.
    EXPECT_GT(roundTrips, 10);
}

// Never a hang nor more than 64 MB: a clear failure (status 1 with a reason) or output.
TEST(MapCommandsTest, HostileMapsGiveAnAnswerWithinBounds) {
    SKIP_WITHOUT_HOSTILE();
    const fs::path hostile = HostileFolder();
    for (const auto& entry : fs::directory_iterator(hostile)) {
        const fs::path map = entry.path();
        if (map.extension() != ".w3x") {
            continue;
        }
        TempFolder out;
        std::vector<std::vector<std::string>> commands = {
            {"list", map.string(), "--long"},
            {"info", map.string()},
            {"verify", map.string()},
            {"cat", map.string(), "(listfile)"},
            {"extract", map.string(), "--all", "-C", out.path()},
        };
        if (fs::exists(map.string() + ".names")) {
            commands.push_back({"verify", map.string(), "--names", map.string() + ".names"});
        }
        for (const auto& command : commands) {
            const std::string what = map.filename().string() + " " + command[0];
            const CliRun run = RunCli(command, "", 20);
            EXPECT_FALSE(run.timedOut) << what;
            EXPECT_TRUE(run.status == 0 || run.status == 1) << what << ": " << run.status;
            // verify's problems are its output; the others' go to standard error.
            if (run.status == 1 && command[0] == "verify") {
                EXPECT_NE(run.out.find(" verified: "), std::string::npos) << what;
                EXPECT_EQ(run.out.find("every one read"), std::string::npos) << what;
            } else if (run.status == 1) {
                EXPECT_NE(run.err.find("fenwright-cli: "), std::string::npos) << what;
            }
            if (testing_support::kPeakMemoryIsMeaningful) {
                EXPECT_LT(run.peakKilobytes, 64 * 1024) << what;
            }
        }
    }
}

// Each test gets a new instance and with it a folder of its own. The order of the members matters:
// map is built from folder, so folder has to be declared first. At the start map is only a path,
// and a test creates the archive there with StormCreate.
class SmallMapTest : public ::testing::Test {
  protected:
    TempFolder folder;
    fs::path map = folder / "map.w3x";
};

TEST_F(SmallMapTest, ExtractKeepsEveryFileInsideTheFolder) {
    // StormCreate returns the error as text, so an empty string means that the archive was
    // written. Of the seven names only the last may be extracted as it stands. Each of the others
    // would leave the target folder, or has a part that is empty or a dot.
    ASSERT_EQ(StormCreate(map, {{"..\\..\\x.txt", "up"},
                                {"C:\\x.txt", "drive"},
                                {"\\x.txt", "root"},
                                {"a\\\\b", "empty part"},
                                {"a\\.\\b", "dot part"},
                                {"link\\escaped.txt", "through a link"},
                                {"Units\\ok.txt", "fine"}}),
              "");
    // Two levels deep on purpose: from deep/out, "..\..\x.txt" would land in the test's own
    // folder, where the walk over the whole of it further down would find it.
    const fs::path target = folder / "deep" / "out";
    fs::create_directories(target);
    fs::create_directory(folder / "elsewhere");
    // With this link in place, a plain write to "link/escaped.txt" would go through it and create
    // elsewhere/escaped.txt, although the name itself looks harmless.
    fs::create_directory_symlink(folder / "elsewhere", target / "link");

    CliRun run = RunCli({"extract", map.string(), "--all", "-C", target.string()});
    // Status 1 reports that some names were refused, yet the rest were extracted: a refusal does
    // not end the run.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, target.string() + "/Units/ok.txt\n" + target.string() + "/(listfile)\n" +
                           target.string() + "/(attributes)\n");
    // For the name behind the link only the name is looked for, without the word "refused",
    // because its reason is not fixed here.
    for (const char* refused : {"..\\..\\x.txt: refused", "C:\\x.txt: refused", "\\x.txt: refused",
                                "a\\\\b: refused", "a\\.\\b: refused", "link\\escaped.txt: "}) {
        EXPECT_NE(run.err.find(refused), std::string::npos) << refused << " in " << run.err;
    }
    // The walk starts at the outer folder, so it also covers elsewhere and the levels above the
    // target. Exactly these four files may exist, the map itself among them.
    EXPECT_EQ(FilesBelow(folder.path()),
              (std::set<std::string>{"deep/out/Units/ok.txt", "deep/out/(listfile)",
                                     "deep/out/(attributes)", "map.w3x"}));

    // An existing file is kept unless --force; the others are still extracted.
    WriteWholeFile(target / "Units" / "ok.txt", "mine");
    // Removed so that the next run has one file that may be written beside one that is in the way.
    fs::remove(target / "(listfile)");
    run = RunCli({"extract", map.string(), "Units\\ok.txt", "(listfile)", "-C", target.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, target.string() + "/(listfile)\n");
    EXPECT_NE(run.err.find("kept the existing Units/ok.txt"), std::string::npos) << run.err;
    EXPECT_EQ(ReadWholeFile(target / "Units" / "ok.txt"), "mine");
    // The name is given with a slash here and with a backslash before, and both find the same
    // entry. --force is what now allows "mine" to be replaced.
    run = RunCli({"extract", map.string(), "Units/ok.txt", "--force", "-C", target.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(target / "Units" / "ok.txt"), "fine");

    // The current folder by default; a name the map lacks is refused.
    run = RunCli({"extract", map.string(), "absent.txt", "Units\\ok.txt", "--force"}, "", 30,
                 target.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Units/ok.txt\n");
    EXPECT_NE(run.err.find("there is no file named absent.txt"), std::string::npos);
}

// A file that fails half-way (a damaged sector after good ones) leaves nothing behind: not a
// partial file under its name, not a temporary, and with --force the file it would have
// replaced stays as it was.
TEST_F(SmallMapTest, AFileThatFailsMidWayLeavesNoPartOfItBehind) {
    const std::string good = MakeBytes(4096, 2);
    // 5 * 4096 bytes fill five sectors of 4096, so there are three good sectors before the fourth,
    // which is damaged below, and one after it. Compression matters: overwritten bytes make the
    // decoder fail, whereas raw data would still read.
    ASSERT_EQ(StormCreate(map, {{"big.txt", MakeBytes(5 * 4096, 1), kStormCompress, kStormZlib},
                                {"good.txt", good, kStormCompress, kStormZlib}}),
              "");
    std::uint64_t damage = 0;
    {
        // The inner block closes the archive before the map's bytes are changed.
        auto archive = mpq::MpqArchive::Open(map);
        ASSERT_TRUE(archive.ok());
        const auto entry = archive->FindEntry("big.txt");
        ASSERT_TRUE(entry);
        // The path from a name to its data: FindEntry gives a place in the hash table, the entry
        // there gives a block index, and the block says where the data starts.
        const auto& block = archive->BlockTable().at(archive->HashTable().at(*entry).blockIndex);
        const std::string bytes = ReadWholeFile(map);
        // Block offsets count from the start of the archive and not of the file, so the archive's
        // own offset has to be added.
        const std::uint64_t start = archive->Layout().archiveOffset + block.offset;
        std::uint32_t fourth = 0; // where the fourth sector starts, from the sector table
        // A compressed file starts with its sector table, one 4-byte offset for each sector,
        // counted from the start of the block. Entry 3, at byte 12, belongs to the fourth sector.
        std::memcpy(&fourth, bytes.data() + start + 3 * 4, 4);
        // The + 1 leaves the sector's first byte alone, since that byte names the compression
        // method. The right decoder is therefore still chosen and fails on the data that follows.
        damage = start + fourth + 1;
    }
    {
        // Opening for reading and writing together keeps the contents. With out alone the map
        // would be truncated to nothing.
        std::fstream file(map, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(damage));
        file.write(std::string(64, '\xFF').data(), 64);
    }
    const fs::path target = folder / "out";
    fs::create_directory(target);
    // The damaged file is named first, so that good.txt shows that the run goes on after a
    // failure.
    CliRun run = RunCli({"extract", map.string(), "big.txt", "good.txt", "-C", target.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("big.txt"), std::string::npos) << run.err;
    // An exact set, so a temporary file under whatever name would fail the comparison as well.
    EXPECT_EQ(FilesBelow(target), std::set<std::string>{"good.txt"});
    EXPECT_EQ(ReadWholeFile(target / "good.txt"), good);

    WriteWholeFile(target / "big.txt", "mine");
    // --force permits the replacement, but the old file may give way only once the new one is
    // complete.
    run = RunCli({"extract", map.string(), "big.txt", "--force", "-C", target.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(FilesBelow(target), (std::set<std::string>{"big.txt", "good.txt"}));
    EXPECT_EQ(ReadWholeFile(target / "big.txt"), "mine");
}

TEST_F(SmallMapTest, WithoutAListNamesComeFromANamesFileAndTheRestAreMarked) {
    StormOptions options;
    // StormLib then writes no (listfile), so the archive holds hashes of its names but not the
    // names themselves. (attributes) is still written.
    options.listFile = false;
    ASSERT_EQ(StormCreate(map,
                          {{"war3map.j", "script"},
                           {"secret.txt", MakeBytes(9000, 1), kStormCompress | kStormEncrypted},
                           {"plain.bin", "raw", 0}},
                          options),
              "");
    // Four lines, four cases: a CRLF ending, the same name again in capitals, a name the map
    // lacks, and an ordinary one. The result shows war3map.j once, and absent.txt is passed over
    // without an error.
    WriteWholeFile(folder / "names.txt", "war3map.j\r\nWAR3MAP.J\nabsent.txt\nplain.bin\n");
    CliRun run = RunCli({"list", map.string(), "--names", (folder / "names.txt").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "(attributes)\nwar3map.j\nplain.bin\n");

    run = RunCli({"list", map.string(), "--long", "--names", (folder / "names.txt").string()});
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // "script" has 6 bytes and takes up 14: a sector table of two 4-byte offsets, 8 bytes, and
    // then the 6 bytes themselves. They did not shrink, so the sector is stored raw although the
    // file is flagged as compressed.
    EXPECT_EQ(lines[1], "6\t14\tcompressed:stored\twar3map.j");
    // Without flags there is no sector table, so both sizes are 3.
    EXPECT_EQ(lines[2], "3\t3\tplain\tplain.bin");
    // The encrypted file's name is unknown: no key, so its methods can't be told.
    EXPECT_EQ(lines[3].rfind("9000\t", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("\tcompressed:?,encrypted\t;unnamed: hash entry "), std::string::npos)
        << lines[3];

    // Given its name, it is listed and read like any other.
    WriteWholeFile(folder / "names.txt", "secret.txt");
    run = RunCli({"list", map.string(), "--long", "--names", (folder / "names.txt").string()});
    EXPECT_NE(run.out.find("\tcompressed:zlib,encrypted\tsecret.txt\n"), std::string::npos);
    // No names file is needed here: the name is hashed to find the entry, and the key is derived
    // from the name too.
    run = RunCli({"cat", map.string(), "secret.txt"});
    EXPECT_TRUE(SameBytes("secret.txt", MakeBytes(9000, 1), run.out));
}

TEST_F(SmallMapTest, VerifyChecksSectorChecksumsAndAttributesAsStormLibDoes) {
    // 3 * 4096 + 100 = 12388 bytes make four sectors, the last of them with 100 bytes. The false
    // asks for bytes that don't compress, which keeps the full sectors raw.
    const std::string noise = MakeBytes(3 * 4096 + 100, 7, false);
    ASSERT_EQ(
        StormCreate(map, {{"noise.bin", noise, kStormCompress | kStormSectorCrc},
                          {"text.txt", MakeBytes(20000, 8), kStormCompress | kStormSectorCrc}}),
        "");
    const std::vector<std::string> names = {"noise.bin", "text.txt"};
    CliRun run = RunCli({"verify", map.string()});
    EXPECT_EQ(run.status, 0) << run.out;
    // Four files, because (listfile) and (attributes) are counted along with the two added here.
    EXPECT_EQ(run.out, "4 files verified: every one read and matched\n");

    // Noise is stored raw, sector by sector: a changed byte of its second sector fails that
    // sector's checksum and the file's CRC32 and MD5, while the data still reads.
    auto archive = mpq::MpqArchive::Open(map);
    ASSERT_TRUE(archive);
    const auto& block =
        archive->BlockTable()[archive->HashTable()[*archive->FindEntry("noise.bin")].Block()];
    auto offsets = mpq::ReadSectorTable(archive->Source(), archive->Layout(), block, 0);
    ASSERT_TRUE(offsets);
    // The precondition for the damage below: sector 1 takes up its full 4096 bytes, so it is raw.
    // In a compressed sector a changed byte could break the decoding, and the checksums would not
    // be what is tested.
    ASSERT_EQ((*offsets)[2] - (*offsets)[1], 4096u);
    std::string bytes = ReadWholeFile(map);
    const std::uint64_t start = archive->Layout().archiveOffset + block.offset;
    // The sum is archive offset + block offset + sector offset + 10. An exclusive or with 0x40
    // flips one bit, so the byte changes whatever its value was.
    bytes[start + (*offsets)[1] + 10] ^= 0x40;
    WriteWholeFile(map, bytes);
    run = RunCli({"verify", map.string()});
    EXPECT_EQ(run.status, 1);
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // Sectors are counted from 0, so the second one is "sector 1".
    EXPECT_EQ(lines[0], "noise.bin: sector 1's checksum does not match");
    EXPECT_EQ(lines[1].rfind("noise.bin: CRC32 does not match (0x", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "noise.bin: MD5 does not match");
    // The summary counts problems, not files: the one damaged file accounts for all three.
    EXPECT_EQ(lines[3], "4 files verified: 3 problems");
    EXPECT_EQ(OurVerifyFailures(run), StormVerifyFailures(map, names));
}

TEST_F(SmallMapTest, InfoAndListSpeakJson) {
    ASSERT_EQ(StormCreate(map, {{"war3map.j", "script"}, {"PROTECTED", "x"}}), "");
    CliRun run = RunCli({"info", map.string(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto info = nlohmann::json::parse(run.out);
    // StormCreate puts the archive at the very start of the file, even under a .w3x name. The
    // create command is different: it puts a map header of 512 bytes first.
    EXPECT_EQ(info["archiveOffset"], 0);
    EXPECT_EQ(info["sectorSize"], 4096);
    EXPECT_EQ(info["hashTable"]["used"], 4);
    // Used and free entries add up to the whole table, as nothing was deleted from this archive.
    // The 4 are the two files plus (listfile) and (attributes).
    EXPECT_EQ(info["hashTable"]["free"], info["hashTable"]["entries"].get<int>() - 4);
    EXPECT_EQ(info["files"]["named"], 4);
    EXPECT_EQ(info["listFile"], true);
    // The archive was never protected by our command: the entry named PROTECTED is enough for info
    // to say so.
    EXPECT_EQ(info["protected"], true);

    run = RunCli({"list", map.string(), "--long", "--json"});
    const auto entries = nlohmann::json::parse(run.out);
    ASSERT_EQ(entries.size(), 4u);
    // Found by name, so the test does not depend on the order of the entries.
    const auto script = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry["name"] == "war3map.j";
    });
    ASSERT_NE(script, entries.end());
    EXPECT_EQ((*script)["size"], 6);
    EXPECT_EQ((*script)["storage"]["packing"], "compressed");

    run = RunCli({"info", map.string()});
    EXPECT_NE(run.out.find(" entries, 4 used, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("protected: yes\n"), std::string::npos);
}

// A strong signature follows the archive's declared end, wherever the file ends.
TEST_F(SmallMapTest, InfoFindsTheStrongSignatureAtTheArchivesEnd) {
    ASSERT_EQ(StormCreate(map, {{"war3map.j", "script"}}), "");
    const std::string archive = ReadWholeFile(map);
    const std::string signature = "NGIS" + std::string(256, '\x5a');
    const std::string junk(100, '\x01');
    const struct {
        const char* what;
        std::string after;
        const char* shown;
    } cases[] = {
        {"signature at the end", signature, "signature: strong\n"},
        {"bytes after the signature", signature + junk, "signature: strong\n"},
        {"signature after other bytes", junk + signature, "signature: none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(map, archive + c.after);
        const CliRun run = RunCli({"info", map.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    }
}

TEST(MapCommandsTest, UnreadableMapsAndNamesFailWithTheirReason) {
    TempFolder folder;
    WriteWholeFile(folder / "text.w3x", "no archive");
    const std::string text = (folder / "text.w3x").string();
    const std::string none = (folder / "none.w3x").string();
    // Each case pairs the arguments with a part of the expected message. The fourth has two
    // faults, a text file as the map and a missing names file, and expects the names file to be
    // reported. In the last, the bad map is reported, not the missing target folder.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"list", text}, text + ": not an MPQ archive"},
        {{"info", none}, none + ": No such file or directory"},
        {{"verify", folder.path().string()}, "not a regular file"},
        {{"list", text, "--names", none}, none + ": No such file or directory"},
        {{"extract", text, "--all", "-C", none}, "not an MPQ archive"},
    };
    for (const auto& [arguments, reason] : cases) {
        const CliRun run = RunCli(arguments);
        EXPECT_EQ(run.status, 1) << reason;
        // Nothing may reach standard output on a failure, since a script could take it for data.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
    ASSERT_EQ(StormCreate(folder / "map.w3x", {{"a.txt", "a"}}), "");
    const CliRun run = RunCli({"cat", (folder / "map.w3x").string(), "b.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("there is no file named b.txt in the archive"), std::string::npos);
}

TEST(MapCommandsTest, HelpVersionAndTheManPage) {
    CliRun run = RunCli({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* command : {"create", "add", "rename", "delete", "protect", "unprotect", "list",
                                "cat", "extract", "verify", "info"}) {
        EXPECT_NE(run.out.find(std::string("fenwright-cli ") + command + " MAP"), std::string::npos)
            << command;
    }
    // Each command's own help comes from the same declarations as the parser.
    run = RunCli({"add", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option :
         {"--compress METHOD", "--sector-crc", "--folder", "--prefix P", "-q,--quiet"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option << " in " << run.out;
    }
    run = RunCli({"list", "map.w3x", "*.j", "-q"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("fenwright-cli: unknown option \"-q\" for list\n", 0), 0u) << run.err;
    run = RunCli({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "fenwright-cli " FENWRIGHT_VERSION " (" FENWRIGHT_MPQ_VERSION ")\n");

    const fs::path page = fs::path(FENWRIGHT_SOURCE_DIR) / "docs" / "fenwright-cli.1";
    ASSERT_TRUE(fs::exists(page));
    if (::system("command -v groff >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "groff is absent: the man page's rendering is not checked";
    }
    TempFolder folder;
    const std::string command = "groff -man -Tutf8 -ww -z '" + page.string() + "' 2>'" +
                                (folder / "warnings").string() + "'";
    EXPECT_EQ(::system(command.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(folder / "warnings"), "");
}

} // namespace
