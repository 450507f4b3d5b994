// The archive header, case by case: where it is found and which format it is read as, and the
// header a change writes in each of formats 1 to 4 (32, 44, 68 and 208 bytes): its fields read
// back as written, every byte the encoder does not own kept bit for bit.
#include "mpq/io/ByteSource.h"
#include "mpq/format/Header.h"
#include "mpq/format/Md5.h"
#include "mpq/MpqTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

namespace {

using mpq::ArchiveLayout;
using mpq::FullHeader;
using testing_support::TempFolder;

// Builds archive headers byte by byte in strings and checks how the library judges, finds, encodes
// and positions them. The format decision and the offset arithmetic are called directly, while the
// search runs on a temporary file, and encoded headers go back through that same search to be
// read. Case tables feed most of the tests, each row becoming a test of its own. Formats are
// numbered from 0 here, and that number indexes this size table, so its order must stay that of
// the formats.
constexpr std::uint32_t kSizes[] = {mpq::kHeaderSize, mpq::kHeaderSizeV2, mpq::kHeaderSizeV3,
                                    mpq::kHeaderSizeV4};

// Writes the value lowest byte first, so 44 in 4 bytes becomes 2C 00 00 00. The indexing is
// unchecked: the string must already reach at + width, and a width above 8 would shift a 64-bit
// value too far.
void Put(std::string& bytes, std::size_t at, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// A header with the given version and size fields and sector shift, `length` bytes of it.
std::string HeaderBytes(std::uint16_t version, std::uint32_t sizeField, std::uint16_t shift = 3,
                        std::size_t length = 0) {
    // A length of 0 stands for the full 208 bytes, whatever the size field says. Any other length
    // must be at least 16, as the shift field written below ends there.
    std::string header(length ? length : mpq::kHeaderSizeV4, '\0');
    header.replace(0, 4, "MPQ\x1A");
    Put(header, 4, sizeField, 4);
    Put(header, 12, version, 2);
    Put(header, 14, shift, 2);
    return header;
}

std::string Zeros(std::size_t size) {
    return std::string(size, '\0');
}

// Runs the search on a real file holding these bytes. A failure to open it comes back through the
// same Result as a failed search, so callers tell the two apart by the message. The source is
// declared after the folder and so is destroyed before it.
mpq::Result<ArchiveLayout> FindIn(const std::string& file) {
    TempFolder folder;
    const auto path = folder / "archive.mpq";
    testing_support::WriteWholeFile(path, file);
    auto source = mpq::ByteSource::Open(path.string());
    if (!source) {
        return source.error();
    }
    return mpq::FindArchiveHeader(*source);
}

struct DecisionCase {
    const char* name;
    std::uint16_t version;
    std::uint32_t sizeField;
    bool war3Map;
    std::uint16_t format; // 0 to 3 for formats 1 to 4
};
void PrintTo(const DecisionCase& c, std::ostream* out) {
    *out << c.name;
}

// A version n from 0 to 3 gives format n only with the size at kSizes[n]; any other pair falls
// back to 0. Version 3 with size 68 therefore gives 0, not the 2 that the size alone would
// suggest. In a map even a matching pair such as 1 and 44 gives 0.
const DecisionCase kDecisionCases[] = {
    {"FormatOne", 0, 32, false, 0},
    {"FormatTwo", 1, 44, false, 1},
    {"FormatThree", 2, 68, false, 2},
    {"FormatFour", 3, 208, false, 3},
    {"FormatTwoVersionWithAFormatOneSize", 1, 32, false, 0},
    {"FormatFourVersionWithAFormatThreeSize", 3, 68, false, 0},
    {"FormatOneVersionWithALongerSize", 0, 44, false, 0},
    {"VersionFourIsUnknown", 4, 208, false, 0},
    {"LargestVersion", 0xFFFF, 208, false, 0},
    {"FormatTwoInAMap", 1, 44, true, 0},
    {"FormatFourInAMap", 3, 208, true, 0},
    {"GarbageInAMap", 0x7E31, 0x5A42A653, true, 0},
};

class HeaderDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(HeaderDecision, VersionHoldsOnlyWithItsOwnSizeOutsideAMap) {
    const DecisionCase& c = GetParam();
    EXPECT_EQ(mpq::DecidedFormat(c.version, c.sizeField, c.war3Map), c.format);
}

// The case name becomes part of the test name, so names must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Header, HeaderDecision, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& param) { return param.param.name; });

// Files and where their archive header is found; an empty `found` means none is.
struct FindCase {
    const char* name;
    std::string file;
    std::optional<std::uint64_t> found;
    // The defaults from here on describe a whole format 1 header with sector shift 3, so a row
    // spells out only what differs.
    std::uint16_t format = 0;
    // Expected true where the file ends before the size its header claims, as with 43 bytes of a
    // 44-byte header; the format then expected is 0.
    bool headerCut = false;
    // 512 shifted left by the header's sector shift: 3 gives 4096, and 15, the largest usable
    // shift, gives 16777216.
    std::uint32_t sectorSize = 4096;
};
void PrintTo(const FindCase& c, std::ostream* out) {
    *out << c.name;
}

// The signature and 508 zeros make exactly 512 bytes, so whatever is appended starts on the next
// boundary the search looks at.
std::string MapHeader() {
    return "HM3W" + Zeros(508);
}

// The paddings place each signature on purpose. In the misaligned case one sits at 100, and 100 +
// 412 + 512 puts the next at 1024, the one expected. Around the second read chunk, 65024 is the
// last 512-byte boundary before 65536, so its header lies wholly in the first chunk, while 65536
// starts the second.
const FindCase kFindCases[] = {
    {"AtTheStart", HeaderBytes(1, 44), 0, 1},
    {"AfterAMapHeader", MapHeader() + HeaderBytes(0, 32), 512},
    {"AMapHeaderMakesFormatTwoFormatOne", MapHeader() + HeaderBytes(1, 44), 512, 0},
    {"SignatureOffTheAlignmentIsPassedOver",
     Zeros(100) + HeaderBytes(1, 44, 3, 412) + Zeros(512) + HeaderBytes(2, 68), 1024, 2},
    {"UserDataIsPassedOver", "MPQ\x1B" + Zeros(508) + HeaderBytes(3, 208), 512, 3},
    {"SectorShiftPastFifteenIsPassedOver", HeaderBytes(0, 32, 16, 512) + HeaderBytes(0, 32), 512},
    {"SectorShiftFifteenIsUsable", HeaderBytes(0, 32, 15), 0, 0, false, 512u << 15},
    {"FormatFourCutShortIsFormatOne", HeaderBytes(3, 208, 3, 100), 0, 0, true},
    {"FormatTwoCutShortIsFormatOne", HeaderBytes(1, 44, 3, 43), 0, 0, true},
    {"FormatFourEndingTheFileIsWhole", HeaderBytes(3, 208, 3, 208), 0, 3},
    {"FormatFourJustBeforeTheSecondReadChunk", Zeros(65024) + HeaderBytes(3, 208), 65024, 3},
    {"FormatFourAtTheSecondReadChunk", Zeros(65536) + HeaderBytes(3, 208), 65536, 3},
    {"FormatOneEndingTheFileAfterTheFirstChunk", Zeros(65536 + 512) + HeaderBytes(0, 32, 3, 32),
     65536 + 512},
    {"NoSignature", Zeros(4096), std::nullopt},
    {"ShorterThanAHeader", HeaderBytes(0, 32, 3, 31), std::nullopt},
    {"EmptyFile", "", std::nullopt},
};

class HeaderFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(HeaderFind, FirstUsableSignatureOnA512ByteBoundary) {
    const FindCase& c = GetParam();
    const auto layout = FindIn(c.file);
    if (!c.found) {
        // The layout is dereferenced only when the assertion fails, which is just when there is
        // one to print.
        ASSERT_FALSE(layout) << "found at " << layout->archiveOffset;
        // Comparing the message keeps a file that could not be opened from passing as one without
        // an archive.
        EXPECT_EQ(layout.error().message, "not an MPQ archive");
        return;
    }
    ASSERT_TRUE(layout) << layout.error().message;
    EXPECT_EQ(layout->archiveOffset, *c.found);
    EXPECT_EQ(layout->formatVersion, c.format);
    // This is the size of the format decided on, not the header's own size field: a format 4
    // header cut to 100 bytes is expected to give 32.
    EXPECT_EQ(layout->headerSize, kSizes[c.format]);
    EXPECT_EQ(layout->headerCut, c.headerCut);
    EXPECT_EQ(layout->sectorSize, c.sectorSize);
    EXPECT_EQ(layout->fileSize, c.file.size());
    EXPECT_EQ(layout->war3Map, c.file.starts_with("HM3W"));
}

INSTANTIATE_TEST_SUITE_P(Header, HeaderFind, ::testing::ValuesIn(kFindCases),
                         [](const auto& param) { return param.param.name; });

// A layout with a distinct value in every field the format holds (48-bit table positions
// included, whose high words format 1 has no room for).
ArchiveLayout FilledLayout(std::uint16_t format) {
    // The archive offset is left at its default, as the header is later read from the start of a
    // file. The format must be 0 to 3, since it indexes kSizes.
    ArchiveLayout layout;
    layout.formatVersion = format;
    layout.headerSize = kSizes[format];
    layout.archiveSize = 0x11223344;
    layout.hashTableOffset = 0xABCD'1234'5678;
    layout.blockTableOffset = 0x0102'8765'4321;
    layout.declaredHashEntries = 0x4000;
    layout.declaredBlockEntries = 0x0FFF'FFFF;
    mpq::ExtendedHeader& extended = layout.extended;
    if (format >= 1) {
        extended.hiBlockTableOffset = 0x0000'FEDC'BA98'7654;
    }
    if (format >= 2) {
        // The low 32 bits repeat archiveSize, 0x11223344, and the bit above them shows whether the
        // upper half survives.
        extended.archiveSize64 = 0x0000'0001'1122'3344;
        extended.betTableOffset = 0x0000'0002'0000'0010;
        extended.hetTableOffset = 0x0000'0003'0000'0020;
    }
    if (format >= 3) {
        extended.hashTableBytes = 0x40000;
        extended.blockTableBytes = 0x3FFF'FFF0;
        extended.hiBlockTableBytes = 0x1FFF'FFFE;
        extended.hetTableBytes = 0x123;
        extended.betTableBytes = 0x456;
        extended.rawChunkSize = 0x4000;
        // Stops before the last digest, which covers the header's own bytes and cannot be known
        // until they are encoded. Each byte shows its place: digest 2, byte 3 holds 0x23.
        for (std::size_t i = 0; i + 1 < extended.md5.size(); ++i) {
            for (std::size_t b = 0; b < 16; ++b) {
                extended.md5[i][b] = static_cast<std::uint8_t>(0x10 * i + b);
            }
        }
    }
    return layout;
}

// What a change keeps of the header: any bytes, with the signature, size, version and shift
// of the format in place.
FullHeader KeptHeader(std::uint16_t format) {
    FullHeader kept;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // As 7 is odd, the pattern repeats no value within 256 bytes, so a kept byte that moved
        // inside the header would show up as a change.
        kept[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // These 16 bytes let the search accept the header again. They also zero bytes 8 to 11, which
    // the encoder then fills.
    const std::string start = HeaderBytes(format, kSizes[format]).substr(0, 16);
    std::memcpy(kept.data(), start.data(), start.size());
    return kept;
}

// The bytes of each format's header that carry the layout; the others are the kept header's.
bool EncoderOwns(std::uint16_t format, std::size_t at) {
    // Bytes 0 to 7 and 12 to 15 stay as kept, and so does everything past the format's size: in
    // format 1, bytes 32 to 207.
    return (at >= 8 && at < 12) || (at >= 16 && at < kSizes[format]);
}

class HeaderEncode : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(HeaderEncode, FieldsReadBackAndOtherBytesAreKept) {
    const std::uint16_t format = GetParam();
    const ArchiveLayout layout = FilledLayout(format);
    const FullHeader kept = KeptHeader(format);
    const FullHeader encoded = mpq::EncodeHeader(kept, layout);

    for (std::size_t at = 0; at < encoded.size(); ++at) {
        if (!EncoderOwns(format, at)) {
            ASSERT_EQ(encoded[at], kept[at]) << "byte " << at << " of the kept header changed";
        }
    }

    // All 208 bytes are written whatever the format, so even the shortest header is followed by
    // kept bytes that the reader must not take for fields.
    const auto read = FindIn(std::string(encoded.begin(), encoded.end()));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->formatVersion, format);
    EXPECT_EQ(read->headerSize, kSizes[format]);
    EXPECT_EQ(read->archiveSize, layout.archiveSize);
    EXPECT_EQ(read->declaredHashEntries, layout.declaredHashEntries);
    EXPECT_EQ(read->declaredBlockEntries, layout.declaredBlockEntries);
    // Format 1 keeps the positions' low 32 bits only.
    const std::uint64_t positionMask = format == 0 ? 0xFFFF'FFFF : 0xFFFF'FFFF'FFFF;
    // In format 1, 0xABCD12345678 is expected back as 0x12345678; the 48-bit mask of the later
    // formats leaves it whole.
    EXPECT_EQ(read->hashTableOffset, layout.hashTableOffset & positionMask);
    EXPECT_EQ(read->blockTableOffset, layout.blockTableOffset & positionMask);

    // Fields the format lacks were never set in the layout, so the comparison also demands that
    // the reader leaves them at their defaults.
    mpq::ExtendedHeader expected = layout.extended;
    if (format == 3) {
        // The last MD5 is the header's own, of every byte before it.
        mpq::Md5 md5;
        // 192 is 208 less the 16 bytes of the digest itself. The encoded bytes are hashed, not the
        // layout, because kept bytes count too.
        md5.Update(std::span(encoded.data(), 192));
        expected.md5[5] = md5.Finish();
    }
    EXPECT_TRUE(read->extended == expected) << "the format's added fields read back otherwise";
}

INSTANTIATE_TEST_SUITE_P(Header, HeaderEncode, ::testing::Values(0, 1, 2, 3),
                         [](const auto& param) {
                             // Gives names such as Format1Of32Bytes, counting formats from 1.
                             return "Format" + std::to_string(param.param + 1) + "Of" +
                                    std::to_string(kSizes[param.param]) + "Bytes";
                         });

// Encoding what was read gives the bytes read: nothing is lost or moved on the way.
TEST(Header, EncodingTheLayoutReadGivesTheSameBytes) {
    for (std::uint16_t format = 0; format < 4; ++format) {
        SCOPED_TRACE("format " + std::to_string(format + 1));
        const FullHeader first = mpq::EncodeHeader(KeptHeader(format), FilledLayout(format));
        const auto read = FindIn(std::string(first.begin(), first.end()));
        ASSERT_TRUE(read) << read.error().message;
        // The first encoding serves as the kept header, so the bytes the encoder owns must come
        // from the layout just read. In format 1 the first pass has already dropped the high words
        // of the table positions, so their loss makes no difference here.
        EXPECT_TRUE(mpq::EncodeHeader(first, *read) == first);
    }
}

// Archive offsets as file positions: modulo 2^32 in format 1, as its readers wrap them; 64-bit
// after, a position past the largest reading as the largest.
struct PositionCase {
    const char* name;
    std::uint16_t format;
    std::uint64_t archiveOffset;
    std::uint64_t offset;
    std::uint64_t position;
};
void PrintTo(const PositionCase& c, std::ostream* out) {
    *out << c.name;
}

// 1000 + 0xFFFFFFFF is 4294968295, which less 2^32 leaves 999 in format 1 and stays whole in
// format 2. In the last row a plain 64-bit sum would wrap round to 4, so the largest value is
// expected instead.
const PositionCase kPositionCases[] = {
    {"FormatOneAddsTheArchivesStart", 0, 512, 100, 612},
    {"FormatOneWrapsAt4GiB", 0, 1000, 0xFFFF'FFFF, 999},
    {"FormatTwoGoesPast4GiB", 1, 1000, 0xFFFF'FFFF, 1000 + 0xFFFF'FFFFull},
    {"FormatFourPastTheLargestReadsAsTheLargest", 3, UINT64_MAX - 5, 10, UINT64_MAX},
};

class HeaderPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(HeaderPosition, ArchiveOffsetAsFilePosition) {
    const PositionCase& c = GetParam();
    // No file is needed: the version and the archive's start are set, and the rest of the layout
    // keeps its defaults.
    ArchiveLayout layout;
    layout.formatVersion = c.format;
    layout.archiveOffset = c.archiveOffset;
    EXPECT_EQ(mpq::FilePosition(layout, c.offset), c.position);
}

INSTANTIATE_TEST_SUITE_P(Header, HeaderPosition, ::testing::ValuesIn(kPositionCases),
                         [](const auto& param) { return param.param.name; });

} // namespace
