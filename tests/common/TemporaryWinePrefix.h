#pragma once
// A Wine prefix in a temporary folder, named by WINEPREFIX while the object lives: drive C: is
// its drive_c/ folder, drive Z: the root folder, as Wine sets them up.
#include "common/Fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class TemporaryWinePrefix {
  public:
    TemporaryWinePrefix() {
        namespace fs = std::filesystem;
        if (const char* previous = std::getenv("WINEPREFIX")) {
            previous_ = previous;
        }
        fs::create_directories(folder_.path() / "drive_c");
        fs::create_directories(folder_.path() / "dosdevices");
        fs::create_directory_symlink("../drive_c", folder_.path() / "dosdevices" / "c:");
        fs::create_directory_symlink("/", folder_.path() / "dosdevices" / "z:");
        ::setenv("WINEPREFIX", folder_.path().c_str(), 1);
    }
    ~TemporaryWinePrefix() {
        if (previous_) {
            ::setenv("WINEPREFIX", previous_->c_str(), 1);
        } else {
            ::unsetenv("WINEPREFIX");
        }
    }
    TemporaryWinePrefix(const TemporaryWinePrefix&) = delete;
    TemporaryWinePrefix& operator=(const TemporaryWinePrefix&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path DriveC() const { return folder_.path() / "drive_c"; }

    // Writes a registry file of the prefix ("user.reg", "system.reg", "userdef.reg"): Wine's
    // first line, then the sections given.
    void WriteRegistry(const std::string& fileName, const std::string& sections) const {
        WriteWholeFile(folder_.path() / fileName, "WINE REGISTRY Version 2\n"
                                                  ";; All keys relative to the file's root\n\n" +
                                                      sections);
    }

  private:
    TempFolder folder_;
    std::optional<std::string> previous_;
};

} // namespace testing_support
