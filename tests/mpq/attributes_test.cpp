// The "(attributes)" file, case by case: which files parse (version, flags, a size that fits the
// block count or one fewer), and that each array lands in its entries in every combination of
// flags, as laid out here independently of the encoder.
#include "mpq/format/Attributes.h"
#include "mpq/base/Bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using mpq::AttributesFile;
using mpq::FileAttributes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAll =
    mpq::kAttributeCrc32 | mpq::kAttributeTime | mpq::kAttributeMd5 | mpq::kAttributePatchBit;

// Entries whose every field differs from every other entry's.
std::vector<FileAttributes> Entries(std::size_t count) {
    std::vector<FileAttributes> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].crc32 = 0xC0DE0000u + static_cast<std::uint32_t>(i);
        entries[i].fileTime = 0x01D9'0000'0000'0000ull + i * 0x1'0000'0001ull;
        for (std::size_t b = 0; b < 16; ++b) {
            entries[i].md5[b] = static_cast<std::uint8_t>(i * 16 + b);
        }
        entries[i].patchBit = i % 3 == 1;
    }
    return entries;
}

// The file as the format lays it out: version, flags, then the CRC32s, the file times, the MD5s
// and the patch bits, each array there only when its flag is.
Bytes Layout(std::uint32_t version, std::uint32_t flags,
             const std::vector<FileAttributes>& entries) {
    Bytes bytes(8);
    mpq::Store32(bytes.data(), version);
    mpq::Store32(bytes.data() + 4, flags);
    auto put32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    if (flags & mpq::kAttributeCrc32) {
        for (const auto& entry : entries) {
            put32(entry.crc32);
        }
    }
    if (flags & mpq::kAttributeTime) {
        for (const auto& entry : entries) {
            put32(static_cast<std::uint32_t>(entry.fileTime));
            put32(static_cast<std::uint32_t>(entry.fileTime >> 32));
        }
    }
    if (flags & mpq::kAttributeMd5) {
        for (const auto& entry : entries) {
            bytes.insert(bytes.end(), entry.md5.begin(), entry.md5.end());
        }
    }
    if (flags & mpq::kAttributePatchBit) {
        Bytes bits((entries.size() + 7) / 8);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] | (entries[i].patchBit << (i % 8)));
        }
        bytes.insert(bytes.end(), bits.begin(), bits.end());
    }
    return bytes;
}

// What the parser keeps of an entry under `flags`: the fields of the arrays present.
FileAttributes Kept(const FileAttributes& entry, std::uint32_t flags) {
    FileAttributes kept;
    if (flags & mpq::kAttributeCrc32) {
        kept.crc32 = entry.crc32;
    }
    if (flags & mpq::kAttributeTime) {
        kept.fileTime = entry.fileTime;
    }
    if (flags & mpq::kAttributeMd5) {
        kept.md5 = entry.md5;
    }
    if (flags & mpq::kAttributePatchBit) {
        kept.patchBit = entry.patchBit;
    }
    return kept;
}

Bytes Resized(Bytes bytes, std::ptrdiff_t change) {
    bytes.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(bytes.size()) + change));
    return bytes;
}

struct ParseCase {
    const char* name;
    Bytes file;
    std::size_t blockCount;
    std::optional<std::size_t> entries; // none: refused
};
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

const ParseCase kParseCases[] = {
    {"EntryPerBlock", Layout(100, kAll, Entries(5)), 5, 5},
    {"OneFewerThanTheBlocks", Layout(100, kAll, Entries(4)), 5, 4},
    {"TwoFewerThanTheBlocks", Layout(100, kAll, Entries(3)), 5, std::nullopt},
    {"OneMoreThanTheBlocks", Layout(100, kAll, Entries(6)), 5, std::nullopt},
    {"NoBlocksNoEntries", Layout(100, kAll, {}), 0, 0},
    {"OneEntryForNoBlocks", Layout(100, kAll, Entries(1)), 0, std::nullopt},
    {"OneEntryForOneBlock", Layout(100, kAll, Entries(1)), 1, 1},
    {"NoEntryForOneBlock", Layout(100, kAll, {}), 1, 0},
    {"CrcsAloneForOneFewer", Layout(100, mpq::kAttributeCrc32, Entries(9)), 10, 9},
    // With no array, any block count fits; the file is taken for one entry a block.
    {"NoArraysTakeTheBlockCount", Layout(100, 0, {}), 7, 7},
    // Seven and eight patch bits both take one byte: where both counts fit, the block count
    // wins.
    {"PatchBitsOfEightAndSevenShareASize", Layout(100, mpq::kAttributePatchBit, Entries(7)), 8, 8},
    {"PatchBitsNineForTen", Layout(100, mpq::kAttributePatchBit, Entries(9)), 10, 10},
    {"VersionBelow", Layout(99, kAll, Entries(5)), 5, std::nullopt},
    {"VersionAbove", Layout(101, kAll, Entries(5)), 5, std::nullopt},
    {"UnknownFlag", Layout(100, kAll | 0x10, Entries(5)), 5, std::nullopt},
    {"HighFlag", Layout(100, mpq::kAttributeCrc32 | 0x8000'0000u, Entries(5)), 5, std::nullopt},
    {"OneByteShort", Resized(Layout(100, kAll, Entries(5)), -1), 5, std::nullopt},
    {"OneByteLong", Resized(Layout(100, kAll, Entries(5)), 1), 5, std::nullopt},
    {"FlagsCutShort", Resized(Layout(100, 0, {}), -1), 0, std::nullopt},
    {"Empty", {}, 0, std::nullopt},
};

class AttributesParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AttributesParse, SizeMustFitTheBlocksOrOneFewer) {
    const ParseCase& c = GetParam();
    const auto parsed = mpq::ParseAttributes(c.file, c.blockCount);
    if (!c.entries) {
        EXPECT_FALSE(parsed) << "parsed with " << parsed->entries.size() << " entries";
        return;
    }
    ASSERT_TRUE(parsed) << "refused";
    EXPECT_EQ(parsed->entries.size(), *c.entries);
    EXPECT_EQ(parsed->flags, mpq::Load32(c.file.data() + 4));
}

INSTANTIATE_TEST_SUITE_P(Attributes, AttributesParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& param) { return param.param.name; });

// Every combination of the four arrays, at entry counts around a byte of patch bits: each array
// reads into its own entries, and the encoder writes the layout back byte for byte.
class AttributesFlags : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(AttributesFlags, EachArrayReadsIntoItsEntriesAndEncodesBack) {
    const std::uint32_t flags = GetParam();
    for (const std::size_t count : {1u, 7u, 8u, 9u, 17u}) {
        SCOPED_TRACE(std::to_string(count) + " entries");
        const std::vector<FileAttributes> entries = Entries(count);
        const Bytes file = Layout(100, flags, entries);
        const auto parsed = mpq::ParseAttributes(file, count);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->entries.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_TRUE(parsed->entries[i] == Kept(entries[i], flags)) << "entry " << i;
        }
        EXPECT_EQ(mpq::EncodeAttributes(*parsed), file);
        EXPECT_EQ(mpq::EncodeAttributes(AttributesFile{flags, entries}), file);
    }
}

std::string FlagNames(std::uint32_t flags) {
    std::string name;
    for (const auto& [flag, text] :
         {std::pair{mpq::kAttributeCrc32, "Crc"}, std::pair{mpq::kAttributeTime, "Time"},
          std::pair{mpq::kAttributeMd5, "Md5"}, std::pair{mpq::kAttributePatchBit, "PatchBit"}}) {
        if (flags & flag) {
            name += text;
        }
    }
    return name.empty() ? "None" : name;
}

INSTANTIATE_TEST_SUITE_P(Attributes, AttributesFlags, ::testing::Range(0u, 16u),
                         [](const auto& param) { return FlagNames(param.param); });

TEST(Attributes, LargestSizeHoldsEveryArray) {
    for (const std::size_t count : {0u, 1u, 8u, 9u, 1000u}) {
        EXPECT_EQ(mpq::LargestAttributesSize(count), Layout(100, kAll, Entries(count)).size())
            << count << " blocks";
    }
}

} // namespace
