#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "platform/dialog/MessageBox.h"
#include "protection/ProtectableMap.h"
#include "protection/Protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kMarker = "Protected With Orlwen's Fenwright";

// The suffix file's name as StormLib must be asked for it. The format's name hash takes "/" for
// "\\", and so does our library, but StormLib's lookup tells them apart: a digest holding "/" is
// found there only in its "\\" spelling.
std::string SuffixFileForStorm(const Text& password) {
    std::string name = "PROT_" + ToAnsi(PasswordDigest(password, 4));
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Everything the map held before, read by StormLib: its names come from its list file.
struct MapBefore {
    std::string bytes;
    FileMap files;
    std::vector<std::string> names;
};

MapBefore ReadBefore(const fs::path& map) {
    StormReader reader(map);
    return {ReadWholeFile(map), reader.readAll({"(listfile)", "war3map.wtg"}), reader.names()};
}

// Checks the protected layout that the map holds and gives its suffix.
std::string ExpectProtectedLayout(const fs::path& map, const MapBefore& before,
                                  const Text& password) {
    StormReader reader(map);
    EXPECT_TRUE(reader.isOpen()) << reader.error();
    EXPECT_EQ(reader.read("PROTECTED"), kMarker);
    EXPECT_EQ(reader.read("war3map.wtg"), "");
    EXPECT_FALSE(reader.has("(listfile)"));
    EXPECT_FALSE(reader.read("(listfile)"));

    const std::string suffixFile = SuffixFileForStorm(password);
    const std::string suffix = reader.read(suffixFile).value_or("");
    EXPECT_EQ(suffix.size(), 10u) << suffixFile;
    for (const char c : suffix) {
        EXPECT_GE(c, 65);
        EXPECT_LE(c, 125);
    }
    EXPECT_TRUE(SameBytes("PROT_WTG_", before.files.at("war3map.wtg"),
                          reader.read("PROT_WTG_" + suffix).value_or("<unreadable>")));
    EXPECT_TRUE(SameBytes("PROT_LIST_", before.files.at("(listfile)"),
                          reader.read("PROT_LIST_" + suffix).value_or("<unreadable>")));

    // Every other file reads back as it was ("(attributes)" follows the library's changes).
    FileMap expected = before.files;
    for (const char* changed : {"(listfile)", "(attributes)", "war3map.wtg"}) {
        expected.erase(changed);
    }
    FileMap after;
    for (const auto& [name, bytes] : expected) {
        after[name] = reader.read(name).value_or("<unreadable>");
    }
    EXPECT_TRUE(SameFiles(expected, after));
    return suffix;
}

class RecordingPresenter final : public MessagePresenter {
  public:
    RecordingPresenter() : previous_(InstallMessagePresenter(this)) {}
    ~RecordingPresenter() override { InstallMessagePresenter(previous_); }
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;

  private:
    MessagePresenter* previous_;
};

class ProtectTest : public ::testing::Test {
  protected:
    TempFolder folder;
    fs::path map = folder / "(4)Lost Temple.w3m";
    RecordingPresenter boxes;

    void SetUp() override { ASSERT_EQ(MakeMap(map, true, true), ""); }

    static std::string MakeMap(const fs::path& path, bool withTriggers, bool withList) {
        std::vector<StormFile> files = {{"war3map.j", MakeBytes(30000, 11)},
                                        {"war3map.w3i", MakeBytes(700, 12, false)},
                                        {"war3map.w3e", MakeBytes(20000, 13, false)}};
        if (withTriggers) {
            files.push_back({"war3map.wtg", MakeBytes(12000, 14)});
        }
        StormOptions options;
        options.listFile = withList;
        return StormCreate(path, files, options);
    }

    Text Protect(const Text& password, std::int16_t backup = 1) {
        CommandInputs inputs;
        inputs.MPQFile = FromAnsi(map.string());
        inputs.MPQChoice = 4;
        inputs.Pass = password;
        inputs.ProtectBackup = backup;
        return ProtectCommand(inputs);
    }
    fs::path BackupName(int number) const {
        return map.string() + (number == 0 ? ".000.bak" : ".001.bak");
    }
};

TEST_F(ProtectTest, LeavesTheProtectedLayoutAndABackupOfTheMapAsItWas) {
    const MapBefore before = ReadBefore(map);
    // The digest of "aaaaaa" is "C0mrS'", worked out by hand beside the digest's own tests.
    EXPECT_EQ(ToAnsi(Protect(u"aaaaaa")), "File Protected Sucessfully");
    ExpectProtectedLayout(map, before, u"aaaaaa");
    EXPECT_TRUE(StormReader(map).read("PROT_C0mrS'"));
    EXPECT_TRUE(SameBytes("backup", before.bytes, ReadWholeFile(BackupName(0))));
    EXPECT_FALSE(fs::exists(BackupName(1)));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ProtectTest, PasswordsOutsideSixToTwentyCharactersChangeNothing) {
    const std::string before = ReadWholeFile(map);
    EXPECT_EQ(ToAnsi(Protect(u"five5")), "Your password must be at least six (6) charecters.");
    EXPECT_EQ(ToAnsi(Protect(u"")), "Your password must be at least six (6) charecters.");
    EXPECT_EQ(ToAnsi(Protect(Text(21, u'x'))),
              "Your password must be less then twenty (20) charecters.");
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(map)));
    EXPECT_FALSE(fs::exists(BackupName(0)));
}

TEST_F(ProtectTest, SixAndTwentyCharactersProtectAndBlanksCount) {
    EXPECT_EQ(ToAnsi(Protect(u"  six ")), "File Protected Sucessfully");
    EXPECT_TRUE(StormReader(map).has("PROT_" + ToAnsi(PasswordDigest(u"  six ", 4))));

    const fs::path other = folder / "twenty.w3m";
    ASSERT_EQ(MakeMap(other, true, true), "");
    const MapBefore before = ReadBefore(other);
    map = other;
    // Its digest ends in "/", which the suffix file's name keeps as it is.
    const Text twenty = u"twenty characters \u00e9!";
    ASSERT_EQ(twenty.size(), 20u);
    ASSERT_EQ(ToAnsi(PasswordDigest(twenty, 4)).back(), '/');
    EXPECT_EQ(ToAnsi(Protect(twenty)), "File Protected Sucessfully");
    ExpectProtectedLayout(other, before, twenty);
}

TEST_F(ProtectTest, MakesNoBackupUnlessExactlyTicked) {
    EXPECT_EQ(ToAnsi(Protect(u"password", 2)), "File Protected Sucessfully");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    ASSERT_EQ(MakeMap(map, true, true), "");
    EXPECT_EQ(ToAnsi(Protect(u"password", 0)), "File Protected Sucessfully");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(ProtectTest, AMapWithoutItsTriggerFileOrListIsAnError) {
    for (const bool withTriggers : {false, true}) {
        ASSERT_EQ(MakeMap(map, withTriggers, !withTriggers), "");
        const std::string before = ReadWholeFile(map);
        EXPECT_EQ(ToAnsi(Protect(u"password")), "Error Protecting Your File") << withTriggers;
        // The backup holds the map as it was; the map itself is left as the steps left it.
        EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(BackupName(0))));
        fs::remove(BackupName(0));
    }
}

TEST_F(ProtectTest, TheSamePasswordNamesTheSameSuffixFileInTwoMaps) {
    const fs::path second = folder / "second.w3m";
    ASSERT_EQ(MakeMap(second, true, true), "");
    EXPECT_NE(ProtectMap(FromAnsi(map.string()), u"shared secret"), 0);
    EXPECT_NE(ProtectMap(FromAnsi(second.string()), u"shared secret"), 0);
    const std::string suffixFile = SuffixFileForStorm(u"shared secret");
    const auto first = StormReader(map).read(suffixFile);
    const auto other = StormReader(second).read(suffixFile);
    ASSERT_TRUE(first && other);
    EXPECT_NE(*first, *other) << "each protection draws its own suffix";
}

TEST(ProtectRealMaps, EveryFixtureMapIsProtectedOrRefusedAsItsFilesSay) {
    SKIP_WITHOUT_FIXTURES();
    RecordingPresenter boxes;
    for (const fs::path& fixture : FixtureArchives()) {
        SCOPED_TRACE(fixture.filename().string());
        TempFolder folder;
        const fs::path map = folder / fixture.filename().string();
        fs::copy_file(fixture, map);
        fs::permissions(map, fs::perms::owner_read | fs::perms::owner_write);
        const MapBefore before = ReadBefore(map);
        StormReader reader(map);
        if (!reader.isOpen() || reader.has("PROTECTED")) {
            continue; // refused before the Protect command is reached
        }
        const bool protectable =
            Protectable(map, before.files.count("(listfile)"), before.files.count("war3map.wtg"));
        CommandInputs inputs;
        inputs.MPQFile = FromAnsi(map.string());
        inputs.MPQChoice = 4;
        inputs.Pass = u"map maker";
        inputs.ProtectBackup = 1;
        const std::string message = ToAnsi(ProtectCommand(inputs));
        EXPECT_TRUE(SameBytes("backup", before.bytes, ReadWholeFile(map.string() + ".000.bak")));
        if (!protectable) {
            EXPECT_EQ(message, "Error Protecting Your File");
            continue;
        }
        EXPECT_EQ(message, "File Protected Sucessfully");
        ExpectProtectedLayout(map, before, inputs.Pass);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
