// A compaction's copy of long stretches: the kernel copies them where the file systems allow it,
// they are read and written where it refuses, and a wrapped file gets them as writes, so that a
// recording of the copy still holds every byte of it.
#include "mpq/MpqTestSupport.h"
#include "mpq/change/ArchiveSession.h"
#include "mpq/io/ArchiveFile.h"
#include "mpq/io/ByteSource.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::MakeBytes;
using testing_support::SameBytes;
using testing_support::TempFolder;

std::string Contents(const fs::path& path) {
    return testing_support::ReadWholeFile(path);
}

void WriteAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

TEST(CompactionCopy, ADescriptorCopiesTheSameBytesWhereverTheSourceLies) {
    TempFolder folder;
    const std::string bytes = MakeBytes(3 << 20, 7, false);
    // A file beside the target shares its file system; a memory file is on another one, and
    // the kernel refuses to copy from it (EXDEV).
    struct Source {
        const char* what;
        int fd;
    };
    const Source sources[] = {
        {"a file beside it", ::open((folder / "source.bin").c_str(), O_RDWR | O_CREAT, 0600)},
        {"a memory file", ::memfd_create("source", MFD_CLOEXEC)},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.what);
        ASSERT_GE(source.fd, 0);
        WriteAll(source.fd, bytes);
        auto read = mpq::ByteSource::Adopt(source.fd);
        ASSERT_TRUE(read.ok()) << read.error().message;
        const fs::path target = folder / "target.bin";
        const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        auto file = mpq::DescriptorFile(fd);
        const std::uint64_t length = bytes.size() - 2000;
        auto copied = file->CopyFrom(*read, 1000, 10, length);
        EXPECT_TRUE(copied.ok()) << copied.error().message;
        // A stretch that runs past the source's end is refused before anything is copied.
        EXPECT_FALSE(file->CopyFrom(*read, bytes.size() - 10, length + 10, 20).ok());
        ::close(fd);
        EXPECT_TRUE(SameBytes("target", std::string(10, '\0') + bytes.substr(1000, length),
                              Contents(target)));
    }
}

// Keeps an image of the compaction's copy from the writes that reach it.
class CopyImage final : public mpq::ArchiveFile {
  public:
    CopyImage(std::unique_ptr<mpq::ArchiveFile> inner, std::string* image, bool isCopy)
        : inner_(std::move(inner)), image_(image), isCopy_(isCopy) {}
    mpq::Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (isCopy_) {
            image_->resize(std::max<std::size_t>(image_->size(), offset + bytes.size()));
            std::copy(bytes.begin(), bytes.end(), image_->begin() + static_cast<std::ptrdiff_t>(offset));
        }
        return inner_->WriteAt(offset, bytes);
    }
    mpq::Status Flush() override { return inner_->Flush(); }
    mpq::Status Truncate(std::uint64_t size) override { return inner_->Truncate(size); }
    std::unique_ptr<mpq::ArchiveFile> CopyFile(int fd) override {
        return std::make_unique<CopyImage>(inner_->CopyFile(fd), image_, true);
    }
    mpq::Status Rename(const std::string& from, const std::string& to) override {
        return inner_->Rename(from, to);
    }
    mpq::Status FlushFolder(const std::string& folder) override {
        return inner_->FlushFolder(folder);
    }

  private:
    std::unique_ptr<mpq::ArchiveFile> inner_;
    std::string* image_;
    bool isCopy_;
};

TEST(CompactionCopy, AWrappedFileGetsEveryByteOfALongStretchAsWrites) {
    TempFolder folder;
    const fs::path archive = folder / "map.w3x";
    // Each file of some megabytes of noise: each a stretch long enough for the kernel's copy.
    const std::string kept = MakeBytes(3 << 20, 1, false);
    ASSERT_EQ(testing_support::StormCreate(archive, {{"kept.bin", kept},
                                                     {"dropped.bin", MakeBytes(2 << 20, 2, false)},
                                                     {"after.bin", MakeBytes(2 << 20, 3, false)}}),
              "");
    std::string image;
    mpq::SessionOptions options;
    options.wrapFile = [&](std::unique_ptr<mpq::ArchiveFile> file) {
        return std::make_unique<CopyImage>(std::move(file), &image, false);
    };
    {
        auto session = mpq::ArchiveSession::Open(archive, true, options);
        ASSERT_TRUE(session.ok()) << session.error().message;
        ASSERT_TRUE((*session)->Delete("dropped.bin").ok());
        ASSERT_EQ((*session)->Compactions(), 1);
    }
    EXPECT_TRUE(SameBytes("the copy as its writes made it", Contents(archive), image));
    testing_support::StormReader storm(archive);
    EXPECT_EQ(storm.read("kept.bin"), std::optional<std::string>(kept));
}

} // namespace
