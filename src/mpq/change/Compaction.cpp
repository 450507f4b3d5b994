// Compaction, as a change calls it: when the zeroed space that changes left behind passes its
// share of the file, the compactor writes the archive again without it and puts it in the
// archive's place; the session then holds the new file.
#include "mpq/change/ArchiveSession.h"

#include "mpq/change/Compactor.h"
#include "mpq/format/ListFile.h"

#include <algorithm>
#include <unistd.h>

namespace mpq {

namespace {

// Whether any file's key is adjusted to its offset: only then may a move need a name for it.
bool AnyKeyAdjusted(const std::vector<BlockEntry>& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [](const BlockEntry& block) {
        return (block.flags & kFileEncrypted) && (block.flags & kFileAdjustKey);
    });
}

// The names that may give a file's key: the internal ones, the list's, and those changes used.
std::vector<const std::string*> KeyNames(const ArchivedNames& listed,
                                         const std::vector<std::string>& used) {
    std::vector<const std::string*> names;
    for (const auto& name : InternalNameStrings()) {
        names.push_back(&name);
    }
    listed.ForEach([&](const std::string& name) { names.push_back(&name); });
    for (const auto& name : used) {
        names.push_back(&name);
    }
    return names;
}

} // namespace

Status ArchiveSession::Compact() {
    if (!committed_.record || committed_.record->free.Empty()) {
        return Ok();
    }
    const auto names = AnyKeyAdjusted(committed_.blocks) ? KeyNames(ListNames(), names_.used)
                                                         : std::vector<const std::string*>{};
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
    if (!loaded) {
        // The archive is the copy now, and the session does not know its tables.
        return Break(loaded);
    }
    return Ok();
}

} // namespace mpq
