#include "protection/Protection.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Random passwords of 2 to 30 characters: printable ASCII, Windows-1252's upper half and, now
// and then, a character that code page lacks.
Text RandomPassword(std::mt19937& random) {
    std::uniform_int_distribution<int> length(2, 30);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> ascii(32, 126);
    std::uniform_int_distribution<int> upper(0xA0, 0xFF);
    std::uniform_int_distribution<int> any(0x100, 0xFFFF);
    Text password;
    for (int i = length(random); i > 0; --i) {
        const int k = kind(random);
        password += static_cast<char16_t>(k < 7   ? ascii(random)
                                          : k < 9 ? upper(random)
                                                  : any(random));
    }
    return password;
}

bool AllPrintableWithoutSpace(const Text& digest) {
    for (const char16_t c : digest) {
        if (c < 33 || c > 126) {
            return false;
        }
    }
    return true;
}

TEST(PasswordDigest, HoldsItsFactsOverManyRandomPasswords) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 2000; ++round) {
        const Text password = RandomPassword(random);
        const std::int16_t passes = static_cast<std::int16_t>(1 + round % 6);
        const Text digest = PasswordDigest(password, passes);
        const std::size_t n = std::min<std::size_t>(password.size(), 20);
        ASSERT_EQ(digest.size(), n);
        ASSERT_TRUE(AllPrintableWithoutSpace(digest)) << ToAnsi(digest);
        ASSERT_EQ(PasswordDigest(password, passes), digest);
        ASSERT_EQ(PasswordDigest(password.substr(0, 20), passes), digest);
        ASSERT_EQ(PasswordDigest(password, 0), Text(n, u' '));
        ASSERT_EQ(PasswordDigest(password, -3), Text(n, u' '));

        // Another last character changes at most the last character of the digest.
        Text other = password.substr(0, n);
        other.back() = static_cast<char16_t>(other.back() == u'x' ? u'y' : u'x');
        const Text otherDigest = PasswordDigest(other, passes);
        ASSERT_EQ(otherDigest.substr(0, n - 1), digest.substr(0, n - 1));
    }
}

TEST(PasswordDigest, TakesACharacterOutsideTheCodePageAsAQuestionMark) {
    EXPECT_EQ(PasswordDigest(u"\u0101bcdefg", 4), PasswordDigest(u"?bcdefg", 4));
    EXPECT_NE(PasswordDigest(u"\u00e9bcdefg", 4), PasswordDigest(u"?bcdefg", 4));
}

struct DigestCase {
    Text password;
    std::int16_t passes;
    Text digest;
};

void PrintTo(const DigestCase& c, std::ostream* os) {
    *os << '"' << ToAnsi(c.password) << "\", " << c.passes << " passes";
}

class FixedDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(FixedDigestTest, GivesTheDigestWorkedOutByHand) {
    EXPECT_EQ(ToAnsi(PasswordDigest(GetParam().password, GetParam().passes)),
              ToAnsi(GetParam().digest));
}

// Worked by hand. x = a * b; 127 or more becomes x mod 127; 32 or less is raised by sevens.
//
// "aaaaaa" (97 each), first factor of position 1 from position 5.
//  pass 1: 97*97=9409 -> 11 -> 39 '  97*39=3783 -> 100 d  97*100=9700 -> 48 0
//          97*48=4656 -> 84 T  97*84=8148 -> 20 -> 34 "  97*34=3298 -> 123 {
//  pass 2 (b of position 1 is 34): 39*34=1326 -> 56 8  100*56=5600 -> 12 -> 33 !
//          48*33=1584 -> 60 <  84*60=5040 -> 87 W  34*87=2958 -> 37 %  123*37=4551 -> 106 j
//  pass 3 (b = 37): 56*37=2072 -> 40 (  33*40=1320 -> 50 2  60*50=3000 -> 79 O
//          87*79=6873 -> 15 -> 36 $  37*36=1332 -> 62 >  106*62=6572 -> 95 _
//  pass 4 (b = 62): 40*62=2480 -> 67 C  50*67=3350 -> 48 0  79*48=3792 -> 109 m
//          36*109=3924 -> 114 r  62*114=7068 -> 83 S  95*83=7885 -> 11 -> 39 '
//
// "é€ab": é is 233 and € is 128 in Windows-1252; b of position 1 is a (97).
//  pass 1: 233*97=22601 -> 122 z  128*122=15616 -> 122 z  97*122=11834 -> 23 -> 37 %
//          98*37=3626 -> 70 F
//  pass 2 (b = 37): 122*37=4514 -> 69 E  122*69=8418 -> 36 $  37*36=1332 -> 62 >
//          70*62=4340 -> 22 -> 36 $
//
// Three DEL characters (127): every product is a multiple of 127, so 0, raised to 35 #.
INSTANTIATE_TEST_SUITE_P(ByHand, FixedDigestTest,
                         ::testing::Values(DigestCase{u"aaaaaa", 1, u"'d0T\"{"},
                                           DigestCase{u"aaaaaa", 2, u"8!<W%j"},
                                           DigestCase{u"aaaaaa", 4, u"C0mrS'"},
                                           DigestCase{u"\u00e9\u20acab", 1, u"zz%F"},
                                           DigestCase{u"\u00e9\u20acab", 2, u"E$>$"},
                                           DigestCase{u"\x7f\x7f\x7f", 1, u"###"}));

} // namespace
