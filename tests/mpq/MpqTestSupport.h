#pragma once
// Shared by the MPQ library's tests: our reader in the shape the StormLib comparisons take, one
// change per open (as the archive operations make them), file stamps, and the change child.
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "mpq/api/SFmpqapi.h"
#include "mpq/base/Bytes.h"
#include "mpq/change/ArchiveSession.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/format/Md5.h"
#include "mpq/format/Regions.h"
#include "mpq/format/Tables.h"
#include "mpq/io/ArchiveFile.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/read/SectorReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace mpq {
// A range as failures print it.
inline void PrintTo(const Region& region, std::ostream* out) {
    *out << "[" << region.offset << ", +" << region.length << ")";
}
} // namespace mpq

namespace mpq_testing {

namespace fs = std::filesystem;
using testing_support::FileMap;

inline std::string ToString(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The names a list file holds, as the format splits them (line breaks and ';').
inline std::set<std::string> ListLines(const std::string& list) {
    std::set<std::string> lines;
    std::string line;
    for (char c : list + "\n") {
        if (c == '\r' || c == '\n' || c == ';') {
            if (!line.empty()) {
                lines.insert(line);
            }
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// `value`'s low `width` bytes at `at`, least significant first, as the format stores numbers.
inline void Store(std::string& bytes, std::size_t at, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        bytes[at + i] = i < 8 ? static_cast<char>(value >> (8 * i)) : '\0'; // past 64 bits: zeros
    }
}

// The header of an archive that starts the file, changed by `edit`; a format-4 header's own MD5
// (of the 192 bytes before it) is made again, as a writer of the format would.
inline void EditHeader(const fs::path& archive, const std::function<void(std::string&)>& edit) {
    constexpr std::size_t kHeaderMd5 = 192;
    std::string bytes = testing_support::ReadWholeFile(archive);
    edit(bytes);
    if (bytes.compare(0, 4, "MPQ\x1A") == 0 && bytes[12] == 3) {
        mpq::Md5 md5;
        md5.Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), kHeaderMd5));
        const mpq::Md5Digest digest = md5.Finish();
        bytes.replace(kHeaderMd5, 16, std::string(digest.begin(), digest.end()));
    }
    testing_support::WriteWholeFile(archive, bytes);
}

// Rewrites the block table in place after `edit`.
inline void EditBlockTable(const fs::path& archive,
                           const std::function<void(std::vector<mpq::BlockEntry>&)>& edit) {
    std::vector<mpq::BlockEntry> blocks;
    std::uint64_t at = 0;
    {
        // Our reader holds a shared lock while open.
        auto opened = mpq::MpqArchive::Open(archive);
        ASSERT_TRUE(opened) << opened.error().message;
        blocks = opened->BlockTable();
        at = mpq::FilePosition(opened->Layout(), opened->Layout().blockTableOffset);
    }
    edit(blocks);
    const auto encoded = mpq::EncodeBlockTable(blocks);
    std::string bytes = testing_support::ReadWholeFile(archive);
    bytes.replace(at, encoded.size(), std::string(encoded.begin(), encoded.end()));
    testing_support::WriteWholeFile(archive, bytes);
}

// Our reader over one opened archive; a failed open reads nothing.
inline testing_support::ReadFunction OurReader(const fs::path& archive) {
    auto opened = std::make_shared<mpq::Result<mpq::MpqArchive>>(mpq::MpqArchive::Open(archive));
    return [opened](const std::string& name) -> std::optional<std::string> {
        if (!opened->ok()) {
            return std::nullopt;
        }
        auto bytes = opened->value().ReadFile(name);
        if (!bytes.ok()) {
            return std::nullopt;
        }
        return ToString(bytes.value());
    };
}

// Every named file our reader reads; the names it can't read go to `unreadable`.
inline FileMap OurReadAll(const fs::path& archive, const std::vector<std::string>& names,
                          std::vector<std::string>* unreadable = nullptr) {
    const auto read = OurReader(archive);
    FileMap files;
    for (const std::string& name : names) {
        if (auto bytes = read(name)) {
            files[name] = std::move(*bytes);
        } else if (unreadable) {
            unreadable->push_back(name);
        }
    }
    return files;
}

// One change the way every archive operation makes it: open, one call, close. The call's
// result is given back.
inline std::int32_t
ChangeArchive(const fs::path& archive, const std::function<std::int32_t(sfmpq::MpqHandle)>& change,
              std::uint32_t openFlags = sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile) {
    const sfmpq::MpqHandle handle = sfmpq::MpqOpenArchiveForUpdate(archive.c_str(), openFlags, 0);
    const std::int32_t result = change(handle);
    sfmpq::MpqCloseUpdatedArchive(handle, 0);
    return result;
}

// Rewrites the archive's hash table in place with `size` entries (no more than it has; of any
// size, as real maps hold them, while StormLib only writes powers of two): each of `names`
// found in the old table goes where the library would add it. Gives "" or what went wrong.
inline std::string RebuildHashTable(const fs::path& archive, std::uint32_t size,
                                    const std::vector<std::string>& names) {
    auto opened = mpq::MpqArchive::Open(archive);
    if (!opened.ok()) {
        return opened.error().message;
    }
    const auto& old = opened->HashTable();
    if (size == 0 || size > old.size()) {
        return "the new table must be smaller than the old one";
    }
    mpq::HashEntry unused{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF, mpq::kHashEmpty};
    std::vector<mpq::HashEntry> table(size, unused);
    for (const std::string& name : names) {
        const auto from = mpq::FindInHashTable(old, name);
        if (!from) {
            continue;
        }
        const auto slot = mpq::FreeSlotFor(table, name);
        if (!slot) {
            return "no room for \"" + name + "\"";
        }
        table[*slot] = old[*from];
    }
    const mpq::ArchiveLayout& layout = opened->Layout();
    const std::vector<std::uint8_t> encoded = mpq::EncodeHashTable(table);
    std::uint8_t count[4];
    mpq::Store32(count, size);
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(mpq::FilePosition(layout, layout.hashTableOffset)));
    file.write(reinterpret_cast<const char*>(encoded.data()),
               static_cast<std::streamsize>(encoded.size()));
    file.seekp(static_cast<std::streamoff>(layout.archiveOffset + 24)); // the hash table's count
    file.write(reinterpret_cast<const char*>(count), 4);
    return file ? "" : "writing the new table failed";
}

// Passes a change's steps on to the archive file, but fails those that `fails` picks, as a full
// disk or a failing device would: it is asked about each step with how many flushes came
// before it.
class FailingFile final : public mpq::ArchiveFile {
  public:
    enum class Step { Write, Flush, Truncate };
    using Picker = std::function<bool(Step step, int flushesBefore)>;
    FailingFile(std::unique_ptr<mpq::ArchiveFile> inner, Picker fails)
        : inner_(std::move(inner)), fails_(std::move(fails)) {}
    mpq::Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        return Fails(Step::Write) ? mpq::Fail("injected write failure")
                                  : inner_->WriteAt(offset, bytes);
    }
    mpq::Status Flush() override {
        const bool fails = Fails(Step::Flush);
        ++flushes_;
        return fails ? mpq::Fail("injected flush failure") : inner_->Flush();
    }
    mpq::Status Truncate(std::uint64_t size) override {
        return Fails(Step::Truncate) ? mpq::Fail("injected truncation failure")
                                     : inner_->Truncate(size);
    }

  private:
    bool Fails(Step step) const { return fails_ && fails_(step, flushes_); }
    std::unique_ptr<mpq::ArchiveFile> inner_;
    Picker fails_;
    int flushes_ = 0;
};

inline mpq::SessionOptions FailingOptions(FailingFile::Picker fails) {
    mpq::SessionOptions options;
    options.compactionShare = 2.0; // never: a compaction's steps are not under test
    options.wrapFile = [fails](std::unique_ptr<mpq::ArchiveFile> file) {
        return std::unique_ptr<mpq::ArchiveFile>(new FailingFile(std::move(file), fails));
    };
    return options;
}

// A file's bytes and modification time, to show that nothing touched it.
struct FileStamp {
    std::string bytes;
    struct timespec modified {};
    ino_t inode = 0;
};

inline FileStamp StampOf(const fs::path& path) {
    FileStamp stamp;
    stamp.bytes = testing_support::ReadWholeFile(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        stamp.modified = status.st_mtim;
        stamp.inode = status.st_ino;
    }
    return stamp;
}

inline ::testing::AssertionResult Untouched(const fs::path& path, const FileStamp& before) {
    const FileStamp now = StampOf(path);
    if (auto same = testing_support::SameBytes(path.filename().string(), before.bytes, now.bytes);
        !same) {
        return same;
    }
    if (now.modified.tv_sec != before.modified.tv_sec ||
        now.modified.tv_nsec != before.modified.tv_nsec) {
        return ::testing::AssertionFailure()
               << path.filename() << ": same bytes, but its modification time changed";
    }
    if (now.inode != before.inode) {
        return ::testing::AssertionFailure()
               << path.filename() << ": same bytes, but the file was replaced (new inode)";
    }
    return ::testing::AssertionSuccess();
}

inline std::size_t Occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); !needle.empty() && at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// The change child (change_child.cpp): one change in a process of its own.
struct ChildExit {
    bool exited = false;    // ran to its end (else killed)
    int status = -1;        // exit status when it exited: 0 done, 1 refused, 2 usage
    long peakKilobytes = 0; // trustworthy from RunChildMeasured only
};

inline pid_t StartChild(const std::vector<std::string>& args) {
    std::vector<std::string> all{MPQ_CHANGE_CHILD};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, MPQ_CHANGE_CHILD, nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

inline ChildExit WaitChild(pid_t pid) {
    ChildExit result;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        result.exited = WIFEXITED(status);
        result.status = result.exited ? WEXITSTATUS(status) : -1;
        result.peakKilobytes = usage.ru_maxrss;
    }
    return result;
}

inline ChildExit RunChild(const std::vector<std::string>& args) {
    return WaitChild(StartChild(args));
}

// Runs the child and takes its peak memory from the child itself (see change_child.cpp for why
// the wait's figure won't do); `peakFile` is where it leaves the figure.
inline ChildExit RunChildMeasured(const std::vector<std::string>& args, const fs::path& peakFile) {
    std::vector<std::string> all{"--peak-to", peakFile.string()};
    all.insert(all.end(), args.begin(), args.end());
    ChildExit result = RunChild(all);
    std::ifstream in(peakFile);
    result.peakKilobytes = -1;
    in >> result.peakKilobytes;
    return result;
}

// One packed unit of a real map's file, decrypted, as a reader meets it: a sector, or the whole
// of a single-unit file.
struct PackedUnit {
    std::string name;     // the file's name
    std::uint32_t index;  // its sector; 0 for a single unit
    std::uint32_t flags;  // the file's block flags
    std::size_t dataSize; // the length of the unit's data
    std::vector<std::uint8_t> stored;
};

// Every unit of the files `names` (each block once) that is compressed or imploded and stored
// shorter than its data, for the codec tests to decode as StormLib decodes it.
inline void ForEachPackedUnit(const mpq::MpqArchive& archive, const std::vector<std::string>& names,
                              const std::function<void(const PackedUnit&)>& visit) {
    std::set<std::uint32_t> seen;
    for (const std::string& name : names) {
        const auto slot = archive.FindEntry(name);
        if (!slot || archive.HashTable()[*slot].Block() >= archive.BlockTable().size() ||
            !seen.insert(archive.HashTable()[*slot].Block()).second) {
            continue;
        }
        const mpq::BlockEntry& block = archive.BlockTable()[archive.HashTable()[*slot].Block()];
        if (!(block.flags & (mpq::kFileCompress | mpq::kFileImplode)) ||
            !(block.flags & mpq::kFileExists)) {
            continue;
        }
        const std::uint32_t key = mpq::FileKey(name, block.offset, block.fileSize,
                                               (block.flags & mpq::kFileAdjustKey) != 0);
        auto start = mpq::BlockStart(archive.Source(), archive.Layout(), block);
        if (!start) {
            continue;
        }
        std::vector<std::uint32_t> offsets = {0, block.storedSize};
        std::uint32_t unitSize = block.fileSize;
        if (!(block.flags & mpq::kFileSingleUnit)) {
            auto table = mpq::ReadSectorTable(archive.Source(), archive.Layout(), block, key);
            if (!table) {
                continue;
            }
            offsets = *table;
            unitSize = archive.Layout().sectorSize;
        }
        for (std::uint32_t i = 0;
             std::uint64_t(i) * unitSize < block.fileSize && i + 1 < offsets.size(); ++i) {
            const std::size_t size =
                std::min<std::uint64_t>(unitSize, block.fileSize - std::uint64_t(i) * unitSize);
            auto stored =
                archive.Source().ReadBytes(*start + offsets[i], offsets[i + 1] - offsets[i]);
            if (!stored) {
                ADD_FAILURE() << name << ", unit " << i << ": " << stored.error().message;
                continue;
            }
            if (stored->empty() || stored->size() >= size) {
                continue;
            }
            if (block.flags & mpq::kFileEncrypted) {
                mpq::DecryptBlock(stored->data(), stored->size(), key + i);
            }
            visit(PackedUnit{name, i, block.flags, size, std::move(*stored)});
        }
    }
}

} // namespace mpq_testing
