#pragma once
// The names and contents that a protection leaves in a map, computed here independently of
// src/protection so that the benchmarks and the crash trials can check a protected map and make
// StormLib write the same layout. Passwords are ASCII: a character's code is its ASCII value.
#include <random>
#include <string>

namespace bench {

inline const std::string kMarkerName = "PROTECTED";
inline const std::string kMarkerText = "Protected With Orlwen's Fenwright";

// Four passes of the chained product, reduced into 33 to 126.
inline std::string PasswordDigest(const std::string& password) {
    std::string t = password.substr(0, 20);
    const std::size_t n = t.size();
    std::string out(n, ' ');
    if (n < 2) {
        return out;
    }
    for (int pass = 0; pass < 4; ++pass) {
        for (std::size_t j = 0; j < n; ++j) {
            const int a = static_cast<unsigned char>(t[j]);
            const int b = static_cast<unsigned char>(j == 0 ? t[n - 2] : out[j - 1]);
            int x = a * b;
            while (x >= 127) {
                x -= 127;
            }
            while (x <= 32) {
                x += 7;
            }
            out[j] = static_cast<char>(x);
        }
        t = out;
    }
    return out;
}

// Ten characters with codes 65 to 125.
inline std::string ProtectionSuffix(std::mt19937_64& random) {
    std::uniform_int_distribution<int> code(65, 125);
    std::string suffix;
    for (int i = 0; i < 10; ++i) {
        suffix += static_cast<char>(code(random));
    }
    return suffix;
}

inline std::string ListName(const std::string& suffix) {
    return "PROT_LIST_" + suffix;
}
inline std::string TriggerName(const std::string& suffix) {
    return "PROT_WTG_" + suffix;
}
inline std::string SuffixFileName(const std::string& password) {
    return "PROT_" + PasswordDigest(password);
}

} // namespace bench
