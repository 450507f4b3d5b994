// fenwright-cli as a script runs it: arguments, the password on standard input, the message on
// standard output, boxes on standard error, and the exit status.
#include "cli/CliRun.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "protection/Protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace cli_testing;

namespace {

// Each test starts from a new folder and a map of three files, runs the program through RunCli as
// a separate process, and then compares its status and both outputs with exact or leading text.
// What the run did to the disk is checked from outside the program, by StormReader for archived
// files and by ReadWholeFile for raw bytes. Status 0 means the change was made, 1 that a
// well-formed command failed, and 2 that the arguments or the input were refused. Tests of
// refusals keep the map's bytes from before the run and expect them unchanged. Within a test the
// runs share one map, so their order often matters.
class CliTest : public ::testing::Test {
  protected:
    // Declared before `map`, whose initializer uses it: members are initialized in the order of
    // their declaration.
    TempFolder folder;
    // The parentheses and the space reach the program as part of one argument, since RunCli spawns
    // it without a shell.
    fs::path map = folder / "(2)Echo Isles.w3x";

    void SetUp() override {
        // StormCreate gives an empty text on success, so a failure prints its reason here, and a
        // fatal failure in SetUp keeps the test body from running. war3map.wtg has to be there for
        // protect to succeed, and "--odd" serves the test of names that look like options.
        ASSERT_EQ(StormCreate(map, {{"war3map.j", "// script"},
                                    {"war3map.wtg", MakeBytes(2000, 3)},
                                    {"--odd", "odd"}}),
                  "");
    }
    // Opens the map anew at each call, so it sees what the last run left. The result is empty when
    // the archive has no file of that name.
    std::optional<std::string> Read(const std::string& name) const {
        return StormReader(map).read(name);
    }
};

// The runs build on each other: plain.txt is added, renamed to renamed.txt and then deleted under
// its new name, so a failing step also breaks the ones after it.
TEST_F(CliTest, EachCommandPrintsItsMessageAndSucceeds) {
    WriteWholeFile(folder / "notes.txt", MakeBytes(10000, 4));
    CliRun run = RunCli({"add", map.string(), (folder / "notes.txt").string(), "Docs\\notes.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File Added OK\n");
    EXPECT_EQ(run.err, "");
    // Without an option, add stores the file compressed; the flag is read from the file's block in
    // the archive, not taken from the program's output.
    EXPECT_NE(StormReader(map).blockFlags("Docs\\notes.txt") & kStormCompress, 0u);

    run = RunCli(
        {"add", map.string(), (folder / "notes.txt").string(), "plain.txt", "--no-compress"});
    EXPECT_EQ(run.out, "File Added OK\n");
    EXPECT_EQ(StormReader(map).blockFlags("plain.txt") & kStormCompress, 0u);
    // The name on disk and the archived name differ, so equal bytes show that the content was
    // taken from the one and stored under the other.
    EXPECT_EQ(Read("plain.txt"), ReadWholeFile(folder / "notes.txt"));

    run = RunCli({"rename", map.string(), "plain.txt", "renamed.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File renamed OK\n");
    run = RunCli({"delete", map.string(), "renamed.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File deleted OK\n");
    EXPECT_FALSE(Read("renamed.txt"));

    // "--" lets a name begin with two dashes.
    run = RunCli({"delete", "--", map.string(), "--odd"});
    EXPECT_EQ(run.out, "File deleted OK\n");
}

TEST_F(CliTest, ProtectReadsThePasswordLineFromStandardInput) {
    // Read before the run, because the backup must hold the map as it was before protection.
    const std::string before = ReadWholeFile(map);
    CliRun run = RunCli({"protect", map.string()}, "s3cret pass\r\nnext line\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File Protected Sucessfully\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(SameBytes("backup", before, ReadWholeFile(map.string() + ".000.bak")));
    // The line ending is not part of the password, and the next line is not read.
    StormReader reader(map);
    EXPECT_TRUE(reader.has("PROTECTED"));
    // The password's digest is part of an archived file's name. Had the "\r" or the text after the
    // line end been taken into the password, the digest and so the name would differ, and this
    // lookup would fail.
    EXPECT_TRUE(reader.has("PROT_" + ToAnsi(PasswordDigest(u"s3cret pass", 4))));

    // A protected map refuses the change with status 1 and not 2: the command itself is well
    // formed.
    run = RunCli({"delete", map.string(), "war3map.j"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "This file is protected and may not be altered.\n");
}

TEST_F(CliTest, ProtectWithoutBackupAndWithBadPasswords) {
    // A lone line end is a password of length zero, which fails the length check with status 1.
    CliRun run = RunCli({"protect", map.string(), "--no-backup"}, "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Your password must be at least six (6) charecters.\n");
    // A closed standard input is no password at all, not an empty one.
    const std::string before = ReadWholeFile(map);
    // With empty input RunCli writes nothing and closes the pipe, so the program meets the end of
    // its input before any line.
    run = RunCli({"protect", map.string(), "--no-backup"}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the start, so this checks how the text begins and
    // leaves open what follows it.
    EXPECT_EQ(run.err.rfind("fenwright-cli: no password: standard input is closed\n", 0), 0u);
    EXPECT_TRUE(SameBytes("map", before, ReadWholeFile(map)));
    // A long password is refused for its true length.
    run = RunCli({"protect", map.string(), "--no-backup"}, std::string(10000, 'x'));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Your password must be less then twenty (20) charecters.\n");
    EXPECT_EQ(run.err, "fenwright-cli: the password given has 10000 characters\n");
    // The option may also stand before the map, and a last line without a line end still counts as
    // the password.
    run = RunCli({"protect", "--no-backup", map.string()}, "password");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File Protected Sucessfully\n");
    EXPECT_FALSE(fs::exists(map.string() + ".000.bak"));
}

// Each change of the window's commands opens the map once: its checks and its change are one
// transaction, read once under one lock.
TEST_F(CliTest, EachChangeOpensTheMapOnce) {
    WriteWholeFile(folder / "notes.txt", MakeBytes(10000, 4));
    // Run in this order on one map: the rename makes the war3map2.j that the next row deletes,
    // "*.txt" removes the two files added first, and protect comes last because a protected map
    // refuses further changes.
    const std::vector<std::vector<std::string>> commands = {
        {"add", map.string(), (folder / "notes.txt").string(), "notes.txt"},
        {"add", map.string(), (folder / "notes.txt").string(), "again.txt", "--compress", "zlib"},
        {"rename", map.string(), "war3map.j", "war3map2.j"},
        {"delete", map.string(), "war3map2.j"},
        {"delete", map.string(), "*.txt"},
        {"protect", map.string(), "--no-backup"},
    };
    for (const auto& command : commands) {
        // A new watch for each command starts its count at zero. IN_NONBLOCK lets the reading loop
        // below end with an error once the queue is empty, where it would otherwise wait for more
        // events.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Set just before the run, and the test does not open the map itself until the events are
        // read: an open of its own would be counted too.
        ASSERT_GE(::inotify_add_watch(watch, map.c_str(), IN_OPEN), 0);
        // The password goes to each command, though it is there for protect. RunCli ignores
        // SIGPIPE, so a program that ends without reading it does no harm.
        const CliRun run = RunCli(command, "password\n");
        EXPECT_EQ(run.status, 0) << command[0] << ": " << run.err;
        int opens = 0;
        // The buffer is read through inotify_event pointers below, so it needs that type's
        // alignment, which a plain char array does not promise.
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                opens += (event->mask & IN_OPEN) != 0;
                // Records vary in length: a fixed header, then `len` bytes of name. Stepping by
                // the header alone would land inside the name of a record that has one.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        // A command that opened the map once for its checks and again for its change would give 2
        // here.
        EXPECT_EQ(opens, 1) << command[0];
    }
}

// The message on standard output, as the window shows it, and the reason after it on standard
// error.
TEST_F(CliTest, FailuresPrintTheirMessageAndReasonAndGiveOne) {
    WriteWholeFile(folder / "text.w3x", "plain text, no archive here");
    WriteWholeFile(folder / "notes.txt", "notes");
    // `message` is the whole of standard output and `reason` the whole of standard error after the
    // program's prefix, both without their line end. They are compared for equality, so an extra
    // line fails the test.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        std::string reason;
    };
    // The message can be less exact than the reason: renaming in text.w3x says that the file does
    // not exist, and only standard error tells that it is no archive. WAR3MAP.WTG collides with
    // war3map.wtg because archived names are compared without regard to case.
    const std::vector<Case> cases = {
        {{"delete", (folder / "none.w3x").string(), "a"},
         "This MPQ File Does Not Exist",
         (folder / "none.w3x").string() + ": No such file or directory"},
        {{"delete", map.string(), "absent"},
         "The file you want to delete does not exist",
         "there is no file named absent in the archive"},
        {{"rename", (folder / "text.w3x").string(), "a", "b"},
         "The file you want to rename does not exist",
         "not an MPQ archive"},
        {{"rename", map.string(), "war3map.j", ""},
         "Error Renaming Your File",
         "empty archived name"},
        {{"rename", map.string(), "war3map.j", "WAR3MAP.WTG"},
         "Error Renaming Your File",
         "a file named WAR3MAP.WTG is already in the archive"},
        {{"add", map.string(), (folder / "absent").string(), "a"},
         "Error Adding Your File To The Archive",
         (folder / "absent").string() + ": No such file or directory"},
        {{"add", map.string(), (folder / "notes.txt").string(), "war3map.j\n"},
         "Error Adding Your File To The Archive",
         "archived name holds a line break"},
        {{"protect", map.string(), "--no-backup"},
         "Your password must be at least six (6) charecters.",
         "the password given has 0 characters"},
    };
    for (const auto& [arguments, message, reason] : cases) {
        // The same single line end goes to each command; for protect it is the password of 0
        // characters that its reason names.
        const CliRun run = RunCli(arguments, "\n");
        EXPECT_EQ(run.status, 1) << message;
        EXPECT_EQ(run.out, message + "\n");
        EXPECT_EQ(run.err, "fenwright-cli: " + reason + "\n") << message;
    }
    // Rebuilds the map without war3map.wtg. The password is long enough this time, so the missing
    // file is what stops the protection.
    ASSERT_EQ(StormCreate(map, {{"war3map.j", "// script"}}), "");
    const CliRun run = RunCli({"protect", map.string(), "--no-backup"}, "password\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Error Protecting Your File\n");
    EXPECT_EQ(run.err, "fenwright-cli: there is no file named war3map.wtg in the archive\n");
}

// Every file but the attributes, which record the changes' times.
FileMap WithoutAttributes(FileMap files) {
    // `files` is a copy, so the caller's map stays whole, and erasing a name that is absent does
    // nothing.
    files.erase("(attributes)");
    return files;
}

TEST_F(CliTest, UnprotectRestoresTheMapWithItsPasswordOnly) {
    // Taken before the protection, as the state that unprotect has to bring back.
    const FileMap original = StormReader(map).readAll();
    ASSERT_EQ(RunCli({"protect", map.string(), "--no-backup"}, "s3cret pass\n").status, 0);
    const std::string protectedBytes = ReadWholeFile(map);

    struct Refusal {
        fs::path map;
        std::string password;
        std::string message;
    };
    WriteWholeFile(folder / "text.w3x", "no archive");
    // "s3cret pas" lacks only the last character of the real password, so a comparison of
    // beginnings would wrongly let it through. The third row has the right password but a file
    // that is no archive.
    const std::vector<Refusal> refusals = {
        {map, "other pass",
         "Wrong password: the map was not protected with it; nothing was changed"},
        {map, "s3cret pas",
         "Wrong password: the map was not protected with it; nothing was changed"},
        {folder / "text.w3x", "s3cret pass", "Error Unprotecting Your File; nothing was changed"},
    };
    for (const auto& [target, password, message] : refusals) {
        const CliRun run = RunCli({"unprotect", target.string()}, password + "\n");
        EXPECT_EQ(run.status, 1) << password;
        EXPECT_EQ(run.out, message + "\n");
    }
    EXPECT_EQ(RunCli({"unprotect", (folder / "text.w3x").string()}, "s3cret pass\n").err,
              "fenwright-cli: not an MPQ archive\n");
    // One comparison after the loop covers all refusals of the map, since a change made by any of
    // them would still show.
    EXPECT_TRUE(SameBytes("protected map", protectedBytes, ReadWholeFile(map)));

    CliRun run = RunCli({"unprotect", map.string()}, "s3cret pass\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "File Unprotected OK\n");
    // Compares the archived files by name and content, not the map's bytes: the archive itself may
    // be laid out differently after the round trip.
    EXPECT_TRUE(
        SameFiles(WithoutAttributes(original), WithoutAttributes(StormReader(map).readAll())));
    EXPECT_EQ(RunCli({"verify", map.string()}).status, 0);

    // The map is an ordinary map again: changes work, and a second unprotect finds nothing.
    const std::string unprotectedBytes = ReadWholeFile(map);
    // The password is the right one, yet the answer is a message of its own and not "Wrong
    // password", as there is no protection to remove.
    run = RunCli({"unprotect", map.string()}, "s3cret pass\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "This map is not protected; nothing was changed\n");
    EXPECT_TRUE(SameBytes("unprotected map", unprotectedBytes, ReadWholeFile(map)));
    EXPECT_EQ(RunCli({"delete", map.string(), "war3map.j"}).out, "File deleted OK\n");
}

TEST_F(CliTest, WrongArgumentsGiveTheUsageAndTwo) {
    // The rows hold missing and surplus operands, unknown options, options that exclude each other
    // and values out of range. "disk" names no file made here, yet the status is 2 and not the 1
    // of an absent file, so the arguments are judged before the disk is looked at. "ADD" shows
    // that command names are case-sensitive.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"list"},
        {"list", map.string(), "--names"},
        {"list", map.string(), "--long=yes"},
        {"cat", map.string()},
        {"extract", map.string()},
        {"extract", map.string(), "--all", "war3map.j"},
        {"extract", map.string(), "war3map.j", "-q", "-x"},
        {"delete", map.string(), "war3map.j", "-q", "-x"},
        {"add", map.string(), "disk", "name", "--compress", "lzma"},
        {"add", map.string(), "disk", "name", "--compress=none", "--sector-crc"},
        {"add", map.string(), "disk", "--prefix", "p"},
        {"create", map.string(), "--hash-size", "-4"},
        {"create", map.string(), "--hash-size", "1000"},
        {"create", map.string(), "--sector-size", "256"},
        {"verify", map.string(), "--long"},
        {"info", map.string(), "extra"},
        {"unprotect", map.string(), "password"},
        {"add", map.string(), "disk"},
        {"add", map.string(), "disk", "name", "extra"},
        {"add", map.string(), "disk", "name", "--no-backup"},
        {"rename", map.string(), "old"},
        {"delete", map.string()},
        {"protect"},
        {"protect", map.string(), "password"},
        {"protect", map.string(), "--password=secret"},
        {"ADD", map.string(), "disk", "name"},
    };
    const std::string before = ReadWholeFile(map);
    for (const auto& arguments : wrong) {
        // The input is an acceptable password, so a protect row that went ahead despite its
        // arguments would alter the map and be caught after the loop.
        const CliRun run = RunCli(arguments, "password\n");
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("fenwright-cli: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("usage: fenwright-cli create MAP"), std::string::npos);
    }
    EXPECT_TRUE(SameBytes("map", before, ReadWholeFile(map)));
    EXPECT_FALSE(fs::exists(map.string() + ".000.bak"));
}

// Bytes that are not UTF-8 would reach the commands as replacement characters: another name,
// or an existing map reported missing. They are refused before anything is opened.
TEST_F(CliTest, ArgumentsAndPasswordsThatAreNotUtf8AreRefused) {
    // The name a bad byte would turn into, U+FFFD in its place.
    ASSERT_EQ(StormCreate(map, {{"war3map.j", "// script"}, {"war3map\xef\xbf\xbd.j", "other"}}),
              "");
    // In Latin-1 the byte E9 is a whole letter; in UTF-8 it opens a sequence of three bytes, and
    // the "." after it cannot continue one.
    const std::string latin = (folder / "carte\xe9.w3x").string();
    fs::copy_file(map, latin);
    WriteWholeFile(folder / "add.txt", "added");
    // Different ways to be invalid: FF occurs nowhere in UTF-8, a final C3 lacks its second byte,
    // ED A0 80 encodes a surrogate, and C0 AE is an overlong form of ".". The 600 bad bytes are
    // also too long for a password, but the encoding is judged first, so the status is 2 and not
    // 1.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"rename", latin, "war3map.j", "x.j"}, ""},
        {{"rename", map.string(), "war3map.j", "war3map\xff.j"}, ""},
        {{"rename", map.string(), "war3map\xe9.j", "x.j"}, ""},
        {{"delete", map.string(), "war3map.j\xc3"}, ""},
        {{"delete", map.string(), "--names", "-"}, "war3map.j\nwar3map\xe9.j\n"},
        {{"add", map.string(), (folder / "add.txt").string(), "x\xed\xa0\x80.txt"}, ""},
        {{"add", map.string(), (folder / "add\xc0\xae.txt").string(), "x.txt"}, ""},
        {{"protect", map.string()}, "pass\xe9word\n"},
        {{"protect", map.string()}, std::string(600, '\xe9') + "\n"},
    };
    const std::string before = ReadWholeFile(map);
    for (const auto& [arguments, input] : cases) {
        const CliRun run = RunCli(arguments, input);
        // Only the first 20 bytes of the input are shown, to keep the 600-byte password out of a
        // failure's text.
        const std::string what = ::testing::PrintToString(arguments) + " " + input.substr(0, 20);
        EXPECT_EQ(run.status, 2) << what;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_NE(run.err.find("not valid UTF-8"), std::string::npos) << what << ": " << run.err;
        EXPECT_NE(run.err.find("usage: fenwright-cli"), std::string::npos) << what;
    }
    EXPECT_TRUE(SameBytes("map", before, ReadWholeFile(map)));
    EXPECT_TRUE(SameBytes("map of a Latin-1 name", before, ReadWholeFile(latin)));
    // A name read from --names is refused as its argument would be, and says which it is.
    const std::string refusal = RunCli({"delete", map.string(), "--names", "-"}, "a\nb\xff\n").err;
    // Counting starts at 1: "a" is name 1 and the bad "b\xff" is name 2. Only the first line is
    // compared, since more text may follow.
    EXPECT_EQ(refusal.substr(0, refusal.find('\n')),
              "fenwright-cli: name 2 of standard input is not valid UTF-8");
    // The map, its copy under the Latin-1 name and add.txt: a backup or temporary file left by a
    // refused command would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3);

    // UTF-8 beyond ASCII passes, and a long password line of such characters is refused for
    // its length.
    const std::string accented = (folder / "carte\xc3\xa9.w3x").string();
    fs::copy_file(map, accented);
    CliRun run = RunCli({"rename", accented, "war3map.j", "d\xc3\xa9j\xc3\xa0.j"});
    EXPECT_EQ(run.out, "File renamed OK\n");
    EXPECT_TRUE(StormReader(accented).read("d\xc3\xa9j\xc3\xa0.j"));
    // The leading "x" makes 601 bytes of 301 characters, with each two-byte character starting at
    // an odd offset. Input cut after an even number of bytes, such as 512, would end inside a
    // character, and the answer must still be about length, not encoding.
    std::string cut = "x";
    for (int i = 0; i < 300; ++i) {
        cut += "\xc3\xa9";
    }
    run = RunCli({"protect", map.string(), "--no-backup"}, cut + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Your password must be less then twenty (20) charecters.\n");
}

TEST_F(CliTest, TheBackupWarningGoesToStandardError) {
    // Fills each number from .000.bak to .999.bak, so that no free name is left for the new
    // backup.
    for (int number = 0; number < 1000; ++number) {
        char name[16];
        std::snprintf(name, sizeof name, ".%03d.bak", number);
        WriteWholeFile(map.string() + name, "old");
    }
    const std::string before = ReadWholeFile(map);
    const CliRun run = RunCli({"protect", map.string()}, "password\n");
    // The warning does not count as a failure: the map is protected, and the status and message
    // are those of a run without it.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "File Protected Sucessfully\n");
    EXPECT_EQ(run.err, "Holy Shit! You have 999 backup copies of this map! Better Go delete some, "
                       "This will now overwrite number 999.\n");
    // The file held "old" before the run, so the map's earlier bytes show that the last number was
    // really overwritten.
    EXPECT_TRUE(SameBytes("backup 999", before, ReadWholeFile(map.string() + ".999.bak")));
}

TEST_F(CliTest, AFailedBackupStopsTheProtectionAndLeavesTheMap) {
    // A folder in the backup's place, holding a folder of the map's name: the copy cannot land.
    fs::create_directories(fs::path(map.string() + ".000.bak") / map.filename());
    const std::string before = ReadWholeFile(map);
    const CliRun run = RunCli({"protect", map.string()}, "password\n");
    EXPECT_EQ(run.out, "Error Protecting Your File\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Could not copy the map to ", 0), 0u) << run.err;
    // Searched for and not compared whole, because the text before it names the backup's path and
    // the system's reason.
    EXPECT_NE(run.err.find("fenwright-cli: the backup copy could not be made; the map was not "
                           "changed\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(SameBytes("map", before, ReadWholeFile(map)));
}

// A file size limit (ulimit -f) stops a change as a full disk does: its message and reason, and
// the map and its folder as they were, instead of the signal ending the program midway.
TEST_F(CliTest, AFileSizeLimitFailsTheChangeAndLeavesTheMap) {
    // At 300000 bytes it is far larger than the 65536 bytes that the add case leaves beyond the
    // map's end, so the write must hit the limit partway.
    WriteWholeFile(folder / "noise.bin", MakeBytes(300000, 5, false));
    const std::string before = ReadWholeFile(map);
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        rlim_t limit;
        std::string message;
        std::string reason;
    };
    // The limits follow from the map's size: the add can write past the old end before it fails,
    // so the part already written has to be undone, while half the map's size stops the backup
    // copy before it is complete.
    const std::vector<Case> cases = {
        // The new file's bytes go past the map's end and stop at the limit.
        {{"add", map.string(), (folder / "noise.bin").string(), "noise.bin", "--no-compress"},
         "",
         before.size() + 65536,
         "Error Adding Your File To The Archive",
         "fenwright-cli: write failed: File too large\n"},
        // The backup copy is as large as the map.
        {{"protect", map.string()},
         "password\n",
         before.size() / 2,
         "Error Protecting Your File",
         "File too large"},
    };
    // Already in sorted order, as "(" comes before "n"; the directory listing below is sorted to
    // match, since its own order is unspecified.
    const std::vector<fs::path> entries = {map, folder / "noise.bin"};
    for (const auto& [arguments, input, limit, message, reason] : cases) {
        // Puts the map back for each case, so that damage done by one does not make the next fail
        // as well.
        WriteWholeFile(map, before);
        const CliRun run = RunCli(arguments, input, 30, "", limit);
        EXPECT_EQ(run.status, 1) << message;
        EXPECT_EQ(run.out, message + "\n");
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_TRUE(SameBytes(message, before, ReadWholeFile(map)));
        // A listing of the whole folder also catches a partial backup or a temporary file left
        // behind, which comparing the map alone would miss.
        std::vector<fs::path> now(fs::directory_iterator(folder.path()), fs::directory_iterator());
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, entries) << message;
    }
}

// A create or a backup copy killed midway leaves its temporary file beside the map; the next
// one in that folder removes it, but not one that a running writer holds.
TEST_F(CliTest, CreateAndTheBackupRemoveStaleTemporariesButNotLiveOnes) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
    };
    // Both commands write a new file into this folder: create the map itself, protect its backup,
    // which is why --no-backup is not given. Each has to clear both kinds of temporary name.
    const std::vector<Case> cases = {
        {{"create", (folder / "new.w3x").string()}, ""},
        {{"protect", map.string()}, "password\n"},
    };
    for (const auto& [arguments, input] : cases) {
        const std::vector<fs::path> stale = {folder / ".fenwright-4242.part",
                                             folder / ".fenwright-copy-St4le1"};
        const std::vector<fs::path> live = {folder / ".fenwright-77.part",
                                            folder / ".fenwright-copy-L1veAa"};
        // Stale and live files get the same age, so the lock is the only thing that tells them
        // apart; a removal that went by age alone would take the live ones too.
        const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
        std::vector<int> held;
        for (const std::vector<fs::path>* paths : {&stale, &live}) {
            for (const fs::path& path : *paths) {
                WriteWholeFile(path, "half a map");
                fs::last_write_time(path, anHourAgo);
            }
        }
        for (const fs::path& path : live) {
            // The lock belongs to the open file, so the descriptor is kept until after the run.
            // O_CLOEXEC keeps the child from inheriting it and with it the lock.
            held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.back(), LOCK_EX), 0) << path;
        }
        const CliRun run = RunCli(arguments, input);
        EXPECT_EQ(run.status, 0) << arguments[0] << ": " << run.err;
        for (const fs::path& path : stale) {
            EXPECT_FALSE(fs::exists(path)) << arguments[0] << " left " << path.filename();
        }
        for (const fs::path& path : live) {
            EXPECT_TRUE(fs::exists(path)) << arguments[0] << " removed " << path.filename();
            // Removed by the test so that the next case starts with new files; the locks end when
            // the descriptors are closed below.
            fs::remove(path);
        }
        for (const int fd : held) {
            ::close(fd);
        }
    }
}

} // namespace
