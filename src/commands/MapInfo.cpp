#include "commands/MapInfo.h"

MapInfo InfoOf(const mpq::Archive& archive, const KnownNames& known) {
    MapInfo info;
    info.facts = archive.Facts();
    info.freeHashEntries = info.facts.hashEntries - info.facts.usedHashEntries;
    info.unnamedFiles = known.unnamed.size();
    info.namedFiles = info.facts.usedHashEntries - info.unnamedFiles;
    info.listFile = known.listHeld;
    info.attributes = archive.Contains(mpq::InternalName(mpq::InternalFile::Attributes));
    info.weakSignature = archive.Contains(mpq::InternalName(mpq::InternalFile::Signature));
    info.isProtected = archive.Contains("PROTECTED");
    return info;
}
