// The crash-safe floor of a change in place: the least a program can do to make one durable.
// It appends BYTES of data after the file's end, flushes, rewrites the HEADER-BYTES at OFFSET
// with what they hold (the switch to the new tables), and flushes again. Nothing is parsed or
// computed, so its time is the disk's and the kernel's share of any such change.
//
//   floor FILE BYTES OFFSET [HEADER-BYTES]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool WriteAll(int fd, const unsigned char* data, std::size_t length, off_t at) {
    while (length > 0) {
        const ssize_t written = pwrite(fd, data, length, at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
        at += written;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: floor FILE BYTES OFFSET [HEADER-BYTES]\n");
        return 2;
    }
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    const off_t offset = static_cast<off_t>(std::strtoll(argv[3], nullptr, 10));
    const std::size_t headerBytes = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 32;
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    // Table-like bytes, not zeros, in case the file system treats zeros specially.
    std::vector<unsigned char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    }
    std::vector<unsigned char> header(headerBytes);
    const bool ok =
        pread(fd, header.data(), headerBytes, offset) == static_cast<ssize_t>(headerBytes) &&
        WriteAll(fd, data.data(), data.size(), info.st_size) && fdatasync(fd) == 0 &&
        WriteAll(fd, header.data(), header.size(), offset) && fdatasync(fd) == 0;
    close(fd);
    if (!ok) {
        std::perror("floor");
        return 1;
    }
    return 0;
}
