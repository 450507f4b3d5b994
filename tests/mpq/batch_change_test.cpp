// Changes of thousands of files in one transaction, as `add --folder` and a delete of many
// names make them, on a map made by `create`: StormLib reads back every file, the list names
// exactly the files held, and the engine's own files stay compressed.
#include "mpq/MpqTestSupport.h"

#include "mpq/api/ArchiveCreate.h"
#include "mpq/change/ArchiveSession.h"
#include "mpq/io/DataSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using mpq_testing::ListLines;
using testing_support::FileMap;
using testing_support::StormReader;
using testing_support::TempFolder;
using namespace testing_support; // the kStorm* flags

constexpr std::size_t kFiles = 20000;

std::string NameOf(std::size_t i) {
    return "war3mapImported\\Units\\unit" + std::to_string(i) + ".txt";
}

// Stored plain, so that the map is made fast; as long as a small imported file compressed.
std::string ContentOf(std::size_t i) {
    std::string content = "unit " + std::to_string(i) + ":";
    content.resize(170, static_cast<char>('a' + i % 26));
    return content;
}

// The same name as the archive sees it, spelled otherwise.
std::string Respelled(std::string name) {
    for (char& c : name) {
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

mpq::Status AddBytes(mpq::ArchiveSession& session, const std::string& name,
                     const std::string& content) {
    mpq::BufferSource source(
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return session.Add(source, name, {});
}

ino_t InodeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// What StormLib reads: every expected file whole, no other name, and a list of exactly them.
void ExpectHolds(const fs::path& map, const FileMap& expected, const std::string& when) {
    SCOPED_TRACE(when);
    StormReader reader(map);
    ASSERT_TRUE(reader.isOpen()) << reader.error();
    std::set<std::string> names;
    for (const auto& [name, content] : expected) {
        names.insert(name);
    }
    const auto list = reader.read("(listfile)");
    ASSERT_TRUE(list) << reader.error();
    EXPECT_EQ(ListLines(*list), names);
    names.insert("(listfile)");
    names.insert("(attributes)");
    const std::vector<std::string> enumerated = reader.names();
    EXPECT_EQ(std::set<std::string>(enumerated.begin(), enumerated.end()), names);
    std::size_t wrong = 0;
    for (const auto& [name, content] : expected) {
        wrong += reader.read(name) != std::optional<std::string>(content);
    }
    EXPECT_EQ(wrong, 0u) << "of " << expected.size() << " files";
    for (const char* own : {"(listfile)", "(attributes)"}) {
        EXPECT_NE(reader.blockFlags(own) & kStormCompress, 0u) << own << " is stored plain";
    }
    EXPECT_EQ(reader.verify("(attributes)") & kStormVerifyFailed, 0u);
    EXPECT_TRUE(AttributesInStep(reader, expected.begin()->first));
    EXPECT_TRUE(AttributesInStep(reader, expected.rbegin()->first));
}

TEST(BatchChange, ThousandsOfFilesInAndOutOfACreatedMap) {
    TempFolder folder;
    const fs::path map = folder / "big.w3x";
    ASSERT_TRUE(mpq::CreateArchive(map.string(), {.mapHeader = true}).ok());
    FileMap expected;
    {
        auto session = mpq::ArchiveSession::Open(map.string(), true);
        ASSERT_TRUE(session.ok()) << session.error().message;
        (*session)->BeginGroup();
        for (std::size_t i = 0; i < kFiles; ++i) {
            ASSERT_TRUE(AddBytes(**session, NameOf(i), ContentOf(i)).ok()) << NameOf(i);
            expected[NameOf(i)] = ContentOf(i);
        }
        ASSERT_TRUE((*session)->EndGroup(true).ok());
    }
    ExpectHolds(map, expected, "after the add");

    // A rename writes the list and attributes again; compressed, they leave too little dead
    // space to call for a compaction of the whole map.
    {
        const ino_t before = InodeOf(map);
        auto session = mpq::ArchiveSession::Open(map.string(), true);
        ASSERT_TRUE(session.ok()) << session.error().message;
        ASSERT_TRUE((*session)->Rename(NameOf(7), "war3mapImported\\renamed.txt").ok());
        EXPECT_EQ((*session)->Compactions(), 0);
        EXPECT_EQ(InodeOf(map), before);
        expected["war3mapImported\\renamed.txt"] = expected[NameOf(7)];
        expected.erase(NameOf(7));
    }
    ExpectHolds(map, expected, "after the rename");

    // One group: most names deleted in a shuffled order and spelled otherwise, some added
    // again, some renamed, one added and deleted again.
    std::vector<std::size_t> order(kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    {
        auto session = mpq::ArchiveSession::Open(map.string(), true);
        ASSERT_TRUE(session.ok()) << session.error().message;
        (*session)->BeginGroup();
        for (std::size_t k = 0; k < kFiles * 3 / 4; ++k) {
            const std::size_t i = order[k];
            if (i == 7) {
                continue;
            }
            ASSERT_TRUE((*session)->Delete(k % 2 ? Respelled(NameOf(i)) : NameOf(i)).ok()) << i;
            expected.erase(NameOf(i));
        }
        for (std::size_t k = 0; k < 200; ++k) {
            const std::size_t i = order[k];
            if (i == 7) {
                continue;
            }
            ASSERT_TRUE(AddBytes(**session, NameOf(i), "again " + ContentOf(i)).ok()) << i;
            expected[NameOf(i)] = "again " + ContentOf(i);
        }
        for (std::size_t k = kFiles - 100; k < kFiles; ++k) {
            const std::size_t i = order[k];
            if (i == 7) {
                continue;
            }
            const std::string to = "war3mapImported\\Moved\\unit" + std::to_string(i) + ".txt";
            ASSERT_TRUE((*session)->Rename(Respelled(NameOf(i)), to).ok()) << i;
            expected[to] = expected[NameOf(i)];
            expected.erase(NameOf(i));
        }
        ASSERT_TRUE(AddBytes(**session, "war3mapImported\\once.txt", "gone again").ok());
        ASSERT_TRUE((*session)->Delete("WAR3MAPIMPORTED/ONCE.TXT").ok());
        ASSERT_TRUE((*session)->EndGroup(true).ok());
    }
    ExpectHolds(map, expected, "after the delete");
}

} // namespace
