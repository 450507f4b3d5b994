// StormLib making, in place, the changes that fenwright-cli makes, as the yardstick of the
// benchmarks and the crash trials. By default it calls StormLib as a program built on it does:
// one open, the change (protect: its six steps), one close, and with --fsync one flush at the
// end. With --as-ours it copies our call pattern instead: it tests for "PROTECTED", tests for
// the name it works on, then makes its change, opening and closing the archive for each step and
// flushing each closed change.
//
//   storm_change contains MAP NAME
//   storm_change rename MAP OLD NEW [--fsync] [--as-ours]
//   storm_change delete MAP NAME [--fsync] [--as-ours]
//   storm_change add MAP DISKFILE NAME [--fsync] [--as-ours]
//   storm_change add-folder MAP DIR [--fsync]     every file below DIR, named by its path from
//       there with "\" between the parts, PKWARE-compressed, the map's table of files raised first
//       when it can't hold them all
//   storm_change delete-names MAP NAMESFILE [--fsync]   the names of the file, one a line
//   storm_change protect MAP PASSWORD [--fsync] [--as-ours]
//   storm_change list MAP              the names, one a line, as StormLib's search finds them
//
// Exit 0 when the change was made, 1 when it was refused or failed, 2 on wrong usage.
#include "ProtectLayout.h"

#include <StormLib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool Fsync = false;
bool AsOurs = false;

// Flushes the archive's data to disk, as a durable in-place edit has to.
void FlushToDisk(const std::string& path) {
    if (!Fsync) {
        return;
    }
    const int fd = open(path.c_str(), O_RDWR);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

class Archive {
  public:
    explicit Archive(const std::string& path) : path_(path) {
        if (!SFileOpenArchive(path.c_str(), 0, 0, &handle_)) {
            handle_ = nullptr;
        }
    }
    ~Archive() {
        if (handle_ != nullptr) {
            SFileCloseArchive(handle_);
            if (changed_) {
                FlushToDisk(path_);
            }
        }
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool Has(const std::string& name) const {
        return handle_ != nullptr && SFileHasFile(handle_, name.c_str());
    }
    bool Rename(const std::string& from, const std::string& to) {
        return Changed(handle_ != nullptr && SFileRenameFile(handle_, from.c_str(), to.c_str()));
    }
    bool Remove(const std::string& name) {
        return Changed(handle_ != nullptr && SFileRemoveFile(handle_, name.c_str(), 0));
    }
    bool AddDiskFile(const std::string& diskPath, const std::string& name) {
        return Changed(handle_ != nullptr &&
                       SFileAddFileEx(handle_, diskPath.c_str(), name.c_str(),
                                      MPQ_FILE_COMPRESS | MPQ_FILE_REPLACEEXISTING,
                                      MPQ_COMPRESSION_PKWARE, MPQ_COMPRESSION_NEXT_SAME));
    }
    // Room for `more` files beyond those held, as a program adding many files makes it first.
    bool MakeRoom(std::size_t more) {
        DWORD most = 0;
        DWORD held = 0;
        if (handle_ == nullptr ||
            !SFileGetFileInfo(handle_, SFileMpqMaxFileCount, &most, sizeof most, nullptr)) {
            return false;
        }
        SFileGetFileInfo(handle_, SFileMpqBlockTableSize, &held, sizeof held, nullptr);
        if (held + more <= most) {
            return true;
        }
        DWORD wanted = most;
        while (wanted < held + more) {
            wanted *= 2;
        }
        return Changed(SFileSetMaxFileCount(handle_, wanted));
    }
    // Stored raw, replacing a file of the same name.
    bool AddBytes(const std::string& name, const std::string& bytes) {
        if (handle_ == nullptr) {
            return false;
        }
        HANDLE file = nullptr;
        if (!SFileCreateFile(handle_, name.c_str(), 0, static_cast<DWORD>(bytes.size()), 0,
                             MPQ_FILE_REPLACEEXISTING, &file)) {
            return false;
        }
        bool written = bytes.empty() ||
                       SFileWriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
        written = SFileFinishFile(file) && written;
        return Changed(written);
    }
    bool Read(const std::string& name, std::string& bytes) const {
        HANDLE file = nullptr;
        if (handle_ == nullptr || !SFileOpenFileEx(handle_, name.c_str(), 0, &file)) {
            return false;
        }
        bytes.assign(SFileGetFileSize(file, nullptr), '\0');
        DWORD read = 0;
        const bool ok =
            bytes.empty() ||
            SFileReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        SFileCloseFile(file);
        return ok && read == bytes.size();
    }

  private:
    bool Changed(bool ok) {
        changed_ = changed_ || ok;
        return ok;
    }

    std::string path_;
    HANDLE handle_ = nullptr;
    bool changed_ = false;
};

bool Refused(const std::string& map) {
    return Archive(map).Has(bench::kMarkerName);
}

int Contains(const std::string& map, const std::string& name) {
    if (Refused(map)) {
        return 1;
    }
    return Archive(map).Has(name) ? 0 : 1;
}

// One change: in our pattern after the two tests, each in an open of its own; else in one open.
template <typename Change>
int OneChange(const std::string& map, const std::string& name, Change change) {
    if (!AsOurs) {
        Archive archive(map);
        return change(archive) ? 0 : 1;
    }
    if (Refused(map) || (!name.empty() && !Archive(map).Has(name))) {
        return 1;
    }
    Archive archive(map);
    return change(archive) ? 0 : 1;
}

int RenameFile(const std::string& map, const std::string& from, const std::string& to) {
    return OneChange(map, from, [&](Archive& archive) { return archive.Rename(from, to); });
}

int DeleteNamed(const std::string& map, const std::string& name) {
    return OneChange(map, name, [&](Archive& archive) { return archive.Remove(name); });
}

int AddFile(const std::string& map, const std::string& diskPath, const std::string& name) {
    return OneChange(map, "",
                     [&](Archive& archive) { return archive.AddDiskFile(diskPath, name); });
}

int AddFolder(const std::string& map, const std::string& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            found.push_back(entry.path());
        }
    }
    Archive archive(map);
    if (!archive.MakeRoom(found.size())) {
        return 1;
    }
    for (const auto& path : found) {
        std::string name = path.lexically_relative(folder).string();
        std::replace(name.begin(), name.end(), '/', '\\');
        if (!archive.AddDiskFile(path.string(), name)) {
            return 1;
        }
    }
    return 0;
}

int DeleteNames(const std::string& map, const std::string& namesFile) {
    std::ifstream in(namesFile);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    Archive archive(map);
    for (const std::string& name : names) {
        if (!archive.Remove(name)) {
            return 1;
        }
    }
    return 0;
}

int ListNames(const std::string& map) {
    HANDLE archive = nullptr;
    if (!SFileOpenArchive(map.c_str(), 0, STREAM_FLAG_READ_ONLY, &archive)) {
        return 1;
    }
    SFILE_FIND_DATA found{};
    HANDLE search = SFileFindFirstFile(archive, "*", &found, nullptr);
    if (search != nullptr) {
        do {
            std::fputs(found.cFileName, stdout);
            std::fputc('\n', stdout);
        } while (SFileFindNextFile(search, &found));
        SFileFindClose(search);
    }
    SFileCloseArchive(archive);
    return 0;
}

// The six steps. StormLib refuses to rename or delete "(listfile)" (its error 10003, internal
// file), so step 1 stores a copy of the list under the new name and step 6 is asked for and
// refused; the archive keeps the list StormLib writes itself.
bool ProtectSteps(Archive& archive, const std::string& password) {
    std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    const std::string suffix = bench::ProtectionSuffix(random);
    std::string list;
    bool ok = archive.Read("(listfile)", list) && archive.AddBytes(bench::ListName(suffix), list);
    ok = archive.AddBytes(bench::kMarkerName, bench::kMarkerText) && ok;
    ok = archive.Rename("war3map.wtg", bench::TriggerName(suffix)) && ok;
    ok = archive.AddBytes("war3map.wtg", "") && ok;
    ok = archive.AddBytes(bench::SuffixFileName(password), suffix) && ok;
    archive.Remove("(listfile)");
    return ok;
}

int Protect(const std::string& map, const std::string& password) {
    if (!AsOurs) {
        Archive archive(map);
        return ProtectSteps(archive, password) ? 0 : 1;
    }
    if (Refused(map)) {
        return 1;
    }
    std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    const std::string suffix = bench::ProtectionSuffix(random);
    bool ok = true;
    {
        Archive archive(map);
        std::string list;
        ok = archive.Read("(listfile)", list) && archive.AddBytes(bench::ListName(suffix), list);
    }
    ok = Archive(map).AddBytes(bench::kMarkerName, bench::kMarkerText) && ok;
    ok = Archive(map).Rename("war3map.wtg", bench::TriggerName(suffix)) && ok;
    ok = Archive(map).AddBytes("war3map.wtg", "") && ok;
    ok = Archive(map).AddBytes(bench::SuffixFileName(password), suffix) && ok;
    Archive(map).Remove("(listfile)");
    return ok ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr, "usage: storm_change contains MAP NAME\n"
                         "       storm_change rename MAP OLD NEW [--fsync] [--as-ours]\n"
                         "       storm_change delete MAP NAME [--fsync] [--as-ours]\n"
                         "       storm_change add MAP DISKFILE NAME [--fsync] [--as-ours]\n"
                         "       storm_change add-folder MAP DIR [--fsync]\n"
                         "       storm_change delete-names MAP NAMESFILE [--fsync]\n"
                         "       storm_change protect MAP PASSWORD [--fsync] [--as-ours]\n"
                         "       storm_change list MAP\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    while (!args.empty() && (args.back() == "--fsync" || args.back() == "--as-ours")) {
        (args.back() == "--fsync" ? Fsync : AsOurs) = true;
        args.pop_back();
    }
    if (args.empty()) {
        return Usage();
    }
    const std::string& command = args[0];
    if (command == "contains" && args.size() == 3) {
        return Contains(args[1], args[2]);
    }
    if (command == "rename" && args.size() == 4) {
        return RenameFile(args[1], args[2], args[3]);
    }
    if (command == "delete" && args.size() == 3) {
        return DeleteNamed(args[1], args[2]);
    }
    if (command == "add" && args.size() == 4) {
        return AddFile(args[1], args[2], args[3]);
    }
    if (command == "add-folder" && args.size() == 3) {
        return AddFolder(args[1], args[2]);
    }
    if (command == "delete-names" && args.size() == 3) {
        return DeleteNames(args[1], args[2]);
    }
    if (command == "protect" && args.size() == 3) {
        return Protect(args[1], args[2]);
    }
    if (command == "list" && args.size() == 2) {
        return ListNames(args[1]);
    }
    return Usage();
}
