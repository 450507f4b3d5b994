#include "mpq/change/FormatSupport.h"

#include "mpq/io/ByteSource.h"
#include "mpq/format/Header.h"
#include "mpq/format/Tables.h"

#include <algorithm>

namespace mpq {

namespace {

constexpr std::uint64_t kFourGiB = std::uint64_t(1) << 32;

} // namespace

Status CheckWritableFormat(const MpqArchive& archive) {
    const ArchiveLayout& layout = archive.Layout();
    const auto& blocks = archive.BlockTable();
    if (layout.headerCut) {
        return Fail("the archive's header runs past the end of the file");
    }
    // Format 1 has no patch files: protectors set the bit at random there.
    if (layout.formatVersion > 0 &&
        std::any_of(blocks.begin(), blocks.end(), [](const BlockEntry& block) {
            return (block.flags & (kFileExists | kFilePatch)) == (kFileExists | kFilePatch);
        })) {
        return Fail("the archive is a patch archive, which the engine does not change");
    }
    // In format 1 it does not stop a change: Blizzard's own Warcraft III maps carry one, and
    // the program changes such maps (the signature's bytes stay; it no longer holds).
    if (layout.formatVersion > 0 && archive.HasStrongSignature()) {
        return Fail("the archive carries a strong signature that any change would break");
    }
    const ExtendedHeader& extended = layout.extended;
    if ((extended.hetTableOffset != 0 || extended.betTableOffset != 0) &&
        (layout.declaredHashEntries == 0 || layout.declaredBlockEntries == 0)) {
        return Fail("the archive has HET and BET tables but no hash and block tables, and the "
                    "engine writes only those");
    }
    // Past 4 GiB, StormLib sizes a format-2 archive's last table up to the end of the file,
    // which is where the engine keeps its record of free space.
    if (layout.formatVersion == 1 && archive.Source().Size() > layout.archiveOffset &&
        archive.Source().Size() - layout.archiveOffset > kFourGiB) {
        return Fail("the archive is a format-2 archive past 4 GiB, whose tables StormLib sizes "
                    "to the end of the file");
    }
    if (extended.rawChunkSize != 0) {
        return Fail("the archive's files carry MD5s of their raw chunks, which the engine does "
                    "not write");
    }
    if (TablesCompressed(layout)) {
        return Fail("the archive's tables are stored compressed, which the engine does not write");
    }
    if (layout.formatVersion > 0 && extended.hiBlockTableOffset != 0 &&
        archive.Source().Available(FilePosition(layout, extended.hiBlockTableOffset),
                                   std::uint64_t(blocks.size()) * 2) != blocks.size() * 2) {
        return Fail("the archive's hi-block table runs past the end of the file");
    }
    return Ok();
}

} // namespace mpq
