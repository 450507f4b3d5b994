// Peak memory of large changes, made in a child process of their own: adding a 200 MB disk file
// and rewriting a 200 MB archive stay under 16 MB. StormLib's figure for the same change is
// printed beside ours.
#include "mpq/MpqTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using testing_support::StormReader;
using testing_support::TempFolder;

// Each test has a child process make one change to an archive and holds that child's peak memory
// to a fixed limit. The suite builds its inputs once, and Measure copies one of them for each
// library, runs both children and prints both peaks. Only our run is returned, so StormLib's
// figure or failure never decides a test. Each test then reads our archive back through StormLib
// and compares the large file's bytes, so a low peak can't come from an incomplete result.
constexpr std::size_t kMegabyte = 1024 * 1024;
constexpr std::size_t kLargeSize = 200 * kMegabyte;
// In the unit of peakKilobytes: 16 * 1024 = 16384 KB, against 204800 KB for the large file, so
// holding even a tenth of that file in memory would break the limit.
constexpr long kPeakLimitKilobytes = 16 * 1024;

// Built once: a 200 MB disk file of noise, a small map, and the map with that file in it.
class LargeChange : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Must come first, as the path helpers below dereference folder_.
        folder_ = std::make_unique<TempFolder>();
        std::ofstream out(LargeFile(), std::ios::binary);
        // 200 pieces of 1 MB, so this process holds one piece at a time and not the whole file.
        for (std::size_t chunk = 0; chunk < kLargeSize / kMegabyte; ++chunk) {
            const std::string bytes =
                testing_support::MakeBytes(kMegabyte, static_cast<std::uint32_t>(chunk), false);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // Flushes the last bytes before the child opens the file by its path.
        out.close();
        setUpError_ = testing_support::StormCreate(
            SmallMap(), {{"war3map.j", testing_support::MakeBytes(20000, 1)},
                         {"war3map.w3i", testing_support::MakeBytes(500, 2)}});
        if (setUpError_.empty()) {
            fs::copy_file(SmallMap(), LargeMap());
            // StormLib builds the large archive, so the rewrite test's input doesn't depend on our
            // own add.
            const auto built =
                mpq_testing::RunChild({"storm", "add", LargeMap().string(), LargeFile().string(),
                                       "war3mapImported\\large.bin"});
            if (built.status != 0) {
                setUpError_ = "StormLib couldn't build the large archive";
            }
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // A fatal failure here keeps the test's body from running on inputs that were never built.
    void SetUp() override { ASSERT_EQ(setUpError_, "") << "set-up failed"; }

    static fs::path LargeFile() { return *folder_ / "large.bin"; }
    static fs::path SmallMap() { return *folder_ / "small.w3x"; }
    static fs::path LargeMap() { return *folder_ / "large.w3x"; }

    // Runs the same change in both libraries on copies of `archive`; our copy is kept for checks.
    static mpq_testing::ChildExit Measure(const std::string& what, const fs::path& archive,
                                          const std::vector<std::string>& ourArgs,
                                          const std::vector<std::string>& stormArgs,
                                          const fs::path& ourCopy) {
        // Holds what only this call needs: StormLib's copy and the two peak files. Our copy lies
        // in the caller's folder and so outlives the call.
        TempFolder stormFolder;
        const fs::path stormCopy = stormFolder / "storm.w3x";
        fs::copy_file(archive, ourCopy);
        fs::copy_file(archive, stormCopy);
        // The archive's path goes in after the command, so {"rename", "a", "b"} becomes {"ours",
        // "rename", path, "a", "b"}. Both argument lists need at least the command, since element
        // 0 is read unchecked.
        std::vector<std::string> ours{"ours", ourArgs[0], ourCopy.string()};
        ours.insert(ours.end(), ourArgs.begin() + 1, ourArgs.end());
        std::vector<std::string> storm{"storm", stormArgs[0], stormCopy.string()};
        storm.insert(storm.end(), stormArgs.begin() + 1, stormArgs.end());
        const auto ourRun = mpq_testing::RunChildMeasured(ours, stormFolder / "ours.peak");
        const auto stormRun = mpq_testing::RunChildMeasured(storm, stormFolder / "storm.peak");
        std::cout << "[ figures  ] " << what << ": peak memory ours "
                  << static_cast<double>(ourRun.peakKilobytes) / 1024.0 << " MB, StormLib "
                  << static_cast<double>(stormRun.peakKilobytes) / 1024.0 << " MB"
                  << (stormRun.status == 0 ? "" : " (StormLib's change failed)") << "\n";
        return ourRun;
    }

    // Static because GoogleTest makes a new fixture object for each test, while the inputs are
    // shared by the suite.
    static inline std::unique_ptr<TempFolder> folder_;
    static inline std::string setUpError_;
};

TEST_F(LargeChange, AddingA200MbFileStaysUnder16Mb) {
    TempFolder folder;
    const fs::path ours = folder / "ours.w3x";
    const auto run =
        Measure("add a 200 MB file (zlib)", SmallMap(),
                {"add", LargeFile().string(), "war3mapImported\\large.bin", "0x200", "2", "0"},
                {"add", LargeFile().string(), "war3mapImported\\large.bin"}, ours);
    ASSERT_TRUE(run.exited && run.status == 0) << "our add failed";
    // A peak of zero would pass the limit below without having measured anything.
    ASSERT_GT(run.peakKilobytes, 0) << "the child gave no peak figure";
    EXPECT_LT(run.peakKilobytes, kPeakLimitKilobytes);

    StormReader storm(ours);
    // Reading 200 MB back here doesn't count, as the measured child has already ended.
    const auto read = storm.read("war3mapImported\\large.bin");
    ASSERT_TRUE(read) << storm.error();
    EXPECT_TRUE(testing_support::SameBytes("large.bin", testing_support::ReadWholeFile(LargeFile()),
                                           *read));
}

TEST_F(LargeChange, RewritingA200MbArchiveStaysUnder16Mb) {
    // Makes sure the large file really is inside and takes its full size; on a smaller archive a
    // low peak would prove nothing.
    ASSERT_GT(fs::file_size(LargeMap()), kLargeSize);
    TempFolder folder;
    const fs::path ours = folder / "ours.w3x";
    const auto run = Measure("rename in a 200 MB archive", LargeMap(),
                             {"rename", "war3map.j", "scripts\\war3map.j"},
                             {"rename", "war3map.j", "scripts\\war3map.j"}, ours);
    ASSERT_TRUE(run.exited && run.status == 0) << "our rename failed";
    ASSERT_GT(run.peakKilobytes, 0) << "the child gave no peak figure";
    EXPECT_LT(run.peakKilobytes, kPeakLimitKilobytes);

    StormReader storm(ours);
    EXPECT_TRUE(storm.has("scripts\\war3map.j"));
    // The rename doesn't name this file, so its bytes must come through the rewrite unchanged.
    const auto read = storm.read("war3mapImported\\large.bin");
    ASSERT_TRUE(read) << storm.error();
    EXPECT_TRUE(testing_support::SameBytes("large.bin", testing_support::ReadWholeFile(LargeFile()),
                                           *read));
}

} // namespace
