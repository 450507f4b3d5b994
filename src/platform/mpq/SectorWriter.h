#pragma once
// A new file stored sector by sector at the end of the new archive.
#include "platform/mpq/Attributes.h"
#include "platform/mpq/DataSource.h"
#include "platform/mpq/MpqTypes.h"
#include "platform/mpq/OutputFile.h"
#include "platform/mpq/Result.h"

#include <cstdint>
#include <string>

namespace mpq {

struct StoreOptions {
    std::uint32_t flags = 0;  // any of kFileCompress, kFileImplode, kFileEncrypted, kFileAdjustKey
    std::uint8_t mask = 0;    // the compression mask with kFileCompress
    int audioQuality = 0;     // for the ADPCM masks, 0 best
    std::string archivedName; // gives the key of an encrypted file
};

struct StoredFile {
    BlockEntry block;
    FileAttributes attributes;
};

// Writes the source's data at the output's end. With an audio mask the first sector goes in
// with PKWARE so the WAV header survives, and the others with ADPCM for the channels the
// header names; data that is not 16-bit PCM gets PKWARE alone.
Result<StoredFile> StoreFile(OutputFile& output, std::uint64_t archiveOffset,
                             std::uint32_t sectorSize, DataSource& source,
                             const StoreOptions& options);

} // namespace mpq
