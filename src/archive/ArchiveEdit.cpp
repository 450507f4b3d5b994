#include "archive/MPQModule.h"
#include "archive/SuccessFlag.h"
#include "mpq/api/SFmpqapi.h"

ArchiveHandle BeginArchiveEdit(const Text& archivePath, bool flag1) {
    const std::uint32_t openFlags = flag1 ? 5 : 4;
    return sfmpq::MpqOpenArchiveForUpdate(ToAnsi(archivePath).c_str(), openFlags, 0);
}

void EndArchiveEdit(ArchiveHandle archive) {
    sfmpq::MpqCloseUpdatedArchive(archive, 0);
}

std::int16_t ArchiveContains(const Text& archivePath, const Text& archivedName) {
    const ArchiveHandle archive = BeginArchiveEdit(archivePath, false);
    sfmpq::MpqHandle file = 0;
    // The call is given no archive handle, so it finds the name through the archive opened just
    // above, which has to stay open until the file is closed.
    const std::int32_t found = sfmpq::SFileOpenFile(ToAnsi(archivedName).c_str(), &file);
    sfmpq::SFileCloseFile(file);
    EndArchiveEdit(archive);
    return SuccessFlag(found);
}

std::int16_t RenameInArchive(const Text& archivePath, const Text& oldName, const Text& newName,
                             bool flag1) {
    const ArchiveHandle archive = BeginArchiveEdit(archivePath, flag1);
    const std::int32_t renamed =
        sfmpq::MpqRenameFile(archive, ToAnsi(oldName).c_str(), ToAnsi(newName).c_str());
    EndArchiveEdit(archive);
    return SuccessFlag(renamed);
}

std::int16_t DeleteFromArchive(const Text& archivePath, const Text& archivedName, bool flag1) {
    const ArchiveHandle archive = BeginArchiveEdit(archivePath, flag1);
    const std::int32_t deleted = sfmpq::MpqDeleteFile(archive, ToAnsi(archivedName).c_str());
    EndArchiveEdit(archive);
    return SuccessFlag(deleted);
}
