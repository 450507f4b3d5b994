/*
 * Stores a file's data sector by sector: each sector is read, packed, summed, encrypted and
 * written before the next is read. The sector table stands in front of the sectors, yet its
 * entries are known only after them, so StoreFile first writes zeros in its place and overwrites
 * them at the end. That is why an output needs both Write and WriteAt; MemoryOutput offers them
 * over a vector, addressed by file position. LargestStoredSize bounds the result for a caller that
 * must find room beforehand.
 */
#include "mpq/change/SectorWriter.h"

#include "mpq/base/Bytes.h"
#include "mpq/codec/Codec.h"
#include "mpq/format/Crypt.h"
#include "mpq/codec/WavFormat.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>
#include <zlib.h>

namespace mpq {

Status MemoryOutput::Write(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return Ok();
}

Status MemoryOutput::WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    // Only bytes already written can be replaced, and the vector never grows here: with base 1000
    // and 50 bytes held, 10 bytes fit at 1040 but not at 1041.
    if (position < base_ || position + bytes.size() > Position()) {
        return Fail("overwrite outside the written bytes");
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + std::ptrdiff_t(position - base_));
    return Ok();
}

namespace {

// The mask for one sector of a compressed file.
class MaskChooser {
  public:
    explicit MaskChooser(std::uint8_t mask) : mask_(mask) {}

    // Sector 0 has to be asked for first, since its data sets the PCM format that later sectors
    // rely on; without it they get PKWARE.
    std::uint8_t For(std::uint32_t sector, std::span<const std::uint8_t> data) {
        if (!(mask_ & kMaskAudio)) {
            return mask_;
        }
        if (sector == 0) {
            pcm_ = DetectPcm16(data);
            return kMaskPkware;
        }
        // ADPCM works on whole sample frames; anything else would lose bytes.
        if (!pcm_ || data.size() % (2u * pcm_->channels) != 0) {
            // A 16-bit stereo frame takes 4 bytes, so a last sector of 4094 bytes goes in with
            // PKWARE instead.
            return kMaskPkware;
        }
        std::uint8_t channelMask = pcm_->channels == 1 ? kMaskAdpcmMono : kMaskAdpcmStereo;
        return static_cast<std::uint8_t>((mask_ & ~kMaskAudio) | channelMask);
    }

  private:
    std::uint8_t mask_;
    std::optional<PcmFormat> pcm_;
};

} // namespace

std::uint64_t LargestStoredSize(std::uint64_t size, std::uint32_t sectorSize) {
    // For 10000 bytes in sectors of 4096 this gives 3 sectors: 10000 + 20 + 12 = 10032. The two
    // extra table entries are the end of the last sector and the end of the checksums.
    const std::uint64_t sectors = (size + sectorSize - 1) / sectorSize;
    // Room for sector checksums too, stored raw: the bound needs no flags, and what a file
    // does not use stays free.
    return size + (sectors + 2) * 4 + sectors * 4;
}

Result<StoredFile> StoreFile(BlockOutput& output, std::uint64_t archiveOffset,
                             std::uint32_t sectorSize, DataSource& source,
                             const StoreOptions& options) {
    const std::uint64_t size = source.Size();
    const std::uint64_t start = output.Position();
    // An output placed before the archive's start fails here too, as the unsigned difference wraps
    // to a huge value.
    if (size > 0xFFFFFFFFu || start - archiveOffset > 0xFFFFFFFFu) {
        return Fail("file or archive too large for the format");
    }

    StoredFile stored;
    BlockEntry& block = stored.block;
    block.offset = static_cast<std::uint32_t>(start - archiveOffset);
    block.fileSize = static_cast<std::uint32_t>(size);
    AttributeDigest digest;
    // An empty file has no sectors and no table, so the requested compression and encryption flags
    // are dropped and the stored size stays 0.
    if (size == 0) {
        block.flags = kFileExists;
        stored.attributes = digest.Finish();
        return stored;
    }

    // Compression wins when both methods are asked for; with a mask of 0 it is off, and implosion
    // applies if its flag is set.
    bool compress = (options.flags & kFileCompress) && options.mask != 0;
    bool implode = !compress && (options.flags & kFileImplode);
    bool encrypt = (options.flags & kFileEncrypted) != 0;
    bool adjust = encrypt && (options.flags & kFileAdjustKey);
    // The checksums sit after the last sector, where the sector table points: a file without
    // that table has nowhere to keep them.
    bool checksums = (compress || implode) && (options.flags & kFileSectorCrc);
    block.flags = kFileExists | (compress ? kFileCompress : 0) | (implode ? kFileImplode : 0) |
                  (encrypt ? kFileEncrypted : 0) | (adjust ? kFileAdjustKey : 0) |
                  (checksums ? kFileSectorCrc : 0);
    // An adjusted key depends on the block's offset and size, so both are set before this, and the
    // encrypted bytes can be read only at that offset.
    std::uint32_t key = FileKey(options.archivedName, block.offset, block.fileSize, adjust);

    const auto count = static_cast<std::uint32_t>((size + sectorSize - 1) / sectorSize);
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint8_t> sums;
    if (compress || implode) {
        // Entry 0 is the table's own length, which is where the first sector starts. Three sectors
        // need 4 entries, so 16 bytes, or 5 entries and 20 bytes with checksums.
        offsets.assign(std::size_t(count) + (checksums ? 2 : 1), 0);
        offsets[0] = static_cast<std::uint32_t>(offsets.size() * 4);
        std::vector<std::uint8_t> placeholder(offsets[0]);
        if (auto status = output.Write(placeholder); !status) {
            return status.error();
        }
    }

    MaskChooser masks(options.mask);
    UnitCoder coder;
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The last sector takes what is left: 9000 bytes in sectors of 4096 end with one of 808.
        auto length = static_cast<std::size_t>(
            std::min<std::uint64_t>(sectorSize, size - std::uint64_t(i) * sectorSize));
        data.resize(length);
        if (auto status = source.ReadNext(data); !status) {
            return status.error();
        }
        // The digest covers the plain data, so it does not depend on how the sectors are packed or
        // encrypted.
        if (options.digest) {
            digest.Update(data);
        }
        std::vector<std::uint8_t> packed;
        std::optional<std::vector<std::uint8_t>> kept;
        if (compress && options.storedBefore) {
            kept = options.storedBefore(i, data);
        }
        if (kept) {
            packed = std::move(*kept);
        } else if (compress) {
            packed = coder.Compress(data, masks.For(i, data), options.audioQuality);
        } else if (implode) {
            packed = coder.Implode(data);
        } else {
            packed = data;
        }
        if (checksums) {
            // Adler-32 from 0 of the stored bytes before encryption, as readers check it.
            sums.resize(sums.size() + 4);
            Store32(sums.data() + sums.size() - 4,
                    static_cast<std::uint32_t>(
                        ::adler32(0, packed.data(), static_cast<uInt>(packed.size()))));
        }
        // Each sector has its own key, counted up from the file's. This comes after the checksum,
        // which covers the unencrypted bytes.
        if (encrypt) {
            EncryptBlock(packed.data(), packed.size(), key + i);
        }
        // Tested before the write, so that the end offset noted below fits its 32-bit entry.
        if (output.Position() + packed.size() - start > 0xFFFFFFFFu) {
            return Fail("file too large for the format");
        }
        if (auto status = output.Write(packed); !status) {
            return status.error();
        }
        if (!offsets.empty()) {
            // The end of one sector is the start of the next, so a sector's stored size is the
            // difference of two entries: 16 and 1016 mean 1000 bytes.
            offsets[i + 1] = static_cast<std::uint32_t>(output.Position() - start);
        }
    }

    if (checksums) {
        // The checksums are stored like one more sector, zlib-compressed but not encrypted, and
        // the table's last entry marks their end.
        const std::vector<std::uint8_t> packedSums = coder.Compress(sums, kMaskZlib, 0);
        if (auto status = output.Write(packedSums); !status) {
            return status.error();
        }
        offsets[count + 1] = static_cast<std::uint32_t>(output.Position() - start);
    }
    if (!offsets.empty()) {
        std::vector<std::uint8_t> table(offsets.size() * 4);
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            Store32(table.data() + 4 * i, offsets[i]);
        }
        // The table takes the key just below sector 0's, so it shares none with the sectors.
        if (encrypt) {
            EncryptBlock(table.data(), table.size(), key - 1);
        }
        // The overwrite must leave the output's position at the end of the data, because the
        // stored size is measured from it next.
        if (auto status = output.WriteAt(start, table); !status) {
            return status.error();
        }
    }
    block.storedSize = static_cast<std::uint32_t>(output.Position() - start);
    // The first check covered only where the file starts; this one covers where its stored bytes
    // end.
    if (start + block.storedSize - archiveOffset > 0xFFFFFFFFu) {
        return Fail("archive too large for the format");
    }
    stored.attributes = digest.Finish();
    return stored;
}

} // namespace mpq
