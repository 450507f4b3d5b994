/*
 * Tests the functions that add a disk file, a buffer or a text to an archive, and the Add command
 * built over them. Each test starts from a new archive in a temporary folder, holding one script
 * file. It adds through the module, where a result of 0 means that nothing was added, and then
 * reads the archive back through StormReader to compare bytes and block flags. The failure tests
 * compare the whole archive file before and after, so even a partial write would show.
 */
#include "archive/MPQModule.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// More than one sector, so that the audio compression shows past the first (lossless) sector.
const std::string& Wave() {
    // Built on the first call and then shared, so the tests compare against the very same bytes.
    static const std::string wave = MakeWav(2, 30000);
    return wave;
}

class AddFilesTest : public ::testing::Test {
  protected:
    // The order of these three members matters: archive is initialised from folder, and path from
    // archive.
    TempFolder folder;
    fs::path archive = folder / "add.w3x";
    Text path = FromAnsi(archive.string());

    // StormCreate answers with an empty string on success. A failure here is fatal, so the test
    // body does not run on a missing archive.
    void SetUp() override { ASSERT_EQ(StormCreate(archive, {{"war3map.j", "// script"}}), ""); }

    // Writes the disk file and adds it under "added".
    std::int16_t AddFromDisk(const fs::path& disk, const std::string& bytes, bool compress,
                             std::int16_t level = 0) {
        // Disk names such as "Sound/Horn.WAV" lie in subfolders that do not exist yet.
        fs::create_directories(disk.parent_path());
        WriteWholeFile(disk, bytes);
        return AddDiskFile(path, FromAnsi(disk.string()), u"added", true, compress, level);
    }
    // Opens a new reader on each call, so it sees the file as the latest add left it. A caller
    // that compares texts uses value_or to turn an unreadable file into a plain mismatch.
    std::optional<std::string> Stored(const std::string& name = "added") const {
        return StormReader(archive).read(name);
    }
};

TEST_F(AddFilesTest, CompressedAndStoredFilesReadBackWhole) {
    const std::string text = MakeBytes(50000, 7);
    ASSERT_NE(AddFromDisk(folder / "units.txt", text, true), 0);
    EXPECT_TRUE(SameBytes("compressed", text, Stored().value_or("<unreadable>")));
    const std::uint32_t compressedFlags = StormReader(archive).blockFlags("added");
    EXPECT_NE(compressedFlags & kStormCompress, 0u);
    // The whole archive, headers and script included, is smaller than the 50000 bytes added, so
    // the data really shrank and the flag is not just set.
    EXPECT_LT(fs::file_size(archive), 50000u);

    // The same name is added again, now without compression; the flags read below must be those of
    // the replacement.
    ASSERT_NE(AddFromDisk(folder / "units.txt", text, false), 0);
    EXPECT_TRUE(SameBytes("stored", text, Stored().value_or("<unreadable>")));
    EXPECT_EQ(StormReader(archive).blockFlags("added") & (kStormCompress | kStormImplode), 0u);
    // The file that was there before both adds must come through them unchanged.
    EXPECT_EQ(Stored("war3map.j"), "// script");
}

TEST_F(AddFilesTest, AWavFileGoesInAsAudioOfTheSameLength) {
    // The archived name "added" has no extension, so the choice of audio compression can come only
    // from the disk path.
    ASSERT_NE(AddFromDisk(folder / "Sound" / "Horn.WAV", Wave(), true), 0);
    const std::optional<std::string> stored = Stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), Wave().size());
    // The 44 header bytes lie in the first sector, which is kept lossless, so they must match
    // exactly although later samples differ.
    EXPECT_EQ(stored->substr(0, 44), Wave().substr(0, 44)) << "the WAV header";
    EXPECT_NE(*stored, Wave()) << "audio compression is lossy, so the samples change";
}

struct ExtensionCase {
    const char* diskName;
    bool compress;
    bool audio; // stored with the lossy audio compression
};

// GoogleTest finds this by argument-dependent lookup to describe a failing case, so it must stay
// in the namespace of ExtensionCase.
void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.diskName << (c.compress ? ", compressed" : ", stored");
}

class ExtensionTest : public AddFilesTest, public ::testing::WithParamInterface<ExtensionCase> {};

// The same WAV bytes under different names: only a name whose last point-separated field reads
// "wav" in some letter case gets the audio compression, and only with compress on.
TEST_P(ExtensionTest, OnlyALastFieldOfWavGetsTheAudioCompression) {
    const ExtensionCase& c = GetParam();
    ASSERT_NE(AddFromDisk(folder / c.diskName, Wave(), c.compress), 0);
    const std::optional<std::string> stored = Stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), Wave().size());
    // Changed bytes are the sign of the lossy compression. Lossless compression and plain storage
    // both give the original back, so one comparison covers the cases with audio true and false.
    EXPECT_EQ(*stored != Wave(), c.audio);
}

// The fields behind the less obvious rows: "old.maps/readme" ends in "maps/readme",
// "wav.folder/tune" in "folder/tune", "tune." in an empty field and "tune.wav.bak" in "bak". None
// of them reads "wav".
INSTANTIATE_TEST_SUITE_P(Names, ExtensionTest,
                         ::testing::Values(ExtensionCase{"tune.wav", true, true},
                                           ExtensionCase{"tune.WAV", true, true},
                                           ExtensionCase{"tune.Wav", true, true},
                                           ExtensionCase{"old.maps/readme", true, false},
                                           ExtensionCase{"wav.folder/tune", true, false},
                                           ExtensionCase{"tune.", true, false},
                                           ExtensionCase{"tune.wav.bak", true, false},
                                           ExtensionCase{"tune.wave", true, false},
                                           ExtensionCase{"tune.wav", false, false},
                                           ExtensionCase{"tune.WAV", false, false}));

TEST_F(AddFilesTest, APathWithoutAPointIsComparedWhole) {
    // A relative path "wav" (no point anywhere) reads "wav" as a whole.
    const fs::path saved = fs::current_path();
    // The working directory belongs to the whole process. It is changed so that the bare names
    // "WAV" and "readme" can be opened without a folder in front, which might contain a point.
    fs::current_path(folder.path());
    WriteWholeFile("WAV", Wave());
    const std::int16_t added = AddDiskFile(path, u"WAV", u"added", true, true, 0);
    WriteWholeFile("readme", Wave());
    const std::int16_t plain = AddDiskFile(path, u"readme", u"plain", true, true, 0);
    // Restored before the first ASSERT, since a failing ASSERT leaves the function at once and
    // later tests would then run in a folder that is due to be removed.
    fs::current_path(saved);
    ASSERT_NE(added, 0);
    ASSERT_NE(plain, 0);
    EXPECT_NE(Stored(), Wave());
    EXPECT_EQ(Stored("plain"), Wave());
}

// The four refusals are a missing disk file, an empty archived name, an empty disk path and a
// missing archive. Each gives 0, and the existing archive stays the same byte for byte.
TEST_F(AddFilesTest, FailuresFollowTheLibrarysAnswer) {
    const std::string before = ReadWholeFile(archive);
    EXPECT_EQ(AddDiskFile(path, FromAnsi((folder / "missing.txt").string()), u"x", true, true, 0),
              0);
    WriteWholeFile(folder / "a.txt", "a");
    EXPECT_EQ(AddDiskFile(path, FromAnsi((folder / "a.txt").string()), u"", true, true, 0), 0);
    EXPECT_EQ(AddDiskFile(path, u"", u"x", true, true, 0), 0);
    EXPECT_EQ(AddDiskFile(FromAnsi((folder / "none.w3x").string()),
                          FromAnsi((folder / "a.txt").string()), u"x", true, true, 0),
              0);
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(archive)));
}

// Four of the six bytes give "abcd", and a length of 0 is a valid, empty file, not a failure.
// Replacing "four" from the third byte with length 3 gives "cde", with nothing left of the longer
// content.
TEST_F(AddFilesTest, ABufferStoresExactlyTheLengthItIsGiven) {
    const std::uint8_t bytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    ASSERT_NE(AddBufferFile(path, u"four", bytes, 4, true, false, -1), 0);
    ASSERT_NE(AddBufferFile(path, u"empty", bytes, 0, true, false, -1), 0);
    EXPECT_EQ(Stored("four"), "abcd");
    EXPECT_EQ(Stored("empty"), "");
    // Replacing keeps one file of the name.
    ASSERT_NE(AddBufferFile(path, u"four", bytes + 2, 3, true, false, 0), 0);
    EXPECT_EQ(Stored("four"), "cde");
}

// Level -1 is refused together with compression, for buffers and texts alike. With compression off
// the neighbouring tests pass the same -1 and succeed.
TEST_F(AddFilesTest, CompressionWithLevelMinusOneStoresNothing) {
    const std::string before = ReadWholeFile(archive);
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(AddBufferFile(path, u"x", bytes, 3, true, true, -1), 0);
    EXPECT_EQ(AddTextFile(path, u"x", u"text", true, true, -1), 0);
    EXPECT_TRUE(SameBytes("archive", before, ReadWholeFile(archive)));
}

TEST_F(AddFilesTest, ATextIsStoredAsItsBytesWithoutATerminatingZero) {
    ASSERT_NE(AddTextFile(path, u"empty", u"", true, false, -1), 0);
    ASSERT_NE(AddTextFile(path, u"blank", u" ", true, false, -1), 0);
    ASSERT_NE(AddTextFile(path, u"accented", u"caf\u00e9", true, false, -1), 0);
    // An empty text is replaced by this fixed sentence, unlike an empty buffer, which stays empty.
    // A single blank already counts as text and is kept.
    EXPECT_EQ(Stored("empty"), "Protected With Orlwen's Fenwright");
    EXPECT_EQ(Stored("blank"), " ");
    // The accented letter becomes two bytes in UTF-8, so four characters are stored as five bytes.
    EXPECT_EQ(Stored("accented"), "caf\xC3\xA9");
}

TEST_F(AddFilesTest, TheAddCommandGivesItsTwoMessagesAndCompressesUnlessUnticked) {
    const std::string text = MakeBytes(20000, 3);
    WriteWholeFile(folder / "a.txt", text);
    CommandInputs inputs;
    inputs.MPQFile = path;
    inputs.Add1 = FromAnsi((folder / "a.txt").string());
    inputs.Add2 = u"Scripts\\a.txt";
    // Each pass replaces the same archived name. The values 1 and 2 must both compress, so the
    // command has to test for nonzero and not for 1.
    for (const std::int16_t compress : std::initializer_list<std::int16_t>{0, 1, 2}) {
        inputs.AddCompress = compress;
        EXPECT_EQ(ToAnsi(AddCommand(inputs).message), "File Added OK") << compress;
        // Opened after the command has run, so that it reads the archive of this pass.
        StormReader reader(archive);
        EXPECT_EQ(reader.read("Scripts\\a.txt"), text);
        EXPECT_EQ((reader.blockFlags("Scripts\\a.txt") & kStormCompress) != 0, compress != 0)
            << compress;
    }
    // An empty archived name makes the add fail, which brings out the second message.
    inputs.Add2 = u"";
    EXPECT_EQ(ToAnsi(AddCommand(inputs).message), "Error Adding Your File To The Archive");
}

} // namespace
