// The space allocator, case by case: where a change's bytes go (free space first, then the end
// of the file), what each placement leaves free, and the format's 32-bit reach from the
// archive's start, which no placed byte may pass.
#include "mpq/MpqTestSupport.h"
#include "mpq/change/Placements.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using mpq::Placement;
using mpq::Placements;
using mpq::Region;
using Ranges = std::vector<Region>;

// Table rows drive the allocator: each gives a file size and free ranges, and the test compares
// the answer and the state left behind. The TakeCase rows make a single Take, which removes room
// from the free ranges at once but leaves End and Wrote alone. The UseCase rows go on to record
// written bytes, through Used after a Take, or through Reserve, Claim and Append, which need no
// second call. A last test covers a Reserve larger than the room left before the reach.
constexpr std::uint64_t k4G = std::uint64_t(1) << 32;
// An archive after 1000 bytes of something else, in a file of 50000 bytes.
constexpr std::uint64_t kStart = 1000;
constexpr std::uint64_t kSize = 50000;
// The first file offset that 32 bits from the archive's start can't express: 1000 + 4294967296 =
// 4294968296. It is an exclusive bound, so a placement may end exactly here.
constexpr std::uint64_t kReach = kStart + k4G;

mpq::RegionSet SetOf(const Ranges& ranges) {
    mpq::RegionSet set;
    for (const Region& region : ranges) {
        set.Add(region);
    }
    return set;
}

// Where the end of the file places `length` bytes: all the room up to the reach is theirs.
Placement AtEnd(std::uint64_t fileSize) {
    // For a file of 50000 bytes the limit is 4294918296 and the archive offset 49000. The file
    // size must lie between kStart and kReach, or the unsigned subtractions wrap.
    return Placement{fileSize, kReach - fileSize, false,
                     static_cast<std::uint32_t>(fileSize - kStart)};
}

// Unlike at the end of the file, the limit is just the length asked for, because the rest of the
// stretch stays free for others. Offset 2000 is 1000 from the archive's start.
Placement InFree(std::uint64_t offset, std::uint64_t length) {
    return Placement{offset, length, true, static_cast<std::uint32_t>(offset - kStart)};
}

struct TakeCase {
    const char* name;
    std::uint64_t fileSize;
    Ranges free;
    std::uint64_t length;
    // Skips the search of the free ranges, even where one would fit.
    bool atEnd;
    // The lowest file offset at which free space may be used; a stretch that begins earlier can
    // still serve from this point on.
    std::uint64_t lowest;
    std::optional<Placement> placed; // none: refused
    // For a refused row this equals `free`, since a refusal must not use up any room.
    Ranges freeAfter;
};
// GoogleTest finds this by the argument's namespace and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const TakeCase& c, std::ostream* out) {
    *out << c.name;
}

// The search takes the first fit, not the best: 50 bytes go to {3000, 100} although {4000, 50}
// fits exactly. With `lowest` 2030, {2000, 100} splits into {2000, 30} before the placement and
// {2080, 20} after it. In the rows that cross or pass the reach, the file's end lies 500 bytes
// beyond it too, so there is nowhere left to fall back to.
const TakeCase kTakeCases[] = {
    {"FreeStretchThatHoldsItComesFirst",
     kSize,
     {{2000, 100}},
     50,
     false,
     0,
     InFree(2000, 50),
     {{2050, 50}}},
    {"ExactFitTakesTheWholeStretch", kSize, {{2000, 100}}, 100, false, 0, InFree(2000, 100), {}},
    {"FirstStretchLongEnough",
     kSize,
     {{2000, 10}, {3000, 100}, {4000, 50}},
     50,
     false,
     0,
     InFree(3000, 50),
     {{2000, 10}, {3050, 50}, {4000, 50}}},
    {"StretchesTooSmallSendItToTheEnd",
     kSize,
     {{2000, 10}, {3000, 49}},
     50,
     false,
     0,
     AtEnd(kSize),
     {{2000, 10}, {3000, 49}}},
    {"NoFreeSpaceSendsItToTheEnd", kSize, {}, 50, false, 0, AtEnd(kSize), {}},
    {"AtEndPassesOverFreeSpaceThatWouldHoldIt",
     kSize,
     {{2000, 100}},
     50,
     true,
     0,
     AtEnd(kSize),
     {{2000, 100}}},
    {"LowestPassesOverEarlierStretches",
     kSize,
     {{2000, 100}, {5000, 100}},
     50,
     false,
     3000,
     InFree(5000, 50),
     {{2000, 100}, {5050, 50}}},
    {"LowestInsideAStretchStartsThere",
     kSize,
     {{2000, 100}},
     50,
     false,
     2030,
     InFree(2030, 50),
     {{2000, 30}, {2080, 20}}},
    {"EndOneByteShortOfTheReach", kReach - 1, {}, 1, false, 0, AtEnd(kReach - 1), {}},
    {"EndAtTheReachIsRefused", kReach, {}, 1, false, 0, std::nullopt, {}},
    {"EndPastTheReachIsRefused", kReach + 4096, {}, 1, false, 0, std::nullopt, {}},
    {"FreeStretchEndingAtTheReach",
     kReach + 500,
     {{kReach - 100, 100}},
     100,
     false,
     0,
     InFree(kReach - 100, 100),
     {}},
    {"FreeStretchCrossingTheReachIsRefusedAndKept",
     kReach + 500,
     {{kReach - 50, 100}},
     100,
     false,
     0,
     std::nullopt,
     {{kReach - 50, 100}}},
    {"FreeStretchPastTheReachIsRefusedAndKept",
     kReach + 500,
     {{kReach, 100}},
     100,
     false,
     0,
     std::nullopt,
     {{kReach, 100}}},
};

class PlacementsTake : public ::testing::TestWithParam<TakeCase> {};

TEST_P(PlacementsTake, FreeSpaceFirstThenTheEnd) {
    const TakeCase& c = GetParam();
    Placements space(kStart, c.fileSize, SetOf(c.free));
    const auto placed = space.Take(c.length, c.atEnd, c.lowest);
    if (!c.placed) {
        ASSERT_FALSE(placed) << "placed at " << placed->offset;
        EXPECT_EQ(placed.error().message, "archive too large for the format");
    } else {
        ASSERT_TRUE(placed) << placed.error().message;
        EXPECT_EQ(placed->offset, c.placed->offset);
        EXPECT_EQ(placed->limit, c.placed->limit);
        EXPECT_EQ(placed->fromFree, c.placed->fromFree);
        EXPECT_EQ(placed->archiveOffset, c.placed->archiveOffset);
    }
    // Checked for placed and refused rows alike.
    EXPECT_EQ(space.Free().Ranges(), c.freeAfter);
    // Taking room writes nothing yet.
    EXPECT_EQ(space.End(), c.fileSize);
    EXPECT_FALSE(space.Wrote());
}

// The row's name becomes part of the test's name, so it must be unique in its table and a valid
// test name, without spaces.
INSTANTIATE_TEST_SUITE_P(Placements, PlacementsTake, ::testing::ValuesIn(kTakeCases),
                         [](const auto& param) { return param.param.name; });

// What the bytes written into a placement leave behind: the rest of a free stretch stays free,
// what was written in free space is reused, bytes at the end move the end.
struct UseCase {
    const char* name;
    std::uint64_t fileSize;
    Ranges free;
    // Runs on a fresh Placements; the fields below describe the state after its last step.
    std::function<void(Placements&)> steps;
    Ranges freeAfter;
    // Only ranges that were free before and now hold written bytes; bytes added at the end don't
    // appear here.
    Ranges reused;
    std::uint64_t end;
    bool wrote;
};
void PrintTo(const UseCase& c, std::ostream* out) {
    *out << c.name;
}

// Takes room for `length` bytes, then reports that only `written` of them were used; `written`
// must not exceed `length`. A failed ASSERT leaves this helper alone, so the calling steps still
// go on.
void TakeAndUse(Placements& space, std::uint64_t length, std::uint64_t written,
                bool atEnd = false) {
    auto placed = space.Take(length, atEnd);
    ASSERT_TRUE(placed) << placed.error().message;
    space.Used(*placed, written);
}

// Reserve counts the whole length as written at once, so no Used follows it.
void Reserve(Placements& space, std::uint64_t length, bool atEnd = false) {
    auto placed = space.Reserve(length, atEnd);
    ASSERT_TRUE(placed) << placed.error().message;
}

// The end moves by what was written, not by what was asked for: taking 100 and using 70 gives
// 50070. Append ignores the reach and returns the old end: 100 bytes from kReach - 10 end at
// kReach + 90.
const UseCase kUseCases[] = {
    {"PartOfAFreeStretchLeavesTheRestFree",
     kSize,
     {{2000, 100}},
     [](Placements& s) { TakeAndUse(s, 100, 30); },
     {{2030, 70}},
     {{2000, 30}},
     kSize,
     true},
    {"NoneOfAFreeStretchGivesItAllBack",
     kSize,
     {{2000, 100}},
     [](Placements& s) { TakeAndUse(s, 100, 0); },
     {{2000, 100}},
     {},
     kSize,
     false},
    {"BytesAtTheEndMoveTheEnd",
     kSize,
     {},
     [](Placements& s) { TakeAndUse(s, 100, 70); },
     {},
     {},
     kSize + 70,
     true},
    {"TheNextPlacementAtTheEndFollowsTheLast",
     kSize,
     {},
     [](Placements& s) {
         TakeAndUse(s, 100, 70);
         auto next = s.Take(10);
         ASSERT_TRUE(next);
         // Not kSize + 100: the 30 bytes left unused by the first placement are available again.
         EXPECT_EQ(next->offset, kSize + 70);
     },
     {},
     {},
     kSize + 70,
     true},
    {"TwoPlacementsShareAStretch",
     kSize,
     {{2000, 100}},
     [](Placements& s) {
         // Leaves {2040, 60}, which the next call fills exactly; the two written ranges then join
         // into one reused range {2000, 100}.
         TakeAndUse(s, 100, 40);
         TakeAndUse(s, 60, 60);
     },
     {},
     {{2000, 100}},
     kSize,
     true},
    {"ReserveTakesExactlyTheLength",
     kSize,
     {{2000, 100}},
     [](Placements& s) { Reserve(s, 30); },
     {{2030, 70}},
     {{2000, 30}},
     kSize,
     true},
    {"ReserveAtTheEndMovesTheEnd",
     kSize,
     {{2000, 100}},
     [](Placements& s) { Reserve(s, 30, true); },
     {{2000, 100}},
     {},
     kSize + 30,
     true},
    {"ClaimTakesAStretchWhole",
     kSize,
     {{2000, 100}},
     [](Placements& s) {
         // The caller names the range itself, so no search is made, and it counts as written
         // straight away.
         s.Claim({2000, 50});
     },
     {{2050, 50}},
     {{2000, 50}},
     kSize,
     true},
    {"AppendMayPassTheReach",
     kReach - 10,
     {},
     [](Placements& s) { EXPECT_EQ(s.Append(100), kReach - 10); },
     {},
     {},
     kReach + 90,
     true},
    {"AppendingNothingWritesNothing",
     kSize,
     {},
     [](Placements& s) { s.Append(0); },
     {},
     {},
     kSize,
     false},
};

class PlacementsUse : public ::testing::TestWithParam<UseCase> {};

TEST_P(PlacementsUse, WrittenBytesAndTheRoomLeft) {
    const UseCase& c = GetParam();
    Placements space(kStart, c.fileSize, SetOf(c.free));
    c.steps(space);
    EXPECT_EQ(space.Free().Ranges(), c.freeAfter);
    EXPECT_EQ(space.Reused().Ranges(), c.reused);
    EXPECT_EQ(space.End(), c.end);
    EXPECT_EQ(space.Wrote(), c.wrote);
    // Stays at the size given at construction, however far the steps moved the end.
    EXPECT_EQ(space.BaseSize(), c.fileSize);
}

INSTANTIATE_TEST_SUITE_P(Placements, PlacementsUse, ::testing::ValuesIn(kUseCases),
                         [](const auto& param) { return param.param.name; });

// Reserve promises room for exactly `length` bytes. At the end of the file that room runs to
// the reach, so a table longer than what is left before it must be refused, not placed with
// its last bytes past the format's 32 bits.
TEST(Placements, ReserveAtTheEndRefusesMoreThanTheRoomLeft) {
    // No free ranges and 16 bytes before the reach, so the end of the file is the only place to
    // look.
    Placements space(kStart, kReach - 16, {});
    const auto placed = space.Reserve(32);
    EXPECT_FALSE(placed) << "placed at " << placed->offset << " with room for " << placed->limit
                         << " bytes; the end is now " << space.End() - kStart
                         << " from the archive's start";
    EXPECT_EQ(space.End(), kReach - 16);
    // Exactly fills the room and ends at kReach, which also shows that the refusal above took
    // nothing.
    EXPECT_TRUE(space.Reserve(16)) << "the room left is still there";
}

} // namespace
