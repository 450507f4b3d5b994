#pragma once
// What of an archive's format the engine cannot write back consistently: a change to such an
// archive is refused before anything is written, with the reason.
#include "mpq/read/MpqArchive.h"
#include "mpq/base/Result.h"

namespace mpq {

// Ok when a change can be written: the archive's header lies whole in the file, it is no
// patch archive, carries no strong
// signature in formats 2 to 4 (which any change would break), has classic hash and block
// tables (the engine writes those and clears the HET and BET tables), no compressed tables and
// a whole hi-block table. A weak signature, "(signature)", is an archived file like any other
// and is kept.
Status CheckWritableFormat(const MpqArchive& archive);

} // namespace mpq
