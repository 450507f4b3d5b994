// RegionSet, case by case: each row names the rule it checks, so a failure says which broke.
// Sets are written as the ranges added to them in order; results as the ranges left.
#include "mpq/MpqTestSupport.h"
#include "mpq/format/Regions.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

using mpq::Region;
using mpq::RegionSet;
using Ranges = std::vector<Region>;

// Two to the power of 32. Rows around it make sure positions are not cut to 32 bits, which would
// turn k4G into 0 and k4G + 4 into 4.
constexpr std::uint64_t k4G = std::uint64_t(1) << 32;
// The largest 64-bit value. Rows that use it place ranges so that start plus length is exactly
// kTop, as in {kTop - 10, 10}; one byte more and the end would wrap to 0.
constexpr std::uint64_t kTop = UINT64_MAX;

// Builds a set through Add alone, one range at a time in the order given. The remove, take and
// query tests start from it too, so a fault in Add can fail them as well.
RegionSet SetOf(const Ranges& ranges) {
    RegionSet set;
    for (const Region& region : ranges) {
        set.Add(region);
    }
    return set;
}

// Adding: touching and overlapping ranges join, a gap of even one byte keeps them apart, and the
// set stays sorted whatever order the ranges come in.
struct AddCase {
    const char* name;
    // Each range is written as {start, length}, so {10, 5} covers positions 10 to 14 and ends at
    // 15.
    Ranges added;
    Ranges expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of AddCase.
// Without it a failure would print the row as raw bytes.
void PrintTo(const AddCase& c, std::ostream* out) {
    *out << c.name;
}

// In RangeCoveringSeveralJoinsThemAll, {12, 20} covers 12 to 31 and so overlaps the ranges at 10,
// 20 and 30. The joined range runs from the lowest start, 10, to the highest end, 35, which gives
// {10, 25}.
const AddCase kAddCases[] = {
    {"EmptySetStaysEmpty", {}, {}},
    {"EmptyRangeIsIgnored", {{10, 0}}, {}},
    {"EmptyRangeInsideAGapIsIgnored", {{0, 5}, {7, 0}, {10, 5}}, {{0, 5}, {10, 5}}},
    {"DisjointRangesComeOutSorted", {{100, 5}, {0, 5}, {50, 5}}, {{0, 5}, {50, 5}, {100, 5}}},
    {"RangeEndingWhereTheNextStartsJoins", {{0, 10}, {10, 5}}, {{0, 15}}},
    {"RangeStartingWhereThePreviousEndsJoins", {{10, 5}, {0, 10}}, {{0, 15}}},
    {"OneByteGapKeepsThemApart", {{0, 10}, {11, 5}}, {{0, 10}, {11, 5}}},
    {"OverlapJoins", {{0, 10}, {5, 10}}, {{0, 15}}},
    {"ContainedRangeIsAbsorbed", {{0, 100}, {20, 10}}, {{0, 100}}},
    {"RangeCoveringSeveralJoinsThemAll", {{10, 5}, {20, 5}, {30, 5}, {12, 20}}, {{10, 25}}},
    {"RangeFillingAGapJoinsBothSides", {{0, 10}, {20, 10}, {10, 10}}, {{0, 30}}},
    {"SameRangeTwiceIsOne", {{7, 3}, {7, 3}}, {{7, 3}}},
    {"RangesTouchingAt4GiBJoin", {{k4G - 16, 16}, {k4G, 16}}, {{k4G - 16, 32}}},
    {"RangeAcross4GiBJoinsBothSides", {{k4G - 8, 4}, {k4G + 4, 4}, {k4G - 4, 8}}, {{k4G - 8, 16}}},
    {"RangeEndingAtTheLastOffsetIsKept", {{kTop - 10, 10}, {0, 1}}, {{0, 1}, {kTop - 10, 10}}},
};

class RegionsAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(RegionsAdd, JoinsTouchingAndOverlappingRanges) {
    const AddCase& c = GetParam();
    EXPECT_EQ(SetOf(c.added).Ranges(), c.expected);
    // Adding another set gives what adding its ranges one by one gives.
    RegionSet halves;
    RegionSet second;
    // Rows with even index go to one set and odd ones to the other. For {10, 5}, {20, 5}, {30, 5},
    // {12, 20}, halves holds 10 and 30 while second joins its two into {12, 20}; a row with a
    // single range leaves second empty, so adding an empty set is tried too.
    for (std::size_t i = 0; i < c.added.size(); ++i) {
        (i % 2 ? second : halves).Add(c.added[i]);
    }
    halves.Add(second);
    EXPECT_EQ(halves.Ranges(), c.expected) << "adding as a set";
}

// The lambda makes the row's name part of the test's name, so names must be unique within the
// table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Regions, RegionsAdd, ::testing::ValuesIn(kAddCases),
                         [](const auto& param) { return param.param.name; });

// Removing: whatever overlaps goes, a range cut in the middle splits, and ranges that only touch
// the removed one stay whole.
struct RemoveCase {
    const char* name;
    Ranges start;
    // Removed one after another in this order, then once more as a single set.
    Ranges removed;
    Ranges expected;
};
void PrintTo(const RemoveCase& c, std::ostream* out) {
    *out << c.name;
}

// In RangeCoveringSeveralTakesThemAll, {3, 20} covers 3 to 22: the first range keeps 0 to 2, {10,
// 5} goes whole, {20, 5} keeps 23 and 24, and {30, 5} is out of reach.
const RemoveCase kRemoveCases[] = {
    {"FromAnEmptySet", {}, {{0, 10}}, {}},
    {"EmptyRangeRemovesNothing", {{0, 10}}, {{5, 0}}, {{0, 10}}},
    {"MiddleSplitsTheRange", {{0, 30}}, {{10, 10}}, {{0, 10}, {20, 10}}},
    {"FrontIsCut", {{10, 20}}, {{0, 15}}, {{15, 15}}},
    {"BackIsCut", {{10, 20}}, {{25, 100}}, {{10, 15}}},
    {"WholeRangeGoes", {{10, 20}, {40, 5}}, {{10, 20}}, {{40, 5}}},
    {"RangeCoveringSeveralTakesThemAll",
     {{0, 5}, {10, 5}, {20, 5}, {30, 5}},
     {{3, 20}},
     {{0, 3}, {23, 2}, {30, 5}}},
    {"RangesTouchingTheRemovedOneStay", {{0, 10}, {20, 10}}, {{10, 10}}, {{0, 10}, {20, 10}}},
    {"OneByteOffEachEnd", {{0, 10}}, {{1, 8}}, {{0, 1}, {9, 1}}},
    {"SeveralRemovals", {{0, 100}}, {{10, 10}, {50, 10}, {90, 20}}, {{0, 10}, {20, 30}, {60, 30}}},
    {"SplitAt4GiB", {{k4G - 16, 32}}, {{k4G, 1}}, {{k4G - 16, 16}, {k4G + 1, 15}}},
    {"UpToTheLastOffset",
     {{0, 10}, {kTop - 20, 20}},
     {{kTop - 10, 10}},
     {{0, 10}, {kTop - 20, 10}}},
};

class RegionsRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RegionsRemove, TakesOutWhateverOverlaps) {
    const RemoveCase& c = GetParam();
    RegionSet set = SetOf(c.start);
    for (const Region& region : c.removed) {
        set.Remove(region);
    }
    EXPECT_EQ(set.Ranges(), c.expected);
    // A fresh set is needed because the first has already been cut. SetOf sorts and joins the
    // removed ranges before they are taken out, and the result must still match removing them
    // singly.
    RegionSet bySet = SetOf(c.start);
    bySet.Remove(SetOf(c.removed));
    EXPECT_EQ(bySet.Ranges(), c.expected) << "removing as a set";
}

INSTANTIATE_TEST_SUITE_P(Regions, RegionsRemove, ::testing::ValuesIn(kRemoveCases),
                         [](const auto& param) { return param.param.name; });

struct RemoveFromCase {
    const char* name;
    Ranges start;
    // The first position to go; everything below it stays.
    std::uint64_t position;
    Ranges expected;
};
void PrintTo(const RemoveFromCase& c, std::ostream* out) {
    *out << c.name;
}

// A range's end is not part of it: {20, 10} holds 29 as its last position, so removing from 30
// changes nothing, while removing from 25 leaves {20, 5}.
const RemoveFromCase kRemoveFromCases[] = {
    {"InsideARangeCutsIt", {{0, 10}, {20, 10}}, 25, {{0, 10}, {20, 5}}},
    {"AtARangesStartTakesIt", {{0, 10}, {20, 10}}, 20, {{0, 10}}},
    {"AtARangesEndKeepsIt", {{0, 10}, {20, 10}}, 30, {{0, 10}, {20, 10}}},
    {"FromZeroEmptiesTheSet", {{0, 10}, {20, 10}}, 0, {}},
    {"RangeEndingAtTheLastOffsetGoes", {{0, 10}, {kTop - 5, 5}}, k4G, {{0, 10}}},
};

class RegionsRemoveFrom : public ::testing::TestWithParam<RemoveFromCase> {};

TEST_P(RegionsRemoveFrom, TakesOutEverythingAtOrAfterThePosition) {
    const RemoveFromCase& c = GetParam();
    RegionSet set = SetOf(c.start);
    set.RemoveFrom(c.position);
    EXPECT_EQ(set.Ranges(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Regions, RegionsRemoveFrom, ::testing::ValuesIn(kRemoveFromCases),
                         [](const auto& param) { return param.param.name; });

// Taking: the first range long enough (not the best fit), from its start or from `lowest`, the
// rest of it left in the set; no room leaves the set as it was.
struct TakeCase {
    const char* name;
    Ranges start;
    std::uint64_t length;
    // The lowest start the taken bytes may have; 0 sets no limit.
    std::uint64_t lowest;
    // The start of the bytes taken. It is optional because 0 is a valid start, as in
    // FirstFitNotBestFit, and so cannot stand for failure.
    std::optional<std::uint64_t> taken;
    Ranges expected;
};
void PrintTo(const TakeCase& c, std::ostream* out) {
    *out << c.name;
}

// In LowestLeavesTooLittleOfTheFirst, {0, 50} offers only 40 to 49 from position 40, 10 bytes of
// the 20 asked for. The bytes therefore come from 100, leaving {120, 30}, and the first range
// stays whole.
const TakeCase kTakeCases[] = {
    {"FromAnEmptySet", {}, 10, 0, std::nullopt, {}},
    {"ZeroBytesTakeNothing", {{0, 10}}, 0, 0, std::nullopt, {{0, 10}}},
    {"ExactFitTakesTheWholeRange", {{10, 20}, {50, 5}}, 20, 0, 10, {{50, 5}}},
    {"ShorterTakesTheRangesStart", {{10, 20}}, 5, 0, 10, {{15, 15}}},
    {"FirstFitNotBestFit", {{0, 100}, {200, 10}}, 10, 0, 0, {{10, 90}, {200, 10}}},
    {"TooShortRangesArePassedOver", {{0, 5}, {10, 9}, {30, 10}}, 10, 0, 30, {{0, 5}, {10, 9}}},
    {"NoRangeLongEnough", {{0, 5}, {10, 9}}, 10, 0, std::nullopt, {{0, 5}, {10, 9}}},
    {"OneByteMoreThanTheLongest", {{0, 10}}, 11, 0, std::nullopt, {{0, 10}}},
    {"LowestInsideARangeSplitsIt", {{0, 100}}, 10, 40, 40, {{0, 40}, {50, 50}}},
    {"LowestLeavesTooLittleOfTheFirst", {{0, 50}, {100, 50}}, 20, 40, 100, {{0, 50}, {120, 30}}},
    {"LowestExactlyFitsTheRest", {{0, 50}}, 10, 40, 40, {{0, 40}}},
    {"LowestPastEveryRange", {{0, 50}}, 1, 50, std::nullopt, {{0, 50}}},
    {"RangesBeforeLowestStay", {{0, 10}, {20, 10}}, 10, 15, 20, {{0, 10}}},
    {"AcrossTheFourGiBMark", {{k4G - 4, 8}}, 8, 0, k4G - 4, {}},
    {"LowestAtFourGiB", {{k4G - 4, 8}}, 4, k4G, k4G, {{k4G - 4, 4}}},
};

class RegionsTake : public ::testing::TestWithParam<TakeCase> {};

TEST_P(RegionsTake, CutsTheFirstRangeLongEnough) {
    const TakeCase& c = GetParam();
    RegionSet set = SetOf(c.start);
    EXPECT_EQ(set.Take(c.length, c.lowest), c.taken);
    EXPECT_EQ(set.Ranges(), c.expected);
    // Only rows with a lowest of 0 have the same answer in both forms of Take. The call needs its
    // own set, since the one above has already lost the bytes.
    if (c.lowest == 0) {
        RegionSet plain = SetOf(c.start);
        EXPECT_EQ(plain.Take(c.length), c.taken) << "Take without a lowest position";
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, RegionsTake, ::testing::ValuesIn(kTakeCases),
                         [](const auto& param) { return param.param.name; });

// What the set says of a position: whether it holds it (a range holds its start, not its end)
// and how much of it lies before.
struct QueryCase {
    const char* name;
    std::uint64_t position;
    bool contained;
    std::uint64_t before;
};
void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << c.name;
}

// Holds 10 + 5 + 4 = 19 bytes. The last range straddles 4 GiB, from k4G - 2 to k4G + 1.
const Ranges kQueried = {{10, 10}, {30, 5}, {k4G - 2, 4}};

// The count before a position adds the whole ranges below it and the part of its own range in
// front of it. For k4G - 1 that is 10 + 5 + 1 = 16; in a gap, as at 25, only the whole ranges
// count, giving 10.
const QueryCase kQueryCases[] = {
    {"BeforeTheFirstRange", 0, false, 0},
    {"AtARangesStart", 10, true, 0},
    {"InsideARange", 15, true, 5},
    {"AtItsLastByte", 19, true, 9},
    {"AtItsEnd", 20, false, 10},
    {"InAGap", 25, false, 10},
    {"AtTheSecondsStart", 30, true, 10},
    {"PastTheSecond", 35, false, 15},
    {"JustBeforeFourGiB", k4G - 1, true, 16},
    {"AtFourGiB", k4G, true, 17},
    {"AtTheLastRangesEnd", k4G + 2, false, 19},
    {"AtTheLastOffset", kTop, false, 19},
};

class RegionsQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(RegionsQuery, ContainsAndTotalBefore) {
    const QueryCase& c = GetParam();
    // Being const, the set also shows at compile time that the queries can be called without
    // changing it.
    const RegionSet set = SetOf(kQueried);
    EXPECT_EQ(set.Contains(c.position), c.contained);
    EXPECT_EQ(set.TotalBefore(c.position), c.before);
    EXPECT_EQ(set.Total(), 19u);
}

INSTANTIATE_TEST_SUITE_P(Regions, RegionsQuery, ::testing::ValuesIn(kQueryCases),
                         [](const auto& param) { return param.param.name; });

TEST(Regions, AnEmptySetHoldsNothing) {
    const RegionSet set;
    EXPECT_TRUE(set.Empty());
    EXPECT_EQ(set.Total(), 0u);
    // Asking at the largest position covers the whole offset range, so any stray byte counted
    // would show.
    EXPECT_EQ(set.TotalBefore(kTop), 0u);
    EXPECT_FALSE(set.Contains(0));
}

} // namespace
