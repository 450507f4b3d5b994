// A drag out of the contents window takes files out as fenwright-cli extract does: no symbolic
// link in the folder it writes to is followed, at any level of a name.
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "ui/DragExtraction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(DragExtractionTest, ALinkOnTheWayAtAnyLevelIsRefusedAndNothingLandsBeyondIt) {
    TempFolder work;
    const fs::path map = work.path() / "links.w3x";
    ASSERT_EQ(StormCreate(map, {{"Top\\file.txt", "top"},
                                {"Real\\Deep\\file.txt", "deep"},
                                {"Real\\leaf.txt", "leaf"},
                                {"Real\\kept.txt", "kept"}}),
              "");
    const fs::path outside = work.path() / "outside";
    fs::create_directories(outside);
    WriteWholeFile(outside / "leaf.txt", "mine");

    const fs::path folder = work.path() / "drag";
    fs::create_directories(folder / "Real");
    fs::create_directory_symlink(outside, folder / "Top");                  // the first level
    fs::create_directory_symlink(outside, folder / "Real" / "Deep");        // a deeper level
    fs::create_symlink(outside / "leaf.txt", folder / "Real" / "leaf.txt"); // the file itself

    const DragExtraction taken = ExtractForDrag(
        map.string(), {"Top\\file.txt", "Real\\Deep\\file.txt", "Real\\leaf.txt", "Real\\kept.txt"},
        folder.string());
    ASSERT_EQ(taken.problems.size(), 3u);
    EXPECT_EQ(taken.problems[0].rfind("Top\\file.txt: Top/: not a folder", 0), 0u)
        << taken.problems[0];
    EXPECT_EQ(taken.problems[1].rfind("Real\\Deep\\file.txt: Real/Deep/: not a folder", 0), 0u)
        << taken.problems[1];
    EXPECT_EQ(taken.problems[2].rfind("Real\\leaf.txt: kept the existing Real/leaf.txt", 0), 0u)
        << taken.problems[2];
    EXPECT_FALSE(fs::exists(outside / "file.txt"));
    EXPECT_EQ(ReadWholeFile(outside / "leaf.txt"), "mine");
    EXPECT_EQ(ReadWholeFile(folder / "Real" / "kept.txt"), "kept");
    EXPECT_EQ(taken.offered, std::vector<std::string>{(folder / "Real").string()});
}

} // namespace
