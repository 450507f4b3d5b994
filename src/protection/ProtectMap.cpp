#include "archive/MPQModule.h"
#include "mpq/api/TransactionBinding.h"
#include "protection/Protection.h"

#include <chrono>
#include <random>

namespace {

// Never written: the new, empty trigger file is made from it with length 0.
const std::uint8_t EmptyBuffer[6] = {};

constexpr int kSuffixLength = 10;

// The clock at every call; the fuzz build fixes it, so that one input always takes one path.
std::mt19937::result_type SuffixSeed() {
#ifdef FENWRIGHT_FIXED_SUFFIX_SEED
    return FENWRIGHT_FIXED_SUFFIX_SEED;
#else
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::mt19937::result_type>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
#endif
}

// Ten characters of codes 65 to 125, drawn from a generator seeded anew at every call.
Text ProtectionSuffix() {
    std::mt19937 generator(SuffixSeed());
    Text suffix;
    for (int i = 0; i < kSuffixLength; ++i) {
        // A fraction of 32 bits is exact in a double, so 61 r + 65 stays below 126.
        const double r = static_cast<double>(generator()) / 4294967296.0;
        suffix += static_cast<char16_t>(static_cast<int>(61 * r + 65));
    }
    return suffix;
}

} // namespace

std::int16_t ProtectMap(const Text& archivePath, const Text& password) {
    const Text suffix = ProtectionSuffix();
    // The six steps are one transaction (the command's, when it runs inside one): a map that
    // does not take the whole layout stays as it was, and one that does is written once.
    sfmpq::TransactionScope transaction(ToAnsi(archivePath));
    if (!transaction.Began()) {
        return 0;
    }
    // Every step runs, whatever the ones before it gave.
    std::int16_t steps[6];
    steps[0] = RenameInArchive(archivePath, u"(listfile)", u"PROT_LIST_" + suffix, true);
    steps[1] = AddTextFile(archivePath, u"PROTECTED", u"", true, false, -1);
    steps[2] = RenameInArchive(archivePath, u"war3map.wtg", u"PROT_WTG_" + suffix, true);
    steps[3] = AddBufferFile(archivePath, u"war3map.wtg", EmptyBuffer, 0, true, false, -1);
    const Text digest = PasswordDigest(password, 4);
    steps[4] = AddTextFile(archivePath, u"PROT_" + digest, suffix, true, false, -1);
    steps[5] = DeleteFromArchive(archivePath, u"(listfile)", true);
    // Each step's flag is tested for nonzero: the library's nonzero results need not share a bit.
    bool all = true;
    for (const std::int16_t flag : steps) {
        all = all && flag != 0;
    }
    return transaction.End(all) ? 1 : 0;
}
