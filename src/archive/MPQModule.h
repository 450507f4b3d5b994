#pragma once
// The archive operations: each opens the archive for update, makes one library call and closes
// it again. Flags are nonzero on success; callers test them for zero or nonzero only.
#include "support/CommandInputs.h"
#include "support/CommandOutcome.h"
#include "support/Text.h"

#include <cstdint>

// The library's handle for an archive opened for update; never tested.
using ArchiveHandle = std::uint32_t;

// flag1 true opens with flags 5 (keep the file list), false with 4.
ArchiveHandle BeginArchiveEdit(const Text& archivePath, bool flag1);
void EndArchiveEdit(ArchiveHandle archive);

std::int16_t ArchiveContains(const Text& archivePath, const Text& archivedName);
std::int16_t RenameInArchive(const Text& archivePath, const Text& oldName, const Text& newName,
                             bool flag1);
std::int16_t DeleteFromArchive(const Text& archivePath, const Text& archivedName, bool flag1);

// The last point-separated field of the path, lower-cased, is "wav": such files are added as
// sound unless compression is off.
bool IsWavPath(const Text& diskPath);
// Adds with the library's own add flags and compression type, as given.
std::int16_t AddDiskFileWith(const Text& archivePath, const Text& diskPath,
                             const Text& archivedName, std::uint32_t addFlags,
                             std::uint32_t compression, std::int32_t level);
std::int16_t AddDiskFile(const Text& archivePath, const Text& diskPath, const Text& archivedName,
                         bool flag1, bool compress, std::int16_t level);
// Stores the first `length` bytes of data; the buffer may be longer.
std::int16_t AddBufferFile(const Text& archivePath, const Text& archivedName,
                           const std::uint8_t* data, std::uint32_t length, bool flag1,
                           bool compress, std::int32_t level);
std::int16_t AddTextFile(const Text& archivePath, const Text& archivedName, const Text& text,
                         bool flag1, bool compress, std::int32_t level);

// The Add command: "File Added OK" or "Error Adding Your File To The Archive" with the
// engine's reason.
CommandOutcome AddCommand(const CommandInputs& inputs);
