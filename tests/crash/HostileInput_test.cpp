// The window's command logic (ExecuteCommand, what "Execute Command" runs) facing paths and
// names that are no archive or no plain name: a folder, a device, a fifo, 10,000 characters, a
// line break. Each must answer within seconds with the command's own message and leave the map
// byte-identical.
#include "commands/ExecuteCommand.h"
#include "common/Fixtures.h"
#include "common/RecordingPresenter.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr const char* kMissing = "This MPQ File Does Not Exist";
constexpr const char* kAddError = "Error Adding Your File To The Archive";

// The message, or nullopt when the command gives none within 20 seconds. A command that hangs
// is left behind on its thread, which ends with the test program.
std::optional<std::string> MessageWithin20s(const CommandInputs& inputs) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> message = answer->get_future();
    std::thread([inputs, answer] {
        const std::optional<CommandOutcome> shown = ExecuteCommand(inputs);
        answer->set_value(shown ? ToAnsi(shown->message) : "<no message>");
    }).detach();
    if (message.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        return std::nullopt;
    }
    return message.get();
}

class HostileInputTest : public ::testing::Test {
  protected:
    TempFolder folder;
    fs::path map = folder / "map.w3x";
    std::string original;
    RecordingPresenter boxes;

    void SetUp() override {
        ASSERT_EQ(StormCreate(map, {{"war3map.j", MakeBytes(5000, 1)},
                                    {"war3map.wtg", MakeBytes(3000, 2)},
                                    {"war3map.doo", MakeBytes(8000, 3, false)}}),
                  "");
        original = ReadWholeFile(map);
    }

    CommandInputs Command(std::int16_t choice) const {
        CommandInputs inputs;
        inputs.MPQFile = FromAnsi(map.string());
        inputs.MPQChoice = choice;
        inputs.AddCompress = 1;
        return inputs;
    }

    // A character device like /dev/zero, made in the test's folder so that nothing outside it
    // can be touched; empty when this system won't make one.
    fs::path ZeroDevice() const {
        const fs::path device = folder / "zero.w3x";
        return ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0 ? device : fs::path();
    }
};

TEST_F(HostileInputTest, ArchivePathsThatNameNoArchiveAreReportedMissing) {
    fs::create_directory(folder / "folder.w3x");
    ASSERT_EQ(::mkfifo((folder / "fifo.w3x").c_str(), 0600), 0);
    std::vector<fs::path> paths = {folder / "folder.w3x", folder / "fifo.w3x",
                                   folder / (std::string(10000, 'a') + ".w3x")};
    if (const fs::path device = ZeroDevice(); !device.empty()) {
        paths.push_back(device);
    }
    for (const fs::path& path : paths) {
        for (std::int16_t choice = 1; choice <= 4; ++choice) {
            CommandInputs inputs = Command(choice);
            inputs.MPQFile = FromAnsi(path.string());
            inputs.Add1 = FromAnsi(map.string());
            inputs.Add2 = u"x.bin";
            inputs.Rename1 = u"war3map.j";
            inputs.Rename2 = u"x.j";
            inputs.Delete = u"war3map.j";
            inputs.Pass = u"sesame12";
            EXPECT_EQ(MessageWithin20s(inputs), kMissing)
                << path.string().substr(0, 80) << ", command " << choice;
        }
    }
    EXPECT_TRUE(fs::is_directory(folder / "folder.w3x"));
    EXPECT_TRUE(fs::is_fifo(folder / "fifo.w3x"));
    EXPECT_EQ(ReadWholeFile(map), original);
}

TEST_F(HostileInputTest, FilesToAddThatAreNoPlainFileAreRefused) {
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");
    std::vector<fs::path> sources = {folder / "pipe", folder / "folder",
                                     folder / std::string(10000, 'b')};
    if (const fs::path device = ZeroDevice(); !device.empty()) {
        sources.push_back(device);
    }
    for (const fs::path& source : sources) {
        CommandInputs inputs = Command(1);
        inputs.Add1 = FromAnsi(source.string());
        inputs.Add2 = u"war3mapImported\\x.bin";
        EXPECT_EQ(MessageWithin20s(inputs), kAddError) << source.string().substr(0, 80);
        EXPECT_EQ(ReadWholeFile(map), original) << source.string().substr(0, 80);
    }
}

// A name that no list line could hold (a line break, or longer than the format's 259 bytes) is
// refused as it would be stored; as a name to find, it is simply not in the map.
TEST_F(HostileInputTest, ArchivedNamesThatAreNoPlainNameAreRefused) {
    const std::vector<Text> names = {Text(10000, u'n'), Text(260, u'n'), u"war3map\n.j",
                                     u"war3map\r\n.j", u"war3map.j\n"};
    WriteWholeFile(folder / "add.txt", "added");
    for (const Text& name : names) {
        const std::string what =
            ToAnsi(name).substr(0, 20) + " (" + std::to_string(name.size()) + " characters)";
        CommandInputs add = Command(1);
        add.Add1 = FromAnsi((folder / "add.txt").string());
        add.Add2 = name;
        CommandInputs renameTo = Command(2);
        renameTo.Rename1 = u"war3map.j";
        renameTo.Rename2 = name;
        CommandInputs renameFrom = Command(2);
        renameFrom.Rename1 = name;
        renameFrom.Rename2 = u"x.j";
        CommandInputs remove = Command(3);
        remove.Delete = name;
        const std::pair<CommandInputs, const char*> cases[] = {
            {add, kAddError},
            {renameTo, "Error Renaming Your File"},
            {renameFrom, "The file you want to rename does not exist"},
            {remove, "The file you want to delete does not exist"},
        };
        for (const auto& [inputs, expected] : cases) {
            EXPECT_EQ(MessageWithin20s(inputs), expected) << what;
            EXPECT_EQ(ReadWholeFile(map), original) << what << ": " << expected;
        }
    }
}

} // namespace
