#pragma once
// The shared real archives (../shared/fixtures beside the checkout) and temporary folders.
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The shared folder: FENWRIGHT_SHARED when set, else ../shared beside the checkout.
std::filesystem::path SharedFolder();
// The fixtures folder, or an empty path when ../shared is absent.
std::filesystem::path FixturesFolder();
// The hostile maps' folder, or an empty path when it is absent.
std::filesystem::path HostileFolder();
// Every archive file below the fixtures folder (README files left out), sorted; empty when absent.
std::vector<std::filesystem::path> FixtureArchives();
// Whether a test that needs the shared folder must fail without it (FENWRIGHT_REQUIRE_SHARED set
// and not "0", as CI sets it) rather than skip, as it does in a newcomer's clone.
bool SharedRequired();

// Use at the start of a test that needs a shared file or folder: when `absent`, skips the test
// with a clear message, or fails it under FENWRIGHT_REQUIRE_SHARED.
#define SKIP_WITHOUT_SHARED(absent, what)                                                          \
    do {                                                                                           \
        if (absent) {                                                                              \
            if (::testing_support::SharedRequired())                                               \
                GTEST_FAIL() << (what) << " is absent and FENWRIGHT_REQUIRE_SHARED is set";        \
            GTEST_SKIP() << (what) << " is absent: test skipped";                                  \
        }                                                                                          \
    } while (0)
#define SKIP_WITHOUT_FIXTURES()                                                                    \
    SKIP_WITHOUT_SHARED(::testing_support::FixturesFolder().empty(), "../shared/fixtures")
#define SKIP_WITHOUT_HOSTILE()                                                                     \
    SKIP_WITHOUT_SHARED(::testing_support::HostileFolder().empty(), "../shared/hostile")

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
