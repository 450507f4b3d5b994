// Inputs that crashed the engine, hung it or made it allocate far beyond what the file's size
// can justify: found by the fuzzer (fuzz/mpq_fuzz.cpp), or by reading the engine for it and
// then shown to the fuzz target. Each is kept as a small file (fuzz_inputs/) and goes through
// the fuzzer's walk (read the names it can find, check the entries, rename each file and back,
// add and delete) in a child process whose address space and time are capped, so a regression
// shows as a failed test rather than a machine out of memory.
#include "common/AddressSpaceLimit.h"
#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "mpq/base/Bytes.h"
#include "mpq/format/Crypt.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/MpqTestSupport.h"
#include "mpq/api/SFmpqapi.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Far above what the engine needs for these few-kilobyte inputs (small sectors, small tables),
// far below what their size fields claim.
constexpr rlim_t kAddressSpaceLimit = rlim_t(256) << 20;
constexpr unsigned kSecondsLimit = 20;

enum ExitCode { kWalked = 0, kNoOpen = 3, kReadNotRefused = 4, kChangeRefused = 5 };

struct Finding {
    const char* input; // under fuzz_inputs/
    const char* what;
    const char* refusedName; // a name whose read must fail cleanly, if any
};

const Finding kFindings[] = {
    {"single-unit-stored-size-past-end.w3x",
     "a single-unit file whose stored size (4 GiB) runs past the end of the file was read into "
     "a buffer of that size before the read was checked",
     "(listfile)"},
    {"encrypted-plain-file-size-past-end.w3x",
     "renaming an encrypted, uncompressed file whose size (4 GiB, 512-byte sectors) runs past "
     "the end of the file listed a key range for each of its 8 million sectors (400 MB) before "
     "finding that they are not there",
     "war3map.shd"},
    {"lzma-sector-mask.w3x",
     "a sector whose mask byte says LZMA made StormLib's decompressor fail an assertion and "
     "abort the process",
     "war3map.j"},
    {"list-of-one-name-repeated.w3x",
     "a 2 KB archive whose list is one name on 20 million lines (40 MB, bzip2 in 16 MiB "
     "sectors) took 1 GB to open for update: the whole text, then every repeat as a name",
     nullptr},
    {"attributes-larger-than-blocks-need.w3x",
     "a 2 KB archive whose \"(attributes)\" unpacks to 320 MB, far more than its three blocks "
     "need, was read whole before a change",
     nullptr},
    {"many-entries-one-block.w3x",
     "checking the entries of a 16 KB archive whose 500 hash entries all point at one block "
     "that unpacks to 64 MB unpacked it once per entry: minutes, where once is enough",
     nullptr},
    {"huffman-coded-list.w3x",
     "a list whose sector is masked for Huffman coding crashed StormLib's Huffman decoder "
     "(a wild write) when the archive was opened for update; the fuzzer's sector came from "
     "an ordinary file checked by CheckEntries",
     "(listfile)"},
    {"trigger-file-entry-past-the-block-table.w3x",
     "war3map.wtg's hash entry names a block past the block table, so the map does not hold "
     "it; protect renamed it all the same and said it succeeded, and unprotect then refused "
     "the map (\"there is no file named PROT_WTG_...\")",
     "war3map.wtg"},
};

fs::path InputPath(const char* input) {
    return fs::path(FENWRIGHT_SOURCE_DIR) / "tests/mpq/fuzz_inputs" / input;
}

// What the fuzzer does to each input, in short. The internal files are left to the update
// calls: read whole, they are as large as their size fields say.
void Walk(const fs::path& path) {
    std::vector<std::string> names = {"war3map.j", "war3map.w3i", "war3map.wts", "war3map.doo",
                                      "war3map.shd"};
    if (auto archive = mpq::MpqArchive::Open(path)) {
        if (auto listed = archive->ListFileNames()) {
            names.insert(names.end(), listed->begin(), listed->end());
        }
        for (const auto& name : names) {
            if (name[0] != '(') {
                (void)archive->ReadFile(name);
            }
        }
        (void)archive->CheckEntries();
    }
    const sfmpq::MpqHandle handle = sfmpq::MpqOpenArchiveForUpdate(
        path.c_str(), sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile, 0);
    if (!handle) {
        return;
    }
    // Every file it holds is renamed and back: a rename re-encrypts an encrypted file.
    for (const auto& name : names) {
        sfmpq::MpqHandle file = 0;
        if (name[0] != '(' && sfmpq::SFileOpenFile(name.c_str(), &file)) {
            sfmpq::SFileCloseFile(file);
            if (sfmpq::MpqRenameFile(handle, name.c_str(), "fuzz_renamed.tmp")) {
                sfmpq::MpqRenameFile(handle, "fuzz_renamed.tmp", name.c_str());
            }
        }
    }
    const char text[] = "added by the regression test";
    if (sfmpq::MpqAddFileFromBufferEx(handle, text, sizeof text - 1, "fuzz_added.txt",
                                      sfmpq::kAddCompress, sfmpq::kCompressZlib, 0)) {
        sfmpq::MpqDeleteFile(handle, "fuzz_added.txt");
    }
    sfmpq::MpqCloseUpdatedArchive(handle, 0);
}

// The child ends without running destructors, so it removes the folder it made itself.
[[noreturn]] void ExitRemovingFolder(const fs::path& path, int code) {
    std::error_code ignored;
    fs::remove_all(path.parent_path(), ignored);
    std::_Exit(code);
}

// Runs in the child: under the limits, the finding's own check, then the walk.
[[noreturn]] void WalkWithinLimits(const fs::path& path, const Finding& finding) {
    testing_support::LimitAddressSpace(kAddressSpaceLimit);
    ::alarm(kSecondsLimit);
    {
        auto archive = mpq::MpqArchive::Open(path);
        if (!archive) {
            ExitRemovingFolder(path, kNoOpen);
        }
        if (finding.refusedName && archive->ReadFile(finding.refusedName)) {
            ExitRemovingFolder(path, kReadNotRefused);
        }
    }
    Walk(path);
    if (!mpq::MpqArchive::Open(path)) {
        ExitRemovingFolder(path, kNoOpen);
    }
    ExitRemovingFolder(path, kWalked);
}

void PrintTo(const Finding& finding, std::ostream* out) {
    *out << finding.input;
}

class FuzzFinding : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzFinding, WalksWithinBoundedMemoryAndTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Finding& finding = GetParam();
    SCOPED_TRACE(finding.what);
    TempFolder folder;
    const fs::path archive = folder / "input.w3x";
    ASSERT_TRUE(fs::exists(InputPath(finding.input))) << InputPath(finding.input);
    fs::copy_file(InputPath(finding.input), archive);
    // 3: no longer opens; 4: the broken file reads; a signal: out of memory, time or a crash.
    EXPECT_EXIT(WalkWithinLimits(archive, finding), ::testing::ExitedWithCode(kWalked), "");
}

// The test's name: the input's, without its extension.
std::string InputName(const ::testing::TestParamInfo<Finding>& param) {
    std::string name = param.param.input;
    name = name.substr(0, name.find('.'));
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzFinding, ::testing::ValuesIn(kFindings), InputName);

// Too large to keep (1 MB), so made here: 600,000 listed names, and a hash table of 8,192
// entries without an empty one (each free entry made a deleted one). A change probed the table
// for every listed name, and a probe for an absent name walked the whole table: 5 billion
// steps, where the names' hashes rule out all but the few files the archive holds.
TEST(FuzzFindingMade, ListedNamesAgainstATableWithoutEmptyEntries) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    const fs::path archive = folder / "full-table.w3x";
    testing_support::StormOptions options;
    options.attributes = false;
    options.hashTableSize = 8192;
    options.sectorSize = 16 << 20;
    ASSERT_EQ(testing_support::StormCreate(archive, {{"war3map.j", "call Main()\r\n"}}, options),
              "");
    std::string list;
    for (int i = 0; i < 600000; ++i) {
        list += "war3mapImported\\unit" + std::to_string(i) + ".mdx\r\n";
    }
    ASSERT_NE(mpq_testing::ChangeArchive(archive,
                                         [&](sfmpq::MpqHandle handle) {
                                             return sfmpq::MpqAddFileFromBufferEx(
                                                 handle, list.data(),
                                                 static_cast<std::uint32_t>(list.size()),
                                                 "(listfile)",
                                                 sfmpq::kAddReplace | sfmpq::kAddCompress, 0x10, 0);
                                         }),
              0);
    std::string bytes = testing_support::ReadWholeFile(archive);
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    const std::uint32_t hashOffset = mpq::Load32(data + 16);
    const std::uint32_t hashEntries = mpq::Load32(data + 24);
    ASSERT_LE(hashOffset + hashEntries * 16ull, bytes.size());
    mpq::DecryptBlock(data + hashOffset, hashEntries * 16, mpq::HashTableKey());
    for (std::uint32_t i = 0; i < hashEntries; ++i) {
        if (mpq::Load32(data + hashOffset + 16 * i + 12) == mpq::kHashEmpty) {
            mpq::Store32(data + hashOffset + 16 * i + 12, mpq::kHashDeleted);
        }
    }
    mpq::EncryptBlock(data + hashOffset, hashEntries * 16, mpq::HashTableKey());
    testing_support::WriteWholeFile(archive, bytes);

    auto change = [&] {
        ::alarm(kSecondsLimit);
        const char text[] = "one more";
        const bool added = mpq_testing::ChangeArchive(archive, [&](sfmpq::MpqHandle handle) {
            return sfmpq::MpqAddFileFromBufferEx(handle, text, sizeof text - 1, "added.txt",
                                                 sfmpq::kAddCompress, sfmpq::kCompressZlib, 0);
        });
        ExitRemovingFolder(archive, added ? kWalked : kChangeRefused);
    };
    EXPECT_EXIT(change(), ::testing::ExitedWithCode(kWalked), "");
}

} // namespace
