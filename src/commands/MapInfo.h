#pragma once
// What fenwright-cli info tells of a map: where its archive sits, its format and tables, how
// many of its files have known names, and its internal files and signatures.
#include "commands/KnownNames.h"
#include "mpq/api/Archive.h"

#include <cstddef>
#include <cstdint>

struct MapInfo {
    mpq::ArchiveFacts facts;
    std::size_t freeHashEntries = 0; // deleted ones among them
    std::size_t namedFiles = 0;      // used entries that a known name leads to
    std::size_t unnamedFiles = 0;
    bool listFile = false;
    bool attributes = false;
    bool weakSignature = false; // "(signature)"
    bool isProtected = false;   // a file named PROTECTED
};

MapInfo InfoOf(const mpq::Archive& archive, const KnownNames& known);
