// The writable-format check, case by case: archives StormLib writes in each format, changed to
// carry one feature the engine cannot write back (or one that looks like it and is fine), and
// the reason the check gives, or none.
#include "mpq/change/FormatSupport.h"
#include "mpq/MpqTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using mpq_testing::EditBlockTable;
using mpq_testing::EditHeader;
using mpq_testing::Store;
using testing_support::ReadWholeFile;
using testing_support::StormFile;
using testing_support::WriteWholeFile;

constexpr std::uint64_t k4G = std::uint64_t(1) << 32;
// Offsets in the header.
constexpr std::size_t kHashEntries = 24;
constexpr std::size_t kBlockEntries = 28;
constexpr std::size_t kHiBlockTable = 32;
constexpr std::size_t kHashTableBytes = 68;

std::vector<StormFile> SomeFiles() {
    std::vector<StormFile> files;
    for (std::uint32_t i = 0; i < 6; ++i) {
        files.push_back(StormFile{"file" + std::to_string(i) + ".txt",
                                  testing_support::MakeBytes(300 + 900 * std::size_t(i), i)});
    }
    return files;
}

void Append(const fs::path& archive, const std::string& tail) {
    WriteWholeFile(archive, ReadWholeFile(archive) + tail);
}

const std::string kStrongSignature = "NGIS" + std::string(256, '\x5A');

void SetPatchBit(const fs::path& archive, bool exists) {
    EditBlockTable(archive, [exists](std::vector<mpq::BlockEntry>& blocks) {
        blocks[2].flags |= mpq::kFilePatch;
        if (!exists) {
            blocks[2].flags &= ~mpq::kFileExists;
        }
    });
}

// A hi-block table of zeros at the end of the file, the header pointing
// `cutShort` bytes past its start.
void AppendHiBlockTable(const fs::path& archive, std::size_t cutShort) {
    std::uint32_t blocks = 0;
    {
        auto opened = mpq::MpqArchive::Open(archive);
        ASSERT_TRUE(opened) << opened.error().message;
        blocks = opened->Layout().declaredBlockEntries;
    }
    EditHeader(archive, [&](std::string& bytes) {
        const std::uint64_t at = bytes.size();
        bytes.append(std::size_t(blocks) * 2, '\0');
        Store(bytes, kHiBlockTable, at + cutShort, 8);
    });
}

struct FormatCase {
    const char* name;
    int format;
    std::function<void(const fs::path&)> make; // turns StormLib's archive into the case
    const char* reason;                        // a part of the refusal; "" for none
    std::uint32_t rawChunkSize = 0;
};
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

const FormatCase kCases[] = {
    {"FormatOne", 1, nullptr, ""},
    {"FormatTwo", 2, nullptr, ""},
    // StormLib writes HET and BET tables beside the classic ones; the engine clears them.
    {"FormatThreeWithHetBetAndClassicTables", 3, nullptr, ""},
    {"FormatFourWithHetBetAndClassicTables", 4, nullptr, ""},

    {"HeaderCutShort", 2,
     [](const fs::path& a) {
         EditHeader(a, [](std::string& h) { Store(h, kHashEntries, 0, 8); });
         fs::resize_file(a, 40);
     },
     "header runs past the end"},

    {"PatchFileInFormatTwo", 2, [](const fs::path& a) { SetPatchBit(a, true); }, "patch archive"},
    {"PatchBitInFormatOneIsProtectorsNoise", 1, [](const fs::path& a) { SetPatchBit(a, true); },
     ""},
    {"PatchBitOfABlockNoFileUses", 2, [](const fs::path& a) { SetPatchBit(a, false); }, ""},

    {"StrongSignatureInFormatTwo", 2, [](const fs::path& a) { Append(a, kStrongSignature); },
     "strong signature"},
    {"StrongSignatureInFormatFour", 4, [](const fs::path& a) { Append(a, kStrongSignature); },
     "strong signature"},
    // Blizzard's own maps carry one, and the program changes them.
    {"StrongSignatureInFormatOneIsKept", 1, [](const fs::path& a) { Append(a, kStrongSignature); },
     ""},
    {"SignatureCutShortIsNone", 2,
     [](const fs::path& a) { Append(a, kStrongSignature.substr(0, 259)); }, ""},
    {"SignatureNotRightAfterTheArchive", 2,
     [](const fs::path& a) { Append(a, std::string(16, '\0') + kStrongSignature); }, ""},

    {"HetBetWithoutAHashTable", 3,
     [](const fs::path& a) { EditHeader(a, [](std::string& h) { Store(h, kHashEntries, 0, 4); }); },
     "HET and BET"},
    {"HetBetWithoutABlockTable", 4,
     [](const fs::path& a) {
         EditHeader(a, [](std::string& h) { Store(h, kBlockEntries, 0, 4); });
     },
     "HET and BET"},

    {"FormatTwoOf4GiBExactly", 2, [](const fs::path& a) { fs::resize_file(a, k4G); }, ""},
    {"FormatTwoPast4GiB", 2, [](const fs::path& a) { fs::resize_file(a, k4G + 1); }, "4 GiB"},

    {"RawChunkChecksums", 4, nullptr, "raw chunks", 4096},
    {"CompressedHashTable", 4,
     [](const fs::path& a) {
         EditHeader(a, [](std::string& h) { Store(h, kHashTableBytes, 100, 8); });
     },
     "compressed"},
    // A stored size of 0 says nothing of the table: it is read at its entries' size.
    {"TableSizesOfZero", 4,
     [](const fs::path& a) {
         EditHeader(a, [](std::string& h) { Store(h, kHashTableBytes, 0, 16); });
     },
     ""},

    {"HiBlockTableWhole", 2, [](const fs::path& a) { AppendHiBlockTable(a, 0); }, ""},
    {"HiBlockTableCutShort", 2, [](const fs::path& a) { AppendHiBlockTable(a, 1); },
     "hi-block table"},
};

class FormatSupport : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatSupport, RefusedWithTheReasonOrWritable) {
    const FormatCase& c = GetParam();
    testing_support::TempFolder folder;
    const fs::path archive = folder / "archive.mpq";
    testing_support::StormOptions options;
    options.format = c.format;
    options.rawChunkSize = c.rawChunkSize;
    ASSERT_EQ(testing_support::StormCreate(archive, SomeFiles(), options), "");
    if (c.make) {
        c.make(archive);
    }
    auto opened = mpq::MpqArchive::Open(archive);
    ASSERT_TRUE(opened) << "our reader can't open it: " << opened.error().message;
    const mpq::Status status = mpq::CheckWritableFormat(*opened);
    if (std::string(c.reason).empty()) {
        EXPECT_TRUE(status) << "refused: " << status.error().message;
    } else {
        ASSERT_FALSE(status) << "not refused";
        EXPECT_NE(status.error().message.find(c.reason), std::string::npos)
            << status.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(FormatSupport, FormatSupport, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return param.param.name; });

} // namespace
