#pragma once
// What the window shows of a map: the files it holds under known names, with their sizes and how
// they are stored (as fenwright-cli list --long tells it), read once from the file. Free of Qt,
// so that a worker thread reads it while the window goes on.
#include "mpq/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ContentsEntry {
    std::string name;
    std::string foldedName; // as the archive compares names (mpq::FoldedName)
    std::uint32_t size = 0;
    std::uint32_t storedSize = 0;
    std::string storage; // "compressed:zlib,encrypted", "plain", ...; empty when not asked for
};

struct MapContents {
    // Each file once: the names of the map's list in its order, then its internal files.
    std::vector<ContentsEntry> files;
    bool isProtected = false; // holds a file named PROTECTED
    std::size_t unnamed = 0;  // used entries that no known name leads to
    std::string listProblem;  // why the map's list of names could not be read, or empty
};

enum class ContentsDetail { NamesOnly, WithStorage };

// Fails when the file is no readable MPQ archive.
mpq::Result<MapContents> ReadMapContents(const std::string& path, ContentsDetail detail);
