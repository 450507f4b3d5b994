#include "archive/MPQModule.h"
#include "archive/SuccessFlag.h"
#include "mpq/api/SFmpqapi.h"
#include "support/StringsModule.h"

bool IsWavPath(const Text& diskPath) {
    // The last dot-separated field counts, so "a.b.WAV" gives "WAV", which the loop folds to
    // "wav". Only A to Z are folded.
    Text extension = NthField(FieldCount(diskPath, u"."), diskPath, u".");
    for (char16_t& character : extension) {
        if (character >= u'A' && character <= u'Z') {
            character = static_cast<char16_t>(character - u'A' + u'a');
        }
    }
    return extension == u"wav";
}

namespace {

struct AddArguments {
    std::uint32_t flags;
    std::uint32_t compression;
    std::int32_t level;
};

constexpr AddArguments kStored = {1, 0, 0};

} // namespace

std::int16_t AddDiskFileWith(const Text& archivePath, const Text& diskPath,
                             const Text& archivedName, std::uint32_t addFlags,
                             std::uint32_t compression, std::int32_t level) {
    const ArchiveHandle archive = BeginArchiveEdit(archivePath, true);
    // The converted strings are temporaries that live until this call returns, so their pointers
    // must not be kept for later.
    const std::int32_t added =
        sfmpq::MpqAddFileToArchiveEx(archive, ToAnsi(diskPath).c_str(),
                                     ToAnsi(archivedName).c_str(), addFlags, compression, level);
    EndArchiveEdit(archive);
    return SuccessFlag(added);
}

std::int16_t AddDiskFile(const Text& archivePath, const Text& diskPath, const Text& archivedName,
                         bool flag1, bool compress, std::int16_t level) {
    const bool wav = IsWavPath(diskPath);
    const ArchiveHandle archive = BeginArchiveEdit(archivePath, flag1);
    AddArguments add = kStored;
    if (compress) {
        // Only WAV files use the level: with level 1, "x.wav" gets {0x201, 0x81, 1} but "x.txt"
        // gets {0x201, 8, 0}.
        add = wav ? AddArguments{0x201, 0x81, level} : AddArguments{0x201, 8, 0};
    }
    const std::int32_t added = sfmpq::MpqAddFileToArchiveEx(archive, ToAnsi(diskPath).c_str(),
                                                            ToAnsi(archivedName).c_str(), add.flags,
                                                            add.compression, add.level);
    EndArchiveEdit(archive);
    return SuccessFlag(added);
}

std::int16_t AddBufferFile(const Text& archivePath, const Text& archivedName,
                           const std::uint8_t* data, std::uint32_t length, bool flag1,
                           bool compress, std::int32_t level) {
    const ArchiveHandle archive = BeginArchiveEdit(archivePath, flag1);
    std::int32_t added = 0;
    // Compression with level -1 has no add arguments of its own: nothing is stored, and the
    // flag is 0.
    if (!compress || level != -1) {
        // The archived name plays no part here: every compressed buffer gets 0x81 and the caller's
        // level.
        const AddArguments add = compress ? AddArguments{0x201, 0x81, level} : kStored;
        added = sfmpq::MpqAddFileFromBufferEx(archive, data, length, ToAnsi(archivedName).c_str(),
                                              add.flags, add.compression, add.level);
    }
    EndArchiveEdit(archive);
    return SuccessFlag(added);
}

std::int16_t AddTextFile(const Text& archivePath, const Text& archivedName, const Text& text,
                         bool flag1, bool compress, std::int32_t level) {
    // Empty text is replaced by a default line. The length passed on is counted after conversion,
    // and this local keeps the bytes alive during the add.
    const std::string bytes =
        ToAnsi(text.empty() ? Text(u"Protected With Orlwen's Fenwright") : text);
    return AddBufferFile(archivePath, archivedName,
                         reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::uint32_t>(bytes.size()), flag1, compress, level);
}
