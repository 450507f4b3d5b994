#include "commands/MapVerify.h"

#include <cstdio>
#include <optional>
#include <vector>

VerifyCounts VerifyMap(const mpq::Archive& archive, const KnownNames& known,
                       const VerifyReport& report) {
    VerifyCounts counts;
    auto problem = [&](const std::string& name, const std::string& text) {
        ++counts.problems;
        report.problem(name, text);
    };

    const std::string attributesName(mpq::InternalName(mpq::InternalFile::Attributes));
    std::optional<std::vector<mpq::RecordedChecksums>> recorded;
    if (auto read = archive.RecordedChecksumsByBlock()) {
        recorded = std::move(*read);
    } else {
        problem(attributesName, read.error().message + "; its checksums are not checked");
    }

    std::uint64_t total = 0, bytes = 0;
    for (const auto& file : known.files) {
        total += file.entry.size;
    }
    report.planned(known.files.size(), total);
    // Files that had a checksum to match: sector checksums, or a CRC32 or MD5 in the attributes
    // (the attributes themselves count when they fit the block table).
    for (const auto& file : known.files) {
        const mpq::ArchiveEntry& entry = file.entry;
        ++counts.files;
        bytes += entry.size;
        report.progressed(counts.files, bytes);
        if (file.name == attributesName) {
            counts.checked += recorded ? 1u : 0u;
        }
        mpq::DataChecksums digest;
        auto read = archive.ReadParts(entry, file.name, [&](std::span<const std::uint8_t> part) {
            digest.Update(part);
            return mpq::Ok();
        });
        if (!read) {
            problem(file.name, "cannot be read: " + read.error().message);
            continue;
        }
        if (auto sectors = archive.CheckSectorChecksums(entry, file.name); !sectors) {
            problem(file.name, sectors.error().message);
        }
        const bool sectorSums = entry.flags.sectorChecksums &&
                                (entry.flags.compressed || entry.flags.imploded) && entry.size > 0;
        if (!recorded || entry.blockIndex >= recorded->size()) {
            counts.checked += sectorSums ? 1 : 0;
            continue;
        }
        const mpq::RecordedChecksums& sums = (*recorded)[entry.blockIndex];
        counts.checked += sectorSums || sums.crc32 || sums.md5 ? 1u : 0u;
        const mpq::Checksums actual = digest.Finish();
        if (sums.crc32 && *sums.crc32 != actual.crc32) {
            char text[96];
            std::snprintf(text, sizeof text, "CRC32 does not match (0x%08x recorded, 0x%08x read)",
                          *sums.crc32, actual.crc32);
            problem(file.name, text);
        }
        if (sums.md5 && *sums.md5 != actual.md5) {
            problem(file.name, "MD5 does not match");
        }
    }
    if (known.listProblem) {
        problem(std::string(mpq::InternalName(mpq::InternalFile::List)),
                "its names cannot be read: " + *known.listProblem);
    }
    if (known.tableProblem) {
        problem("(hash table)", *known.tableProblem);
    }
    counts.unnamed = known.unnamed.size();
    return counts;
}
