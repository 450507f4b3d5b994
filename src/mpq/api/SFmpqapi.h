#pragma once
// The MPQ library's calls, as the archive operations use them. Every handle, number and
// result is a 32-bit value; texts are zero-terminated UTF-8 (this platform's ANSI).
//
// Several calls make one change of the archive inside a TransactionBinding
// (mpq/api/TransactionBinding.h); outside one, each change is written when its call returns.
//
// The calls live in namespace sfmpq: StormLib, which the tests link as the reference reader,
// exports C symbols of two of these names.
#include <cstdint>

namespace sfmpq {

using MpqHandle = std::uint32_t;

// Open flags.
constexpr std::uint32_t kOpenExisting = 0x04;
constexpr std::uint32_t kOpenKeepListFile = 0x01;

// Add flags.
constexpr std::uint32_t kAddReplace = 0x00000001;
constexpr std::uint32_t kAddCompress = 0x00000200;
constexpr std::uint32_t kAddImplode = 0x00000100;
constexpr std::uint32_t kAddEncrypt = 0x00010000;
constexpr std::uint32_t kAddAdjustKey = 0x00020000;
constexpr std::uint32_t kAddSectorCrc = 0x04000000; // a checksum per sector; with compression

// Compression types: the sector mask byte itself.
constexpr std::uint32_t kCompressPkware = 0x08;      // PKWARE implode
constexpr std::uint32_t kCompressZlib = 0x02;        // zlib
constexpr std::uint32_t kCompressAdpcmStereo = 0x81; // Huffman over IMA ADPCM stereo
constexpr std::uint32_t kCompressAdpcmMono = 0x41;   // Huffman over IMA ADPCM mono

// A handle that the update calls accept, or 0 when the archive can't be opened.
MpqHandle MpqOpenArchiveForUpdate(const char* archivePath, std::uint32_t openFlags,
                                  std::uint32_t maximumFiles);
// Releases the handle; every change is already in the archive file.
std::uint32_t MpqCloseUpdatedArchive(MpqHandle archive, std::uint32_t reserved);
// Nonzero when the disk file was stored under the archived name.
std::int32_t MpqAddFileToArchiveEx(MpqHandle archive, const char* diskPath,
                                   const char* archivedName, std::uint32_t addFlags,
                                   std::uint32_t compressionType, std::int32_t compressionLevel);
// Nonzero when the bytes were stored under the archived name.
std::int32_t MpqAddFileFromBufferEx(MpqHandle archive, const void* data, std::uint32_t length,
                                    const char* archivedName, std::uint32_t addFlags,
                                    std::uint32_t compressionType, std::int32_t compressionLevel);
// Nonzero when the name was changed.
std::int32_t MpqRenameFile(MpqHandle archive, const char* oldName, const char* newName);
// Nonzero when the file was deleted.
std::int32_t MpqDeleteFile(MpqHandle archive, const char* archivedName);
// Nonzero when the archive opened most recently (and still open) holds the name.
std::int32_t SFileOpenFile(const char* archivedName, MpqHandle* file);
// Accepts any value, 0 included.
std::int32_t SFileCloseFile(MpqHandle file);
// Why this thread's last failed call failed, in plain words ("not an MPQ archive", "a file named
// X is already in the archive", the system's text for a file error); "" before any failure.
// Successful calls leave it as it was; a call on the handle 0 of a failed open keeps the open's
// reason. The text stays valid until this thread's next call.
const char* MpqGetLastFailure();
// The library's name and version, and the codec library's version.
const char* SFMpqGetVersionString();

} // namespace sfmpq
