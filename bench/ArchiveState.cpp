/*
 * Reads an MPQ archive through StormLib into a plain value that can be compared with another, and
 * words the differences between two such values. The functions that take a path open the archive
 * read-only and close it before they return, so the file may be replaced between calls. File
 * contents go through one helper that keeps absent and unreadable files apart, and are then
 * reduced to a hash stored beside StormLib's checksum result. Only the names the caller passes are
 * examined, so a caller usually takes them from an intact archive first.
 */
#include "ArchiveState.h"

#include <StormLib.h>

#include <cstring>

namespace bench {

namespace {

class ReadOnlyArchive {
  public:
    // A failed open leaves a null handle instead of throwing, so users must test handle() before
    // they pass it on.
    explicit ReadOnlyArchive(const std::string& path) {
        if (!SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &handle_)) {
            handle_ = nullptr;
        }
    }
    ~ReadOnlyArchive() {
        if (handle_ != nullptr) {
            SFileCloseArchive(handle_);
        }
    }
    // A copy would make two destructors close the same handle.
    ReadOnlyArchive(const ReadOnlyArchive&) = delete;
    ReadOnlyArchive& operator=(const ReadOnlyArchive&) = delete;
    HANDLE handle() const { return handle_; }

  private:
    HANDLE handle_ = nullptr;
};

// Empty when the file is absent; nullopt when it exists but doesn't read back whole.
std::optional<std::string> Read(HANDLE archive, const std::string& name, bool& exists) {
    exists = false;
    HANDLE file = nullptr;
    // Whatever the reason the open fails, the file counts as absent.
    if (!SFileOpenFileEx(archive, name.c_str(), 0, &file)) {
        return std::string();
    }
    exists = true;
    const DWORD size = SFileGetFileSize(file, nullptr);
    std::optional<std::string> bytes;
    // A size above 1 GiB counts as unreadable, so a nonsense size in a damaged archive doesn't
    // lead to a huge allocation.
    if (size != SFILE_INVALID_SIZE && size <= (1u << 30)) {
        std::string data(size, '\0');
        DWORD read = 0;
        // An empty file succeeds without a read. Otherwise a short read is a failure too, and
        // `bytes` stays nullopt.
        if (size == 0 || (SFileReadFile(file, data.data(), size, &read, nullptr) && read == size)) {
            bytes = std::move(data);
        }
    }
    SFileCloseFile(file);
    return bytes;
}

// Runs of separators give no empty names: "a\r\nb;" becomes {a, b}. The set drops order and
// duplicates, so lists that differ only in those compare equal.
std::set<std::string> SplitLines(const std::string& list) {
    std::set<std::string> names;
    std::string line;
    for (const char c : list) {
        if (c == '\r' || c == '\n' || c == ';') {
            if (!line.empty()) {
                names.insert(line);
            }
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        names.insert(line);
    }
    return names;
}

// Matches the names StormLib makes up for entries whose name it doesn't know: "File", eight
// digits, then something else. In "File00000012.blp" the first non-digit after "File" is at index
// 12; in "File0001.txt" it is at 8, so that one is kept as a real name.
bool IsUnnamed(const std::string& name) {
    return name.size() >= 12 && name.compare(0, 4, "File") == 0 &&
           name.find_first_not_of("0123456789", 4) == 12;
}

} // namespace

// This is 64-bit FNV-1a. The cast keeps bytes above 127 from being sign-extended where char is
// signed, which would change the hash.
std::uint64_t HashBytes(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    return hash;
}

std::vector<std::string> ListedNames(const std::string& archivePath) {
    std::vector<std::string> names;
    ReadOnlyArchive archive(archivePath);
    if (archive.handle() == nullptr) {
        return names;
    }
    SFILE_FIND_DATA found;
    HANDLE find = SFileFindFirstFile(archive.handle(), "*", &found, nullptr);
    if (find == nullptr) {
        return names;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "(listfile)" && name != "(attributes)" && name != "(signature)" &&
            !IsUnnamed(name)) {
            names.push_back(name);
        }
    } while (SFileFindNextFile(find, &found));
    SFileFindClose(find);
    return names;
}

// A name that doesn't open adds nothing, and a name given twice is kept once because the map is
// keyed by name.
ArchiveState ReadState(const std::string& archivePath, const std::vector<std::string>& names) {
    ArchiveState state;
    ReadOnlyArchive archive(archivePath);
    if (archive.handle() == nullptr) {
        return state;
    }
    state.opened = true;
    bool exists = false;
    for (const std::string& name : names) {
        if (name == "(listfile)" || name == "(attributes)") {
            continue;
        }
        const std::optional<std::string> bytes = Read(archive.handle(), name, exists);
        if (!exists) {
            continue;
        }
        if (!bytes) {
            // The placeholder keeps the file in the map, so it is reported as having other
            // contents rather than as missing.
            state.readable = false;
            state.files[name] = FileState{0, 0xFFFFFFFF};
            continue;
        }
        const DWORD verify = SFileVerifyFile(archive.handle(), name.c_str(),
                                             SFILE_VERIFY_SECTOR_CRC | SFILE_VERIFY_FILE_CRC |
                                                 SFILE_VERIFY_FILE_MD5);
        state.files[name] = FileState{HashBytes(*bytes), verify};
    }
    const std::optional<std::string> list = Read(archive.handle(), "(listfile)", exists);
    if (exists) {
        if (list) {
            // The raw hash is kept besides the set because splitting loses order and line ends; a
            // moved list must still have exactly these bytes.
            state.listed = SplitLines(*list);
            state.listHash = HashBytes(*list);
        } else {
            state.readable = false;
        }
    }
    const std::optional<std::string> attributes = Read(archive.handle(), "(attributes)", exists);
    state.hasAttributes = exists;
    if (exists && !attributes) {
        state.readable = false;
    }
    // This counts whatever the search reports, internal and unnamed entries included, so a stray
    // entry outside `names` still changes the state.
    SFILE_FIND_DATA found;
    HANDLE find = SFileFindFirstFile(archive.handle(), "*", &found, nullptr);
    if (find != nullptr) {
        do {
            ++state.entries;
        } while (SFileFindNextFile(find, &found));
        SFileFindClose(find);
    }
    return state;
}

std::optional<std::string> ReadContents(const std::string& archivePath, const std::string& name) {
    ReadOnlyArchive archive(archivePath);
    bool exists = false;
    if (archive.handle() == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = Read(archive.handle(), name, exists);
    // Read gives an empty string for an absent file; without this test that would look like an
    // empty file.
    return exists ? bytes : std::nullopt;
}

std::string DescribeDifference(const ArchiveState& expected, const ArchiveState& actual) {
    if (!actual.opened) {
        return "    the archive does not open\n";
    }
    std::string out;
    if (!actual.readable) {
        out += "    a file does not read back whole\n";
    }
    if (expected.entries != actual.entries) {
        out += "    entries " + std::to_string(expected.entries) + " expected, " +
               std::to_string(actual.entries) + " found\n";
    }
    for (const auto& [name, file] : expected.files) {
        const auto found = actual.files.find(name);
        if (found == actual.files.end()) {
            out += "    missing: " + name + "\n";
        } else if (found->second.hash != file.hash) {
            out += "    other contents: " + name + "\n";
        } else if (found->second.verify != file.verify) {
            out += "    checksums " + std::to_string(found->second.verify) + " instead of " +
                   std::to_string(file.verify) + ": " + name + "\n";
        }
    }
    // The loop above walks the expected names, so files found only in `actual` need this second
    // pass.
    for (const auto& [name, file] : actual.files) {
        if (expected.files.count(name) == 0) {
            out += "    unexpected: " + name + "\n";
        }
    }
    if (expected.listed.has_value() != actual.listed.has_value()) {
        out += expected.listed ? "    (listfile) missing\n" : "    (listfile) unexpected\n";
    } else if (expected.listed && *expected.listed != *actual.listed) {
        for (const std::string& name : *expected.listed) {
            if (actual.listed->count(name) == 0) {
                out += "    not listed: " + name + "\n";
            }
        }
        for (const std::string& name : *actual.listed) {
            if (expected.listed->count(name) == 0) {
                out += "    listed besides: " + name + "\n";
            }
        }
    }
    if (expected.hasAttributes != actual.hasAttributes) {
        out += "    (attributes) present: " + std::to_string(actual.hasAttributes) + "\n";
    }
    return out.empty() ? "    (no difference)\n" : out;
}

} // namespace bench
