/*
 * Locates the shared test data and gives tests scratch folders and whole-file reading and writing.
 * The folder lookups go through SharedPart, which starts from SharedFolder and turns an absent
 * folder into an empty path, so callers test for emptiness instead of catching an error.
 */
#include "common/Fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

fs::path SharedFolder() {
    // A variable set to nothing counts as unset.
    if (const char* overridden = std::getenv("FENWRIGHT_SHARED"); overridden && *overridden) {
        return overridden;
    }
    return fs::path(FENWRIGHT_SOURCE_DIR) / ".." / "shared";
}

namespace {

fs::path SharedPart(const char* part) {
    std::error_code error;
    fs::path folder = SharedFolder() / part;
    // The error code makes a missing folder read as false instead of throwing; only an existing
    // one gets its ".." resolved.
    return fs::is_directory(folder, error) ? fs::weakly_canonical(folder) : fs::path();
}

} // namespace

fs::path FixturesFolder() {
    return SharedPart("fixtures");
}

fs::path HostileFolder() {
    return SharedPart("hostile");
}

bool SharedRequired() {
    const char* required = std::getenv("FENWRIGHT_REQUIRE_SHARED");
    return required && *required && std::string(required) != "0";
}

std::vector<fs::path> FixtureArchives() {
    std::vector<fs::path> archives;
    const fs::path folder = FixturesFolder();
    if (folder.empty()) {
        return archives;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md") {
            archives.push_back(entry.path());
        }
    }
    // Directory order is unspecified, so sorting keeps the order the same between runs.
    std::sort(archives.begin(), archives.end());
    return archives;
}

void CopyFixture(const fs::path& fixture, const fs::path& copy) {
    // Throws when the copy already exists, as no overwrite option is given.
    fs::copy_file(fixture, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
}

TempFolder::TempFolder() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("fenwright-test-" + std::to_string(random() % 1000000000));
        // False means the name is already taken, so another number is tried; other errors throw.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempFolder::~TempFolder() {
    std::error_code error;
    // Tests may leave read-only folders behind; give the owner back its rights first.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Runs before the increment, which must be able to read the folder it steps into.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    // The iterator doesn't visit path_ itself.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that can't be opened gives an empty string.
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteWholeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace testing_support
