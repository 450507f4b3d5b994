#pragma once
// The shared real archives (../shared/fixtures beside the checkout) and temporary folders.
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The fixtures folder, or an empty path when ../shared is absent. FENWRIGHT_SHARED overrides.
std::filesystem::path FixturesFolder();
// Every archive file below the fixtures folder (README files left out), sorted; empty when absent.
std::vector<std::filesystem::path> FixtureArchives();
// Use at the start of a test that needs the fixtures: skips it with a clear message.
#define SKIP_WITHOUT_FIXTURES()                                                                    \
    do {                                                                                           \
        if (::testing_support::FixturesFolder().empty())                                           \
            GTEST_SKIP() << "../shared/fixtures is absent: real-map test skipped";                 \
    } while (0)

// Copies a shared archive to that path and lets its owner write the copy, as a map being edited
// is: the shared files themselves may be read-only.
void CopyFixture(const std::filesystem::path& fixture, const std::filesystem::path& copy);

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace testing_support
