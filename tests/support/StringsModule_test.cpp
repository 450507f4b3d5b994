/*
 * Checks how texts are counted, split and trimmed, largely from tables of cases handed to
 * parameterised tests. A position from 1 to the count gives a field and one outside gives an empty
 * text, so counting and splitting are checked together on the same row. Plain tests take what a
 * row cannot hold, such as more fields than a 16-bit count can express. Fields are turned into
 * narrow strings before they are compared, so that a failure prints readably.
 */
#include "support/StringsModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Narrow(const Text& text) {
    return ToAnsi(text);
}

struct SplitCase {
    Text text;
    Text delimiter;
    // Kept apart from fields.size(), since "aaa" at "aa" counts 3 while only two fields are listed
    // and compared.
    std::int16_t count;
    std::vector<Text> fields; // fields 1 to count
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << '"' << Narrow(c.text) << "\" at \"" << Narrow(c.delimiter) << '"';
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CountsAndGivesEachFieldAndNothingOutsideThem) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(FieldCount(c.text, c.delimiter), c.count);
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
        const auto n = static_cast<std::int16_t>(i + 1);
        EXPECT_EQ(Narrow(NthField(n, c.text, c.delimiter)), Narrow(c.fields[i])) << "field " << n;
    }
    // The nearest positions outside the fields and the ends of the 16-bit range: a count of 3
    // tries 0, -1, -32768, 4 and 32767. A row's count must stay below 32767, or count + 1 no
    // longer fits.
    for (const std::int16_t outside :
         {std::int16_t(0), std::int16_t(-1), std::int16_t(-32768),
          static_cast<std::int16_t>(c.count + 1), std::int16_t(32767)}) {
        EXPECT_EQ(Narrow(NthField(outside, c.text, c.delimiter)), "") << "field " << outside;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SplitTest,
    ::testing::Values(SplitCase{u"a.b.c", u".", 3, {u"a", u"b", u"c"}},
                      SplitCase{u"readme", u".", 1, {u"readme"}},
                      SplitCase{u"x.tar.gz", u".", 3, {u"x", u"tar", u"gz"}},
                      SplitCase{u"C:\\a.b\\file", u".", 2, {u"C:\\a", u"b\\file"}},
                      SplitCase{u"old.maps/readme", u".", 2, {u"old", u"maps/readme"}},
                      SplitCase{u"abc.", u".", 2, {u"abc", u""}},
                      SplitCase{u".abc", u".", 2, {u"", u"abc"}},
                      SplitCase{u"a..b", u".", 3, {u"a", u"", u"b"}},
                      SplitCase{u"a::b::c", u"::", 3, {u"a", u"b", u"c"}},
                      SplitCase{u"a.B", u"b", 1, {u"a.B"}}, SplitCase{u"", u".", 1, {u""}},
                      SplitCase{u"abc", u"", 4, {u"", u"", u"", u""}},
                      SplitCase{u"", u"", 1, {u""}},
                      // Overlapping occurrences each count; the walk steps over whole ones.
                      SplitCase{u"aaa", u"aa", 3, {u"", u"a"}},
                      // The delimiter longer than the text never matches.
                      SplitCase{u"a", u"abc", 1, {u"a"}}));

TEST(FieldCount, TheExtensionIdiomTakesWhatFollowsTheLastPoint) {
    const Text path = u"maps/tune.wav.bak";
    EXPECT_EQ(Narrow(NthField(FieldCount(path, u"."), path, u".")), "bak");
}

TEST(NthField, SelfOverlappingDelimiterBeyondTheWalkGivesATextAndNoFault) {
    // Four fields by the count, but the walk runs out of whole occurrences.
    EXPECT_EQ(FieldCount(u"aaaa", u"aa"), 4);
    // Occurrences start at 0, 1 and 2, which makes four fields, while a walk over whole ones meets
    // only those at 0 and 2. Just the length is bounded here, not what the fields hold.
    for (std::int16_t n = 1; n <= 4; ++n) {
        const Text field = NthField(n, u"aaaa", u"aa");
        EXPECT_LE(field.size(), 4u);
    }
}

TEST(FieldCount, ALongTextStaysWithinSixteenBits) {
    // 40000 points would make 40001 fields, so the count stops at the largest 16-bit value.
    EXPECT_EQ(FieldCount(Text(40000, u'.'), u"."), 32767);
    EXPECT_EQ(Narrow(NthField(2, Text(40000, u'.'), u".")), "");
}

struct TrimCase {
    Text text;
    Text trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << '"' << Narrow(c.text) << '"';
}

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, StripsOnlySpaceCharactersAtBothEnds) {
    EXPECT_EQ(TrimText(GetParam().text), GetParam().trimmed);
}

// Tab, newline, null and no-break space stay, as only U+0020 is stripped. The row with a null
// passes lengths, since a bare literal would end there.
INSTANTIATE_TEST_SUITE_P(Blanks, TrimTest,
                         ::testing::Values(TrimCase{u"  a b  ", u"a b"}, TrimCase{u"   ", u""},
                                           TrimCase{u"", u""}, TrimCase{u"\ta ", u"\ta"},
                                           TrimCase{u" a\n", u"a\n"},
                                           TrimCase{Text(u" a\0 ", 4), Text(u"a\0", 2)},
                                           TrimCase{u"\u00a0a\u00a0", u"\u00a0a\u00a0"}));

} // namespace
