#include "protection/Protection.h"

#include <algorithm>

namespace {

constexpr std::size_t kLongestInput = 20;

// The product brought into 33 to 126: the remainder by 127 for 127 or more, then raised by
// sevens while 32 or less (negative products included).
int Printable(int product) {
    int x = product >= 127 ? product % 127 : product;
    if (x <= 32) {
        x += ((32 - x) / 7 + 1) * 7;
    }
    return x;
}

} // namespace

Text PasswordDigest(const Text& password, std::int16_t passes) {
    Text t = password.substr(0, kLongestInput);
    const std::size_t n = t.size();
    Text out(n, u' ');
    if (n == 0) {
        return out;
    }
    // Position n - 1 does not exist in a one-character input; its one character stands in.
    const std::size_t secondToLast = n >= 2 ? n - 2 : 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t j = 0; j < n; ++j) {
            const int a = CharacterCode(t[j]);
            const int b = CharacterCode(j == 0 ? t[secondToLast] : out[j - 1]);
            out[j] = CharacterFromCode(static_cast<std::int16_t>(Printable(a * b)));
        }
        t = out;
    }
    return out;
}
