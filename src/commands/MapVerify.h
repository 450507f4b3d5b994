#pragma once
// Reads every file of a map under a known name and matches it against the checksums the map
// keeps: its sector checksums and the CRC32 and MD5 of "(attributes)". fenwright-cli verify
// prints what is found.
#include "commands/KnownNames.h"
#include "mpq/api/Archive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct VerifyCounts {
    std::size_t files = 0;    // read or tried
    std::size_t checked = 0;  // of those, with a checksum to match
    std::size_t problems = 0; // problems reported
    std::size_t unnamed = 0;  // entries of unknown name, not read
};

struct VerifyReport {
    // "NAME", "what is wrong", as each problem is found.
    std::function<void(const std::string& name, const std::string& problem)> problem;
    // Before the files are read, how many and how many bytes; then after each, the same so far.
    std::function<void(std::size_t files, std::uint64_t bytes)> planned;
    std::function<void(std::size_t files, std::uint64_t bytes)> progressed;
};

VerifyCounts VerifyMap(const mpq::Archive& archive, const KnownNames& known,
                       const VerifyReport& report);
