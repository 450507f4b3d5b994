#include "commands/KnownNames.h"

#include <utility>

KnownNames FindKnownNames(const mpq::Archive& archive, const std::vector<std::string>& extra) {
    KnownNames known;
    static_cast<mpq::KnownFiles&>(known) = archive.Known(extra);
    if (archive.Facts().hashTableCut) {
        known.tableProblem = "its hash table runs past the end of the file (" +
                             std::to_string(archive.Facts().declaredHashEntries) +
                             " entries declared): names it holds may not be found";
    }
    return known;
}
