// The commands that make and change maps beyond the window's four (create, add of a folder or
// with a chosen compression, delete of many names or patterns), the patterns of list and
// extract, and the progress line, against StormLib's reads.
#include "cli/CliRun.h"
#include "cli/Progress.h"
#include "commands/NamePattern.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace cli_testing;

namespace {

// A folder of a map maker's imports: text, noise, a WAV, an empty file, two levels deep.
FileMap MakeImports(const fs::path& folder) {
    // The keys are paths below the folder with slashes, and AddFolderTest turns them into archive
    // names. There are four files, the number its expected message gives, so a change here needs a
    // change there.
    const FileMap files = {
        {"readme.txt", MakeBytes(9000, 1)},
        {"Textures/stone.blp", MakeBytes(70000, 2, false)},
        {"Sound/Ambient/wind.wav", MakeWav(2, 20000)},
        {"empty.txt", ""},
    };
    for (const auto& [path, bytes] : files) {
        // Also creates the folder itself when it does not exist yet: for "readme.txt" the parent
        // is the folder. OneFileThatFailsLeavesNothing relies on that.
        fs::create_directories((folder / path).parent_path());
        WriteWholeFile(folder / path, bytes);
    }
    return files;
}

// The prefix is given without a separator at its end: "war3mapImported" and "Textures/stone.blp"
// give "war3mapImported\Textures\stone.blp". The command gets the prefix as "war3mapImported/", so
// a match also proves that its slash is turned round and not doubled.
std::string ArchivedName(const std::string& prefix, std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return prefix + "\\" + path;
}

TEST(CreateTest, AnEmptyArchiveThatStormLibOpensAndThatTakesFiles) {
    TempFolder folder;
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::uint64_t archiveAt;
        std::uint32_t hashEntries;
        std::uint32_t sectorSize;
    };
    // The extension decides where the archive starts: after a 512-byte map header for .w3x and
    // .W3M, whatever the case of the letters, and at 0 for .mpq. The first case fixes the
    // defaults, 1024 hash entries and sectors of 4096 bytes. The options appear both as
    // "--hash-size 16" and as "--hash-size=4".
    const std::vector<Case> cases = {
        {"new.w3x", {}, 512, 1024, 4096},
        {"Old.W3M", {"--hash-size", "16"}, 512, 16, 4096},
        {"data.mpq", {"--sector-size", "65536", "--hash-size=4"}, 0, 4, 65536},
    };
    // 100000 bytes need more than one sector even at the largest size tested, 65536.
    WriteWholeFile(folder / "a.txt", MakeBytes(100000, 3));
    for (const auto& [name, options, archiveAt, hashEntries, sectorSize] : cases) {
        const fs::path map = folder / name;
        std::vector<std::string> arguments = {"create", map.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        CliRun run = RunCli(arguments);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.out.rfind("Archive created: " + map.string(), 0), 0u) << run.out;
        const std::string bytes = ReadWholeFile(map);
        // A map begins with its own header and its signature HM3W, a bare archive with the
        // signature of the MPQ format.
        EXPECT_EQ(bytes.substr(0, 4), archiveAt == 512 ? "HM3W" : "MPQ\x1a") << name;
        {
            // The block closes this reader before add changes the map.
            StormReader reader(map);
            ASSERT_TRUE(reader.isOpen()) << name << ": " << reader.error();
            // Even an archive without files has these two entries, which lets later additions be
            // listed and get their checksums.
            EXPECT_EQ(reader.names(), (std::vector<std::string>{"(attributes)", "(listfile)"}));
            EXPECT_EQ(reader.sectorSize(), sectorSize);
            EXPECT_EQ(reader.verify("(attributes)") & kStormVerifyFailed, 0u);
        }
        // The same values are read back through info, so the layout is checked by our reader as
        // well as by StormLib.
        const auto info = nlohmann::json::parse(RunCli({"info", map.string(), "--json"}).out);
        EXPECT_EQ(info["archiveOffset"], archiveAt);
        EXPECT_EQ(info["hashTable"]["entries"], hashEntries);

        // A file added later is listed and kept in the attributes, as in any map.
        run = RunCli({"add", map.string(), (folder / "a.txt").string(), "a.txt"});
        EXPECT_EQ(run.out, "File Added OK\n");
        // Opened after add, so it sees the changed tables. value_or("") turns a failed read into a
        // mismatch that SameBytes reports.
        StormReader reader(map);
        EXPECT_TRUE(
            SameBytes(name, ReadWholeFile(folder / "a.txt"), reader.read("a.txt").value_or("")));
        EXPECT_EQ(reader.names(),
                  (std::vector<std::string>{"(attributes)", "(listfile)", "a.txt"}));
        EXPECT_TRUE(AttributesInStep(reader, "a.txt"));
    }
    // Never over an existing file, and nothing left behind by a refusal.
    const std::string before = ReadWholeFile(folder / "new.w3x");
    const CliRun run = RunCli({"create", (folder / "new.w3x").string()});
    EXPECT_EQ(run.status, 1);
    // The message is compared whole, so the refusal must be the only thing written to standard
    // error.
    EXPECT_EQ(run.err, "fenwright-cli: " + (folder / "new.w3x").string() + ": already exists\n");
    EXPECT_TRUE(SameBytes("existing map", before, ReadWholeFile(folder / "new.w3x")));
    // The parent folder does not exist. create has to fail and must not make it, which the count
    // below would notice.
    EXPECT_EQ(RunCli({"create", (folder / "none" / "x.w3x").string()}).status, 1);
    // Four entries: the three archives and a.txt. A temporary left by one of the refusals would be
    // the fifth.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 4);
}

// The new name is durable before success is reported: after the link, the folder itself is
// flushed, and only then is the message written. strace shows the program's calls in order.
TEST(CreateTest, TheFolderIsFlushedAfterTheLinkAndBeforeTheMessage) {
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is missing or may not trace processes here";
    }
    TempFolder folder;
    const fs::path map = folder / "new.w3x";
    const fs::path trace = folder / "calls.txt";
    // A sanitized build's leak check can't run under a tracer; it has nothing to do with this.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + trace.string() +
                                "' -e trace=link,linkat,openat,fsync,write '" FENWRIGHT_CLI
                                "' create '" +
                                map.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> calls = Lines(ReadWholeFile(trace));
    const auto linked = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.find("link") != std::string::npos &&
               call.find(map.string() + "\"") != std::string::npos && call.ends_with("= 0");
    });
    ASSERT_NE(linked, calls.end()) << "no link to " << map;
    std::string folderFd;
    bool flushed = false;
    for (auto call = linked; call != calls.end() && !flushed; ++call) {
        if (call->find("O_DIRECTORY") != std::string::npos &&
            call->find("\"" + folder.path().string() + "\"") != std::string::npos) {
            folderFd = call->substr(call->rfind("= ") + 2);
        }
        flushed = !folderFd.empty() && call->find("fsync(" + folderFd + ")") != std::string::npos;
        EXPECT_EQ(call->find("write(1, \"Archive created"), std::string::npos)
            << "the message came before the folder was flushed";
    }
    EXPECT_TRUE(flushed) << "the folder was not flushed after the link";
}

// On every real map that may be changed, a folder goes in whole and every file StormLib read
// before reads the same after; a map that refuses is left byte for byte.
TEST(AddFolderTest, RealMapsTakeAFolderWholeAndKeepEveryOtherFile) {
    SKIP_WITHOUT_FIXTURES();
    TempFolder imports;
    // One folder of imports serves all the maps, as add only reads from it.
    const FileMap files = MakeImports(imports.path());
    int added = 0;
    for (const fs::path& fixture : FixtureArchives()) {
        SCOPED_TRACE(fixture.filename().string());
        TempFolder folder;
        const fs::path map = folder / fixture.filename();
        CopyFixture(fixture, map);
        const FileMap before = StormReader(map).readAll();
        // Kept beside the file contents because a refusal is held to a stricter rule: not one byte
        // of the map may differ, while a successful add may rearrange the archive.
        const std::string beforeBytes = ReadWholeFile(map);
        const CliRun run = RunCli({"add", map.string(), imports.path().string(), "--folder",
                                   "--prefix", "war3mapImported/"});
        // Some real maps can't be changed, so a refusal is accepted, but only as status 1 with the
        // map untouched.
        if (run.status != 0) {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(SameBytes("refused map", beforeBytes, ReadWholeFile(map)));
            continue;
        }
        EXPECT_EQ(run.out, "4 files added OK\n");
        StormReader reader(map);
        // Read by name: a map without a list lets StormLib enumerate nothing new.
        for (const auto& [path, bytes] : files) {
            const std::string name = ArchivedName("war3mapImported", path);
            // An empty result is a failed read, while empty.txt must give a string of length 0.
            // The ASSERT keeps the two apart before the bytes are compared.
            const auto read = reader.read(name);
            ASSERT_TRUE(read) << name << ": " << reader.error();
            // WAV files go in as sound, which keeps their length but not their bytes.
            if (path.ends_with(".wav")) {
                EXPECT_EQ(read->size(), bytes.size());
            } else {
                EXPECT_TRUE(SameBytes(name, bytes, *read));
            }
        }
        FileMap after = reader.readAll();
        for (const auto& [name, bytes] : before) {
            // Both entries describe the other files, so adding files changes them. All the rest
            // must read as before.
            if (name != "(listfile)" && name != "(attributes)") {
                // The index operator adds an empty string for a name that is gone, so a lost file
                // is compared as if it had no bytes. That is also why after is not const.
                EXPECT_TRUE(SameBytes(name, bytes, after[name]));
            }
        }
        ++added;
    }
    // Refused maps are passed over above, so at least 11 successes are demanded here. Otherwise a
    // command that refused everything would pass.
    EXPECT_GT(added, 10);
}

// One file that can't go in leaves the map as it was: not the files before it either.
TEST(AddFolderTest, OneFileThatFailsLeavesNothing) {
    TempFolder folder;
    const fs::path map = folder / "map.w3x";
    ASSERT_EQ(StormCreate(map, {{"war3map.j", "// script"}}), "");
    const fs::path imports = folder / "imports";
    MakeImports(imports);
    const std::string before = ReadWholeFile(map);
    // spoil puts one bad entry into the folder, and reason is the part of the error that must name
    // the cause. Both entries start with "zz", which sorts them after the good files and lets the
    // cleanup find them.
    struct Case {
        std::string what;
        std::function<void()> spoil;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a line break in a name", [&] { WriteWholeFile(imports / "zz\nbad.txt", "x"); },
         "archived name holds a line break"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo((imports / "zz.fifo").c_str(), 0600), 0); },
         "not a regular file"},
    };
    for (const auto& [what, spoil, reason] : cases) {
        // The pipe has no writer, so simply opening it to read would block. The command must look
        // at the type of the entry first.
        spoil();
        const CliRun run = RunCli({"add", map.string(), imports.string(), "--folder"});
        EXPECT_EQ(run.status, 1) << what;
        // The outcome goes to standard output and the cause to standard error, so they are checked
        // apart.
        EXPECT_EQ(run.out, "Error Adding Your Files To The Archive; nothing was changed\n") << what;
        EXPECT_NE(run.err.find(reason), std::string::npos) << what << ": " << run.err;
        EXPECT_TRUE(SameBytes(what, before, ReadWholeFile(map)));
        for (const auto& entry : fs::directory_iterator(imports)) {
            // The bad entry is taken out again so that the next case has only its own fault. If it
            // stayed, the second case could fail for the first one's reason.
            if (entry.path().filename().string().rfind("zz", 0) == 0) {
                fs::remove(entry.path());
            }
        }
    }
    // StormLib has the last word after both refusals: the list names no import either.
    EXPECT_EQ(StormReader(map).names(),
              (std::vector<std::string>{"(attributes)", "(listfile)", "war3map.j"}));
}

TEST(AddMethodTest, EachCompressionAndSectorChecksumsReadBackInStormLib) {
    TempFolder folder;
    const fs::path map = folder / "map.w3x";
    // All the cases add to this one map, so each also has to cope with the entries that the
    // earlier ones left.
    ASSERT_EQ(RunCli({"create", map.string()}).status, 0);
    const std::string text = MakeBytes(50000, 4);
    const std::string wav = MakeWav(2, 30000);
    WriteWholeFile(folder / "text.txt", text);
    WriteWholeFile(folder / "sound.wav", wav);
    // The same choice is checked from two sides: storage is the text that our list prints, flags
    // are the bits that StormLib finds in the block table.
    struct Case {
        std::vector<std::string> options;
        std::string storage; // as list --long shows it
        std::uint32_t flags;
    };
    const std::vector<Case> cases = {
        {{"--compress", "zlib"}, "compressed:zlib", kStormCompress},
        {{"--compress", "bzip2"}, "compressed:bzip2", kStormCompress},
        {{"--compress", "pkware", "--sector-crc"},
         "compressed:pkware,sector-crc",
         kStormCompress | kStormSectorCrc},
        {{"--compress=none"}, "plain", 0},
        {{"--compress", "zlib", "--sector-crc"},
         "compressed:zlib,sector-crc",
         kStormCompress | kStormSectorCrc},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [options, storage, flags] = cases[i];
        // Each case gets a name of its own, from text0.txt to text4.txt, so none replaces the file
        // of another.
        const std::string name = "text" + std::to_string(i) + ".txt";
        std::vector<std::string> arguments = {"add", map.string(), (folder / "text.txt").string(),
                                              name};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const CliRun run = RunCli(arguments);
        ASSERT_EQ(run.status, 0) << storage << ": " << run.err;
        // With a compression or checksum option the message counts the files. A plain add of one
        // file says "File Added OK", as the create test expects.
        EXPECT_EQ(run.out, "1 file added OK\n");
        StormReader reader(map);
        EXPECT_TRUE(SameBytes(storage, text, reader.read(name).value_or("")));
        // The mask leaves just the two bits that the options control, so other flags of the block
        // don't disturb the comparison.
        EXPECT_EQ(reader.blockFlags(name) & (kStormCompress | kStormSectorCrc), flags) << storage;
        EXPECT_EQ(reader.verify(name) & kStormVerifyFailed, 0u) << storage;
        const std::string listed = RunCli({"list", map.string(), name, "--long"}).out;
        // The stored size depends on the compressor, so it is taken from the output itself:
        // "50000" and a tab are 6 characters, and the second column runs from there to the next
        // tab. The other columns are fixed, and with them the fact that exactly one line is
        // printed.
        EXPECT_EQ(listed, "50000\t" +
                              Lines(listed).at(0).substr(6, Lines(listed)[0].find('\t', 6) - 6) +
                              "\t" + storage + "\t" + name + "\n");
    }
    // The default stays the window's: PKWARE, and WAV files as sound (lossy); a chosen
    // compression keeps a WAV file's bytes.
    ASSERT_EQ(
        RunCli({"add", map.string(), (folder / "sound.wav").string(), "a.wav", "--sector-crc"})
            .status,
        0);
    ASSERT_EQ(RunCli({"add", map.string(), (folder / "sound.wav").string(), "b.wav", "--compress",
                      "zlib"})
                  .status,
              0);
    StormReader reader(map);
    // Alone this would also hold for a failed read, since an empty optional differs from every
    // string. The size check on the next line rules that out.
    EXPECT_NE(reader.read("a.wav"), wav);
    EXPECT_EQ(reader.read("a.wav").value_or("").size(), wav.size());
    EXPECT_TRUE(SameBytes("b.wav", wav, reader.read("b.wav").value_or("")));
    EXPECT_EQ(reader.verify("b.wav") & kStormVerifyFailed, 0u);
}

// The names are chosen for what a pattern could get wrong: an ending in capitals, a file one
// folder deeper, and war3mapImportedX.txt, which shares its beginning with the folder but does not
// lie in it. The folder member comes before map because map is built from it.
class PatternTest : public ::testing::Test {
  protected:
    TempFolder folder;
    fs::path map = folder / "map.w3x";
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests may rely on
        // these six files.
        ASSERT_EQ(StormCreate(map, {{"war3map.j", "script"},
                                    {"war3map.w3i", "info"},
                                    {"Scripts\\Blizzard.j", "blizzard"},
                                    {"war3mapImported\\a.blp", "a"},
                                    {"war3mapImported\\Sub\\b.BLP", "b"},
                                    {"war3mapImportedX.txt", "x"}}),
                  "");
    }
};

TEST_F(PatternTest, ListExtractAndDeleteMatchAsTheArchiveMatchesNames) {
    // Letter case is ignored, a slash stands for a backslash, and a star reaches across folders,
    // so "*.blp" also finds Sub\b.BLP. Two patterns give the files that match either. A pattern
    // without a match is not an error for list: no output and status 0.
    const std::vector<std::pair<std::vector<std::string>, std::string>> lists = {
        {{"*.j"}, "Scripts\\Blizzard.j\nwar3map.j\n"},
        {{"*.blp"}, "war3mapImported\\a.blp\nwar3mapImported\\Sub\\b.BLP\n"},
        {{"WAR3MAPIMPORTED/*"}, "war3mapImported\\a.blp\nwar3mapImported\\Sub\\b.BLP\n"},
        {{"war3map.w3?", "*x.txt"}, "war3map.w3i\nwar3mapImportedX.txt\n"},
        {{"*.none"}, ""},
    };
    for (const auto& [patterns, expected] : lists) {
        std::vector<std::string> arguments = {"list", map.string()};
        arguments.insert(arguments.end(), patterns.begin(), patterns.end());
        const CliRun run = RunCli(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected) << patterns[0];
    }

    TempFolder out;
    // -q silences the paths that extract otherwise prints, so success shows only in the status and
    // the files.
    CliRun run = RunCli({"extract", map.string(), "*.j", "-C", out.path().string(), "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadWholeFile(out / "Scripts" / "Blizzard.j"), "blizzard");
    EXPECT_EQ(ReadWholeFile(out / "war3map.j"), "script");
    run = RunCli({"extract", map.string(), "*.mdx", "-C", out.path().string()});
    // Unlike list, extract fails when a pattern matches nothing.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no file whose name is known matches *.mdx"), std::string::npos);

    // A pattern that matches nothing, or a name the map lacks, deletes nothing at all.
    const std::string before = ReadWholeFile(map);
    // In both cases the name that can be deleted comes first and the one that can't comes second.
    // A command that deleted as it went would already have changed the map when it met the second.
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"war3map.j", "*.mdx"},
          std::vector<std::string>{"war3mapImported\\*", "absent.txt"}}) {
        std::vector<std::string> arguments = {"delete", map.string()};
        arguments.insert(arguments.end(), names.begin(), names.end());
        run = RunCli(arguments);
        EXPECT_EQ(run.status, 1) << names[1];
        EXPECT_EQ(run.out, "Error Deleting Your Files; nothing was changed\n");
        EXPECT_TRUE(SameBytes(names[1], before, ReadWholeFile(map)));
    }
    // Two files, a.blp and Sub\b.BLP. The separator in the pattern is what spares
    // war3mapImportedX.txt.
    run = RunCli({"delete", map.string(), "war3mapImported\\*"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 files deleted OK\n");
    EXPECT_EQ(StormReader(map).names(),
              (std::vector<std::string>{"(attributes)", "(listfile)", "Scripts\\Blizzard.j",
                                        "war3map.j", "war3map.w3i", "war3mapImportedX.txt"}));
}

TEST_F(PatternTest, NamesComeFromStandardInput) {
    // The "-" stands for standard input. Its lines hold a CRLF ending, a pattern with a slash, an
    // empty line, and the first name again in other letters. Two files are deleted, so the empty
    // line counts for nothing and the repeated name is neither counted twice nor reported as
    // missing.
    CliRun run = RunCli({"delete", map.string(), "--names", "-"},
                        "war3map.w3i\r\nScripts/*\n\nwar3map.W3I\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 files deleted OK\n");
    EXPECT_FALSE(StormReader(map).has("Scripts\\Blizzard.j"));

    TempFolder out;
    run = RunCli({"extract", map.string(), "--names", "-", "-C", out.path().string()},
                 "war3map.j\n*.blp\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // war3map.j by its name, and two files by the pattern. Names and patterns may be mixed in the
    // input just as on the command line.
    EXPECT_EQ(Lines(run.out).size(), 3u) << run.out;
    // war3map.j is known from the map's own list and from the input, and is still printed once.
    // war3map.w3i would match the pattern too, but was deleted above.
    run = RunCli({"list", map.string(), "--names", "-", "war3map.*"}, "war3map.j\n");
    EXPECT_EQ(run.out, "war3map.j\n");
}

// A name with a control character would split a listing or write a file name that a script
// splits: list shows it escaped, JSON exactly, and extract refuses it with the reason.
TEST(ControlCharacterTest, ListEscapesAndExtractRefuses) {
    TempFolder folder;
    const fs::path map = folder / "map.w3x";
    ASSERT_EQ(StormCreate(map, {{"new\nline.txt", "a"},
                                {"tab\there.txt", "b"},
                                {"bell\x07\x7f.txt", "c"},
                                {"ok.txt", "d"}}),
              "");
    CliRun run = RunCli({"list", map.string(), "*.txt"});
    // The name with a line break is missing, since (listfile) holds one name per line and can't
    // carry it whole. The others show each control character as \x and two hexadecimal digits,
    // 0x7F included.
    EXPECT_EQ(run.out, "bell\\x07\\x7F.txt\nok.txt\ntab\\x09here.txt\n");
    run = RunCli({"list", map.string(), "--json"});
    // JSON has its own escapes, so after parsing the name holds a real tab again and can be used
    // to find the file.
    EXPECT_EQ(nlohmann::json::parse(run.out)[2], "tab\there.txt");

    TempFolder out;
    // Given on the command line, the name with the line break does find its entry, so it is the
    // refusal that stops it and not a failed lookup.
    run = RunCli({"extract", map.string(), "new\nline.txt", "tab\there.txt", "ok.txt", "-C",
                  out.path().string()});
    EXPECT_EQ(run.status, 1);
    // The names are escaped in the messages too, so each refusal stays on one line.
    EXPECT_EQ(run.err, "fenwright-cli: new\\x0Aline.txt: refused: a name with a control "
                       "character\nfenwright-cli: tab\\x09here.txt: refused: a name with a "
                       "control character\n");
    EXPECT_EQ(run.out, out.path().string() + "/ok.txt\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

TEST(VerifyTest, SaysWhatCouldBeMatched) {
    TempFolder folder;
    const fs::path map = folder / "map.w3x";
    StormOptions options;
    // Without attributes there is no CRC32 or MD5 for any file, and only sector checksums are left
    // to compare.
    options.attributes = false;
    ASSERT_EQ(StormCreate(
                  map,
                  {{"a.txt", "a"}, {"b.txt", MakeBytes(9000, 1), kStormCompress | kStormSectorCrc}},
                  options),
              "");
    CliRun run = RunCli({"verify", map.string()});
    EXPECT_EQ(run.status, 0);
    // The three files are a.txt, b.txt and (listfile). Only b.txt was stored with sector
    // checksums, hence 1 matched and 2 without.
    EXPECT_EQ(run.out, "3 files verified: every one read, 1 matched, 2 without a checksum to "
                       "match\n");
    ASSERT_EQ(StormCreate(map, {{"a.txt", "a"}}, options), "");
    run = RunCli({"verify", map.string()});
    EXPECT_EQ(run.out, "2 files verified: every one read, none with a checksum to match\n");
    // Without a list neither name is known, so verify reads nothing. The status stays 0, and the
    // summary counts the two entries so that the result is not taken for a full check.
    options.listFile = false;
    ASSERT_EQ(StormCreate(map, {{"a.txt", "a"}, {"b.txt", "b"}}, options), "");
    run = RunCli({"verify", map.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "0 files verified: every one read, none with a checksum to match; 2 "
                       "entries of unknown name not read\n");
}

TEST(NamePatternTest, StarAndQuestionMarkAsTheArchiveComparesNames) {
    // The pattern has to cover the whole name: "*a*b*c" fits "xaybzc", where the stars take x, y
    // and z, but not "xaybzcd", whose d is left over. A question mark needs exactly one character.
    // The last case has 30 stars before an x that the name lacks: a matcher that tried every way
    // to share 5000 letters among them would not finish in reasonable time.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"*", "anything\\at all", true},
        {"*.j", "Scripts\\war3map.J", true},
        {"*.j", "war3map.js", false},
        {"war3map.w3?", "WAR3MAP.W3E", true},
        {"war3map.w3?", "war3map.w3", false},
        {"units/*", "Units\\Human\\f.mdx", true},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybzcd", false},
        {"", "", true},
        {"?", "", false},
        {std::string(30, '*') + "x", std::string(5000, 'a'), false},
    };
    for (const auto& [pattern, name, matches] : cases) {
        EXPECT_EQ(MatchesPattern(pattern, name), matches) << pattern << " " << name.substr(0, 20);
    }
}

TEST(ProgressTest, TheLineGivesCountBytesRateAndTimeLeft) {
    // The arguments are files done, files in all, bytes done, bytes in all, and seconds. 5 MB in 2
    // s is 2.5 MB/s, and the remaining 15 MB take 6 s at that rate.
    EXPECT_EQ(cli::ProgressText(10, 40, 5000000, 20000000, 2.0),
              "10/40 files, 5.0 MB, 2.5 MB/s, 0:06 left");
    // With a byte total of 0 the time left comes from the files: 3 in 1.5 s is half a second each,
    // and the one that is left shows as 0:01. Units are decimal: 1500 bytes are 1.5 kB.
    EXPECT_EQ(cli::ProgressText(3, 4, 1500, 0, 1.5), "3/4 files, 1.5 kB, 1.0 kB/s, 0:01 left");
    // At 0 seconds there is nothing to divide by, so the rate and the time left are omitted.
    EXPECT_EQ(cli::ProgressText(0, 4, 0, 0, 0), "0/4 files, 0 B");
}

} // namespace
