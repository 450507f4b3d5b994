#pragma once
// An archive opened for update. Every change is one transaction: the whole new archive is
// written beside the old one and renamed over it, or the file stays exactly as it was.
#include "platform/mpq/DataSource.h"
#include "platform/mpq/MpqArchive.h"
#include "platform/mpq/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mpq {

struct AddRequest {
    bool replace = false;
    bool compress = false;
    std::uint8_t mask = 0;
    bool implode = false;
    bool encrypt = false;
    bool adjustKey = false;
    int audioQuality = 0;
};

class ArchiveSession {
  public:
    // keepListFile: a change also writes a fresh "(listfile)" when the archive held one.
    static Result<std::unique_ptr<ArchiveSession>> Open(const std::string& path, bool keepListFile);

    bool Contains(const std::string& name) const;
    Status Add(DataSource& source, const std::string& name, const AddRequest& request);
    Status Rename(const std::string& oldName, const std::string& newName);
    Status Delete(const std::string& name);

    const MpqArchive& Archive() const { return *archive_; }

  private:
    ArchiveSession(std::string path, bool keepListFile, MpqArchive archive);

    struct Draft;
    struct ListChange;
    Draft StartDraft() const;
    // Writes the draft as the new archive (the draft is used up); on success the change is
    // made to the tracked list.
    Status Commit(Draft& draft, const ListChange& listChange, bool callNamedList,
                  bool callNamedAttributes);
    // The content of a fresh "(listfile)" for the draft.
    std::vector<std::uint8_t> FreshListText(const Draft& draft, const ListChange& listChange) const;
    void RememberName(const std::string& name);

    std::string path_;
    bool keepListFile_ = false;
    std::unique_ptr<MpqArchive> archive_;
    bool listAtOpen_ = false;
    bool listDeleted_ = false;
    std::vector<std::string> listNames_;  // the old list and the changes since the open
    std::vector<std::string> knownNames_; // names that give keys of encrypted files
};

} // namespace mpq
