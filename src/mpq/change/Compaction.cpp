// Compaction, as a change calls it: when the zeroed space that changes left behind passes its
// share of the file, the compactor writes the archive again without it and puts it in the
// archive's place; the session then holds the new file.
#include "mpq/change/ArchiveSession.h"

#include "mpq/change/Compactor.h"
#include "mpq/format/ListFile.h"

#include <algorithm>
#include <unistd.h>

namespace mpq {

Status ArchiveSession::Compact() {
    if (!committed_.record || committed_.record->free.Empty()) {
        return Ok();
    }
    // Names that give the keys of files that must be encrypted again: read only where a file's
    // key is adjusted to its offset.
    std::vector<const std::string*> names;
    const bool anyAdjusted =
        std::any_of(committed_.blocks.begin(), committed_.blocks.end(), [](const BlockEntry& b) {
            return (b.flags & kFileEncrypted) && (b.flags & kFileAdjustKey);
        });
    if (anyAdjusted) {
        static const std::string internalNames[] = {kListFileName, kAttributesName, "(signature)"};
        for (const auto& name : internalNames) {
            names.push_back(&name);
        }
        for (const auto& name : ListNames()) {
            names.push_back(&name);
        }
        for (const auto& name : names_.used) {
            names.push_back(&name);
        }
    }
    auto compacted = CompactArchive({path_, identity_, *file_, *view_, committed_.header,
                                     committed_.layout, committed_.hash, committed_.blocks,
                                     committed_.record->free, committed_.record->offset, names});
    if (!compacted) {
        return compacted.error();
    }
    // The new file is locked already; the old one's lock goes with its descriptor, and anyone
    // who waited on it finds the name leading elsewhere and opens again.
    ::close(fd_);
    fd_ = *compacted;
    file_ = WrappedFile(fd_, options_);
    ++compactions_;
    const bool listAtOpen = names_.listAtOpen;
    auto loaded = Load();
    names_.listAtOpen = listAtOpen;
    return loaded;
}

} // namespace mpq
