#include "platform/wine/BoundedFile.h"

#include <fstream>
#include <system_error>

namespace wine {

std::optional<std::string> ReadBoundedFile(const std::filesystem::path& path,
                                           std::size_t maxBytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    // Read in pieces up to one byte past the bound, whatever size the file claims or grows to.
    std::string text;
    constexpr std::size_t kPiece = 64u << 10;
    while (stream && text.size() <= maxBytes) {
        const std::size_t start = text.size();
        text.resize(start + kPiece);
        stream.read(text.data() + start, static_cast<std::streamsize>(kPiece));
        text.resize(start + static_cast<std::size_t>(stream.gcount()));
    }
    // Stopped short of the end (a read error): a cut file would read as a smaller one.
    if (!stream.eof() || text.size() > maxBytes) {
        return std::nullopt;
    }
    return text;
}

} // namespace wine
