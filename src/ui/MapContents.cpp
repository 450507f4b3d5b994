/*
 * Opens an archive and copies its known file names, sizes and storage details into a plain
 * MapContents that holds on to nothing of the archive. A failed open passes its error on, while an
 * unreadable name list still gives a result, with the reason in listProblem.
 */
#include "ui/MapContents.h"

#include "commands/FileStorage.h"
#include "mpq/api/Archive.h"

#include <utility>

mpq::Result<MapContents> ReadMapContents(const std::string& path, ContentsDetail detail) {
    auto opened = mpq::Archive::Open(path);
    if (!opened) {
        return opened.error();
    }
    const mpq::Archive& archive = *opened;
    MapContents contents;
    contents.isProtected = archive.Contains("PROTECTED");
    mpq::KnownFiles known = archive.Known();
    contents.listProblem = known.listProblem.value_or("");
    contents.unnamed = known.unnamed.size();
    contents.files.reserve(known.files.size());
    for (mpq::NamedEntry& file : known.files) {
        ContentsEntry entry{std::move(file.name), {}, file.entry.size, file.entry.storedSize, {}};
        // The name was moved into entry above, so file.name must not be read from here on.
        entry.foldedName = mpq::FoldedName(entry.name);
        if (detail == ContentsDetail::WithStorage) {
            entry.storage = StorageOf(archive, file.entry, entry.name).Text();
        }
        contents.files.push_back(std::move(entry));
    }
    return contents;
}
