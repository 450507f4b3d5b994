// The command logic on real archives, without the window: every message of the four commands,
// the outcome's success and reason, and the extraction path rules.
#include "commands/ExecuteCommand.h"
#include "commands/ExtractPath.h"
#include "common/Fixtures.h"
#include "common/RecordingPresenter.h"
#include "common/StormArchive.h"
#include "protection/ProtectableMap.h"
#include "protection/Protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr const char* kMissing = "This MPQ File Does Not Exist";
constexpr const char* kProtected = "This file is protected and may not be altered.";

// Each call carries out the command for real on the archive, so the order of calls within a test
// matters. The placeholder text stands for an empty outcome and differs from all the expected
// messages, so a comparison then fails with readable output instead of dereferencing an empty
// optional.
std::string Message(const CommandInputs& inputs) {
    const std::optional<CommandOutcome> outcome = ExecuteCommand(inputs);
    return outcome ? ToAnsi(outcome->message) : "<no message>";
}

// Fills only what the commands share. Name and password fields keep their defaults until a test
// sets them. Backup is switched on here, so a protect that should not make one must set
// ProtectBackup to 0.
CommandInputs Command(const fs::path& archive, std::int16_t choice) {
    CommandInputs inputs;
    inputs.MPQFile = FromAnsi(archive.string());
    inputs.MPQChoice = choice;
    inputs.AddCompress = 1;
    inputs.ProtectBackup = 1;
    return inputs;
}

// GoogleTest builds a new fixture object for each test, so commands that change the archive cannot
// affect another test.
class ExecuteCommandTest : public ::testing::Test {
  protected:
    TempFolder folder;
    // Built from folder, so folder must stay declared above it: members are initialised in
    // declaration order.
    fs::path archive = folder / "map.w3x";
    RecordingPresenter boxes;

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running against a half-made archive.
        // The war3map.wtg entry matters for protect: the test that leaves it out expects
        // protecting to fail.
        ASSERT_EQ(StormCreate(archive, {{"war3map.j", "// script"},
                                        {"war3map.wtg", MakeBytes(3000, 5)},
                                        {"war3map.w3i", "info"}}),
                  "");
    }
    // Opens a new reader on each call, so it sees what the last command left on disk. An absent
    // file gives nullopt, which is how the tests check that a name is gone.
    std::optional<std::string> Read(const std::string& name) const {
        return StormReader(archive).read(name);
    }
};

TEST_F(ExecuteCommandTest, NothingThatIsNotAnOrdinaryFileIsAnArchive) {
    const fs::path hidden = folder / ".hidden.w3x";
    // A byte-for-byte copy of a valid archive, so only the leading dot in its name can be the
    // cause of the refusal.
    fs::copy_file(archive, hidden);
    // An ordinary blocking open of a pipe for reading waits for a writer, so code that opened the
    // path before checking its type would hang here.
    ASSERT_EQ(::mkfifo((folder / "pipe.w3x").c_str(), 0600), 0);
    // The last path is the real archive plus a trailing blank. It would be found if the path were
    // trimmed, so it shows that the path is taken as typed.
    for (const fs::path& path : {folder / "missing.w3x", folder.path(), hidden, folder / "pipe.w3x",
                                 fs::path(), fs::path(archive.string() + " ")}) {
        // Choice 0 selects no command and still gives the message, so the path is checked before
        // the choice.
        for (std::int16_t choice = 0; choice <= 4; ++choice) {
            EXPECT_EQ(Message(Command(path, choice)), kMissing) << path << " " << choice;
        }
    }
}

TEST_F(ExecuteCommandTest, NoCommandSelectedGivesNoMessageAndChangesNothing) {
    const std::string before = ReadWholeFile(archive);
    for (const std::int16_t choice : std::initializer_list<std::int16_t>{0, 5, -1, 32767}) {
        CommandInputs inputs = Command(archive, choice);
        inputs.Delete = u"war3map.j";
        EXPECT_FALSE(ExecuteCommand(inputs)) << choice;
    }
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(archive)));
}

TEST_F(ExecuteCommandTest, RenameGivesEachOfItsMessages) {
    CommandInputs inputs = Command(archive, 2);
    inputs.Rename1 = u" war3map.j"; // as typed: the blank is part of the name
    inputs.Rename2 = u"script.j";
    EXPECT_EQ(Message(inputs), "The file you want to rename does not exist");
    inputs.Rename1 = u"war3map.j";
    inputs.Rename2 = u"war3map.w3i"; // the library refuses a name that is taken
    EXPECT_EQ(Message(inputs), "Error Renaming Your File");
    inputs.Rename2 = u"";
    EXPECT_EQ(Message(inputs), "Error Renaming Your File");
    // Both refused renames must leave the source under its old name, which the successful rename
    // below depends on.
    EXPECT_EQ(Read("war3map.j"), "// script");
    // The backslash belongs to the name stored in the archive; no folder on disk is involved.
    inputs.Rename2 = u"Scripts\\war3map.j";
    EXPECT_EQ(Message(inputs), "File renamed OK");
    EXPECT_EQ(Read("Scripts\\war3map.j"), "// script");
    EXPECT_FALSE(Read("war3map.j"));
}

TEST_F(ExecuteCommandTest, DeleteGivesItsMessages) {
    CommandInputs inputs = Command(archive, 3);
    inputs.Delete = u"war3map.w3e";
    EXPECT_EQ(Message(inputs), "The file you want to delete does not exist");
    // An empty name gets the same answer as an absent one, not a message of its own.
    inputs.Delete = u"";
    EXPECT_EQ(Message(inputs), "The file you want to delete does not exist");
    inputs.Delete = u"war3map.w3i";
    EXPECT_EQ(Message(inputs), "File deleted OK");
    EXPECT_FALSE(Read("war3map.w3i"));
    EXPECT_EQ(Read("war3map.j"), "// script");
}

TEST_F(ExecuteCommandTest, AddGivesItsMessages) {
    WriteWholeFile(folder / "readme.txt", "read me");
    CommandInputs inputs = Command(archive, 1);
    // Add1 is the path on disk and Add2 the name the file gets inside the archive.
    inputs.Add1 = FromAnsi((folder / "readme.txt").string());
    inputs.Add2 = u"readme.txt";
    EXPECT_EQ(Message(inputs), "File Added OK");
    EXPECT_EQ(Read("readme.txt"), "read me");
    inputs.Add1 = FromAnsi((folder / "absent.txt").string());
    EXPECT_EQ(Message(inputs), "Error Adding Your File To The Archive");
}

TEST_F(ExecuteCommandTest, ProtectGivesItsMessagesAndThenEveryCommandIsRefused) {
    CommandInputs inputs = Command(archive, 4);
    inputs.Pass = u"short";
    EXPECT_EQ(Message(inputs), "Your password must be at least six (6) charecters.");
    // The refused passwords have 5 and 21 characters; the accepted one below has 13, counting its
    // blank.
    inputs.Pass = Text(21, u'p');
    EXPECT_EQ(Message(inputs), "Your password must be less then twenty (20) charecters.");
    inputs.Pass = u"correct horse";
    EXPECT_EQ(Message(inputs), "File Protected Sucessfully");
    // Protecting adds this entry to the archive. The fixture test at the end looks for the same
    // name to tell whether a map is already protected.
    EXPECT_EQ(Read("PROTECTED"), "Protected With Orlwen's Fenwright");

    // Taken after the successful protect, so the final comparison covers only the refused
    // commands.
    const std::string protectedBytes = ReadWholeFile(archive);
    WriteWholeFile(folder / "x.txt", "x");
    for (std::int16_t choice = 0; choice <= 4; ++choice) {
        // Even with inputs that every command would refuse, the protection comes first.
        EXPECT_EQ(Message(Command(archive, choice)), kProtected) << choice;
        // The same choice again with usable inputs, so the refusal cannot be put down to an empty
        // name or a short password.
        CommandInputs full = Command(archive, choice);
        full.Add1 = FromAnsi((folder / "x.txt").string());
        full.Add2 = u"x.txt";
        full.Rename1 = u"war3map.j";
        full.Rename2 = u"y.j";
        full.Delete = u"war3map.j";
        full.Pass = u"another password";
        EXPECT_EQ(Message(full), kProtected) << choice;
    }
    EXPECT_TRUE(SameBytes("archive", protectedBytes, ReadWholeFile(archive)));
    // One backup comes from the one successful protect. The attempts refused for their password or
    // because the map was already protected must not leave a second.
    EXPECT_TRUE(fs::exists(archive.string() + ".000.bak"));
    EXPECT_FALSE(fs::exists(archive.string() + ".001.bak"));
}

TEST_F(ExecuteCommandTest, AMapWithoutTriggersCannotBeProtectedAndStaysOpenToChanges) {
    // Replaces the archive from SetUp with one that has no war3map.wtg.
    ASSERT_EQ(StormCreate(archive, {{"war3map.j", "// script"}, {"war3map.w3i", "info"}}), "");
    const std::string before = ReadWholeFile(archive);
    CommandInputs inputs = Command(archive, 4);
    inputs.Pass = u"password";
    inputs.ProtectBackup = 0;
    EXPECT_EQ(Message(inputs), "Error Protecting Your File");
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(archive)));
    // A delete that works shows that the failed protect did not leave the map marked as protected.
    CommandInputs erase = Command(archive, 3);
    erase.Delete = u"war3map.w3i";
    EXPECT_EQ(Message(erase), "File deleted OK");
}

// Success is the outcome's flag, and each failure carries the reason behind its message.
TEST_F(ExecuteCommandTest, TheOutcomeSaysWhetherItSucceededAndWhy) {
    WriteWholeFile(folder / "notes.txt", "notes");
    CommandInputs add = Command(archive, 1);
    add.Add1 = FromAnsi((folder / "notes.txt").string());
    add.Add2 = u"notes.txt";
    // Copies the valid add and changes only the disk path, so the missing source is the sole
    // reason for failure.
    CommandInputs missingDisk = add;
    missingDisk.Add1 = FromAnsi((folder / "absent").string());
    CommandInputs rename = Command(archive, 2);
    rename.Rename1 = u"war3map.j";
    // The archive holds this name in lower case. The clash is still found, since names match
    // without regard to case, and the reason repeats the name as typed.
    rename.Rename2 = u"WAR3MAP.W3I";
    CommandInputs erase = Command(archive, 3);
    erase.Delete = u"absent";
    CommandInputs shortPass = Command(archive, 4);
    shortPass.Pass = u"abc";
    CommandInputs noMap = Command(folder / "none.w3x", 3);
    struct Case {
        CommandInputs inputs;
        bool succeeded;
        std::string reason;
    };
    // All cases but the last two run on the same archive, in this order. Only the first changes
    // it, so war3map.j and war3map.w3i are still there when the rename is tried.
    const std::vector<Case> cases = {
        {add, true, ""},
        {missingDisk, false, (folder / "absent").string() + ": No such file or directory"},
        {rename, false, "a file named WAR3MAP.W3I is already in the archive"},
        {erase, false, "there is no file named absent in the archive"},
        {shortPass, false, "the password given has 3 characters"},
        {noMap, false, (folder / "none.w3x").string() + ": No such file or directory"},
        {Command(folder.path(), 3), false, folder.path().string() + ": not a regular file"},
    };
    for (const auto& [inputs, succeeded, reason] : cases) {
        const std::optional<CommandOutcome> outcome = ExecuteCommand(inputs);
        // Must be fatal, because the next lines dereference the outcome.
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->succeeded, succeeded) << ToAnsi(outcome->message);
        EXPECT_EQ(outcome->reason, reason) << ToAnsi(outcome->message);
    }
}

// A folder in the backup's place: the window goes on and protects; a script's protect stops
// with the map as it was.
TEST_F(ExecuteCommandTest, AFailedBackupStopsProtectOnlyWhenAskedTo) {
    // The backup name is taken by a folder holding another folder with the archive's own name. A
    // file can neither replace the outer one nor be copied into it under that name.
    fs::create_directories(fs::path(archive.string() + ".000.bak") / archive.filename());
    CommandInputs protect = Command(archive, 4);
    protect.Pass = u"password";
    const std::string before = ReadWholeFile(archive);
    std::optional<CommandOutcome> outcome = ExecuteCommand(protect, FailedBackup::Stop);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->succeeded);
    EXPECT_EQ(ToAnsi(outcome->message), "Error Protecting Your File");
    EXPECT_EQ(outcome->reason, "the backup copy could not be made; the map was not changed");
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(archive)));
    // The count adds up over the test: one box for this failed backup, and a second for the next
    // attempt, which fails to back up again but still protects.
    ASSERT_EQ(boxes.shown.size(), 1u);

    // Without the second argument a failed backup does not stop the command, so the same inputs
    // now succeed.
    outcome = ExecuteCommand(protect);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->succeeded);
    EXPECT_EQ(ToAnsi(outcome->message), "File Protected Sucessfully");
    EXPECT_EQ(boxes.shown.size(), 2u);
}

TEST(ExtractPathTest, NamesLandBelowTheFolderOrAreRefusedWithAReason) {
    // Both slashes separate parts, so "a/b\c" gives a, b and c. A trailing separator or an empty
    // name leaves an empty part, while a leading one is reported as an absolute name instead. Dots
    // are refused only as a whole part, so "..x" passes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"war3map.j", "war3map.j"},
        {"Units\\Human\\footman.mdx", "Units/Human/footman.mdx"},
        {"a/b\\c", "a/b/c"},
        {"..x\\y..", "..x/y.."},
        {"\\root.txt", "refused: an absolute name would land outside the folder"},
        {"/root.txt", "refused: an absolute name would land outside the folder"},
        {"C:\\x.txt", "refused: a name with a drive letter would land outside the folder"},
        {"a\\\\b", "refused: a name with an empty part would land outside the folder"},
        {"a\\", "refused: a name with an empty part would land outside the folder"},
        {"", "refused: a name with an empty part would land outside the folder"},
        {"..\\x", "refused: a name with a \"..\" part would land outside the folder"},
        {"a\\.\\b", "refused: a name with a \".\" part would land outside the folder"},
        {"new\nline.txt", "refused: a name with a control character"},
        {"tab\there", "refused: a name with a control character"},
        {"del\x7f", "refused: a name with a control character"},
    };
    for (const auto& [name, expected] : cases) {
        const ExtractPath path = ExtractPathOf(name);
        // Folds both results into one string, so a single table covers accepted and refused names.
        EXPECT_EQ(path.refusal.empty() ? path.Joined() : "refused: " + path.refusal, expected)
            << name;
        // Exactly one of parts and refusal is filled, so a refused name offers no parts that could
        // be used by mistake.
        EXPECT_EQ(path.parts.empty(), !path.refusal.empty()) << name;
    }
    // Control bytes become \x and two upper-case hex digits, so a line feed reads \x0A.
    // Backslashes and bytes above 0x7F, here a two-byte UTF-8 letter, pass through unchanged.
    EXPECT_EQ(EscapedName("new\nline\x1f\x7f\\b\xc3\xa9"), "new\\x0Aline\\x1F\\x7F\\b\xc3\xa9");
}

// Runs the command in a child process that has dropped to the user "nobody" and gives its
// message, or nullopt when the drop is not possible here.
std::optional<std::string> MessageAsNobody(const CommandInputs& inputs) {
    const passwd* nobody = ::getpwnam("nobody");
    int ends[2];
    if (nobody == nullptr || ::pipe(ends) != 0) {
        return std::nullopt;
    }
    // The child has its own copy of the inputs but works on the same files on disk. It leaves
    // through _exit, so it runs no destructors that would delete the parent's temporary folder and
    // does not carry on with the remaining tests.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The group has to be changed first, because after setuid the process no longer has the
        // right to do it. Without root rights this fails, and exit code 3 becomes nullopt in the
        // parent.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            ::_exit(3);
        }
        const std::string message = Message(inputs);
        [[maybe_unused]] const ssize_t written = ::write(ends[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string message;
    char buffer[256];
    // Reading ends only once no write end is open, which is why the parent closes its own copy
    // before this loop.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed drop or a crash discards whatever was read, so a partial message is never compared.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return message;
}

TEST_F(ExecuteCommandTest, AnArchiveThatCannotBeWrittenGivesEachCommandsError) {
    // Readable by everyone; neither the archive nor its folder writable by "nobody".
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(archive,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    WriteWholeFile(folder / "x.txt", "x");
    // The file to add is open to everyone, so a failing add must be due to the archive and not to
    // its source.
    fs::permissions(folder / "x.txt", fs::perms::all);
    const std::string before = ReadWholeFile(archive);

    CommandInputs rename = Command(archive, 2);
    rename.Rename1 = u"war3map.j";
    rename.Rename2 = u"y.j";
    CommandInputs erase = Command(archive, 3);
    erase.Delete = u"war3map.j";
    CommandInputs add = Command(archive, 1);
    add.Add1 = FromAnsi((folder / "x.txt").string());
    add.Add2 = u"x.txt";
    CommandInputs protect = Command(archive, 4);
    protect.Pass = u"password";
    // With no backup requested, the failure comes from protecting the map and not from a copy into
    // the read-only folder.
    protect.ProtectBackup = 0;

    // The first call also finds out whether dropping rights works here; if not, the test is
    // skipped rather than failed.
    const std::optional<std::string> renamed = MessageAsNobody(rename);
    if (!renamed) {
        GTEST_SKIP() << "cannot drop to the user \"nobody\" here";
    }
    EXPECT_EQ(*renamed, "Error Renaming Your File");
    EXPECT_EQ(MessageAsNobody(erase), "Error Deleting Your File");
    EXPECT_EQ(MessageAsNobody(add), "Error Adding Your File To The Archive");
    EXPECT_EQ(MessageAsNobody(protect), "Error Protecting Your File");
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(archive)));
}

TEST(ExecuteCommandRealMaps, ProtectedFixturesAreRefusedAndOthersProtectOnce) {
    SKIP_WITHOUT_FIXTURES();
    RecordingPresenter boxes;
    for (const fs::path& fixture : FixtureArchives()) {
        SCOPED_TRACE(fixture.filename().string());
        // A new folder for each fixture, with the commands run on a copy, so the fixture itself
        // stays unchanged.
        TempFolder folder;
        const fs::path map = folder / fixture.filename().string();
        CopyFixture(fixture, map);
        bool wasProtected = false;
        bool protectable = false;
        {
            // The inner block closes the reader before the command opens the map. The expected
            // result is worked out here, while the map is still in its original state.
            StormReader reader(map);
            wasProtected = reader.has("PROTECTED");
            protectable = Protectable(map, reader.has("(listfile)"), reader.has("war3map.wtg"));
        }
        CommandInputs protect = Command(map, 4);
        protect.Pass = u"map maker";
        protect.ProtectBackup = 0;
        const std::string before = ReadWholeFile(map);
        const std::string message = Message(protect);
        if (wasProtected) {
            EXPECT_EQ(message, kProtected);
            continue;
        }
        EXPECT_EQ(message,
                  protectable ? "File Protected Sucessfully" : "Error Protecting Your File");
        // Protected and refused from now on, or left as it was and open to every command.
        if (!protectable) {
            EXPECT_TRUE(SameBytes("map", before, ReadWholeFile(map)));
        }
        // The inputs are left empty, so on an unprotected map these commands may fail, but with a
        // message other than the refusal. The comparison therefore has to equal protectable for
        // all four choices.
        for (std::int16_t choice = 1; choice <= 4; ++choice) {
            EXPECT_EQ(Message(Command(map, choice)) == kProtected, protectable) << choice;
        }
    }
}

} // namespace
