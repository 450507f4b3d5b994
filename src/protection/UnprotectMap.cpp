#include "protection/Unprotect.h"

#include "mpq/api/Transaction.h"
#include "protection/Protection.h"

#include <optional>

namespace {

// The suffix file holds ten characters; anything far longer or with a line break is no suffix.
constexpr std::size_t kLongestSuffix = 64;

UnprotectResult Outcome(UnprotectOutcome outcome, std::string reason = {}) {
    return UnprotectResult{outcome, std::move(reason)};
}

// The map as the transaction found it: read through the transaction, which holds the map's lock,
// so that nothing changes it between this look and the changes.
UnprotectResult CheckLayout(const mpq::Archive& archive, const Text& password, Text& suffix) {
    if (!archive.Contains("PROTECTED")) {
        return Outcome(UnprotectOutcome::NotProtected);
    }
    const std::string suffixFile = "PROT_" + ToAnsi(PasswordDigest(password, 4));
    if (!archive.Contains(suffixFile)) {
        return Outcome(UnprotectOutcome::WrongPassword);
    }
    auto text = archive.Read(suffixFile);
    if (!text) {
        return Outcome(UnprotectOutcome::Failed,
                       suffixFile + " cannot be read: " + text.error().message);
    }
    const std::string bytes(text->begin(), text->end());
    if (bytes.empty() || bytes.size() > kLongestSuffix ||
        bytes.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        ToAnsi(FromAnsi(bytes)) != bytes) {
        return Outcome(UnprotectOutcome::Failed, suffixFile + " holds no protection suffix");
    }
    for (const std::string& needed : {"PROT_LIST_" + bytes, "PROT_WTG_" + bytes}) {
        if (!archive.Contains(needed)) {
            return Outcome(UnprotectOutcome::Failed,
                           "there is no file named " + needed + " in the archive");
        }
    }
    if (archive.Contains("(listfile)")) {
        return Outcome(UnprotectOutcome::Failed, "the map holds a (listfile) already");
    }
    // Only the empty trigger file that protection left may go: anything else is someone's work.
    const auto wtg = archive.Find("war3map.wtg");
    if (wtg) {
        if (wtg->size != 0) {
            return Outcome(UnprotectOutcome::Failed,
                           "war3map.wtg is not the empty file that protection leaves");
        }
    }
    suffix = FromAnsi(bytes);
    return Outcome(wtg ? UnprotectOutcome::Unprotected : UnprotectOutcome::Failed,
                   wtg ? "" : "there is no file named war3map.wtg in the archive");
}

} // namespace

UnprotectResult UnprotectMap(const Text& archivePath, const Text& password) {
    // The list keeps its bytes: no fresh one is written.
    auto begun = mpq::Transaction::Begin(ToAnsi(archivePath));
    if (!begun) {
        return Outcome(UnprotectOutcome::Failed, begun.error().message);
    }
    mpq::Transaction& transaction = *begun;
    Text suffix;
    auto view = transaction.View();
    if (!view) {
        return Outcome(UnprotectOutcome::Failed, view.error().message);
    }
    UnprotectResult checked = CheckLayout(*view, password, suffix);
    if (checked.outcome != UnprotectOutcome::Unprotected) {
        return checked; // given up with the transaction
    }
    const std::string kept = ToAnsi(suffix);
    static_cast<void>(transaction.Rename("PROT_LIST_" + kept, "(listfile)"));
    static_cast<void>(transaction.Delete("war3map.wtg"));
    static_cast<void>(transaction.Rename("PROT_WTG_" + kept, "war3map.wtg"));
    static_cast<void>(transaction.Delete("PROTECTED"));
    static_cast<void>(transaction.Delete("PROT_" + ToAnsi(PasswordDigest(password, 4))));
    // The first failure, if any, is the commit's.
    if (auto committed = transaction.Commit(); !committed) {
        return Outcome(UnprotectOutcome::Failed, committed.error().message);
    }
    return Outcome(UnprotectOutcome::Unprotected);
}
