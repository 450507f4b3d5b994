// The listing of one name, ordinary files only, over real files of every kind.
#include "platform/listing/FileListing.h"

#include "common/Fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

TEST(ListsOrdinaryFile, FindsFilesReadOnlyOrNotAndNothingElse) {
    TempFolder folder;
    WriteWholeFile(folder / "map.w3m", "map");
    WriteWholeFile(folder / "read only.w3m", "map");
    // Taking the write permission away must not change the answer: this file is expected to be
    // listed like the writable one.
    fs::permissions(folder / "read only.w3m", fs::perms::owner_read);
    WriteWholeFile(folder / ".hidden.w3m", "map");
    fs::create_directory(folder / "Maps");
    fs::create_symlink(folder / "map.w3m", folder / "link.w3m");
    // The target is never created, and making a link to a missing name still succeeds, so this
    // link leads nowhere.
    fs::create_symlink(folder / "gone.w3m", folder / "dangling.w3m");
    // Asserted, since without the pipe its row would pass merely because no such name exists.
    // Nothing ever writes to it, so opening it for reading in the ordinary way would block.
    ASSERT_EQ(::mkfifo((folder / "pipe.w3m").c_str(), 0600), 0);

    const struct {
        std::string path;
        bool listed;
    } cases[] = {
        {(folder / "map.w3m").string(), true},
        {(folder / "read only.w3m").string(), true},
        {(folder / "link.w3m").string(), true}, // the file it names
        {(folder / "gone.w3m").string(), false},
        {(folder / "dangling.w3m").string(), false},
        {(folder / ".hidden.w3m").string(), false},
        {(folder / "Maps").string(), false},
        {(folder / "Maps").string() + "/", false},
        {(folder / "pipe.w3m").string(), false},
        {"/dev/null", false},
        {(folder / "map.w3m").string() + "/", false},
        {folder.path().string() + "/" + std::string(300, 'n'), false},
        {"", false},
    };
    for (const auto& each : cases) {
        // The path is printed because one line checks the whole table, and a failed row doesn't
        // stop the later ones.
        EXPECT_EQ(ListsOrdinaryFile(each.path.c_str()), each.listed) << each.path;
    }
    EXPECT_FALSE(ListsOrdinaryFile(nullptr));
}

} // namespace
