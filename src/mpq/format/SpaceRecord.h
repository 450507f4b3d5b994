#pragma once
// The engine's own note at the end of an archive file that it changed in place: which stretches
// it freed and zeroed (to be reused), which a change freed and must still zero, and what the
// file was before that change (to undo one that never reached its header switch). Readers of the
// archive look no further than its tables, or scan the file for the archive's signature; the note
// holds no signature, so it is invisible to both.
//
// Its bytes, little-endian, the note ending the file (or, for a moment, ending just before the
// note it replaces):
//
//   offset  size  field
//   0       4     "FWSR"
//   4       4     version, 2 (1: the header copies stored unmasked; still read)
//   8       4     done: 1 once the zero-fill of `pending` is on disk, else 0 (this engine
//                 leaves it 0: the next change zeroes `pending` again)
//   12      4     CRC32 of every byte from 16 to the end
//   16      32    header: the first 32 bytes of the archive header this note belongs to, its
//                 four signature bytes inverted ("MPQ\x1A" must appear only where the archive is)
//   48      32    base header: those of the header before the change that wrote the note,
//                 masked the same way; zeros once a change that removed content has its
//                 header switch and zeros on disk (the old header named the old tables)
//   80      8     base size: the file's size before that change
//   88      4     number of `free` ranges
//   92      4     number of `pending` ranges
//   96      4     number of `reused` ranges
//   100     4     0
//   104     16 n  the ranges, `free` then `pending` then `reused`: offset (8), length (8)
//   end-8   4     the note's length in bytes
//   end-4   4     "FWSR"
#include "mpq/io/ByteSource.h"
#include "mpq/format/MpqTypes.h"
#include "mpq/format/Regions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace mpq {

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;
// A header of any format is named in the note by its first 32 bytes: they hold the table
// positions, which every change moves.
inline HeaderBytes NameOf(const FullHeader& header) {
    HeaderBytes name{};
    std::copy(header.begin(), header.begin() + kHeaderSize, name.begin());
    return name;
}

struct SpaceRecord {
    HeaderBytes header{};       // the archive header this note belongs to
    HeaderBytes baseHeader{};   // the header before the change that wrote the note
    std::uint64_t baseSize = 0; // the file's size before that change
    RegionSet free;             // zeroed and reusable
    RegionSet pending;          // freed by that change; on disk as zeros once `done`
    RegionSet reused;           // stretches of the base's free space that the change wrote
    bool done = false;

    std::uint64_t offset = 0; // where the note starts (it ends the file)
};

// The note's bytes, `done` left unset.
std::vector<std::uint8_t> EncodeSpaceRecord(const SpaceRecord& record);
// The note that ends the file, if its checks hold.
std::optional<SpaceRecord> FindSpaceRecord(const ByteSource& source);
// The note that ends at `end`: a change may write its note just before the old one and cut the
// file after it once its header switch is done.
std::optional<SpaceRecord> FindSpaceRecordEndingAt(const ByteSource& source, std::uint64_t end);
// Where the `done` word sits in a note at `recordOffset`, and its value once set.
std::uint64_t DoneWordPosition(std::uint64_t recordOffset);
std::array<std::uint8_t, 4> DoneWord();

} // namespace mpq
