#include "mpq/api/SFmpqapi.h"
#include "protection/FileOperations.h"
#include "protection/Protection.h"

#include <string>

namespace {

constexpr std::size_t kShortestPassword = 6;
// PasswordDigest reads no more than 20 characters, so a longer password would be cut.
constexpr std::size_t kLongestPassword = 20;

} // namespace

std::optional<Text> PasswordLengthRefusal(const Text& password) {
    if (password.size() < kShortestPassword) {
        return u"Your password must be at least six (6) charecters.";
    }
    if (password.size() > kLongestPassword) {
        return u"Your password must be less then twenty (20) charecters.";
    }
    return std::nullopt;
}

CommandOutcome ProtectCommand(const CommandInputs& inputs, FailedBackup onFailedBackup) {
    if (const std::optional<Text> refusal = PasswordLengthRefusal(inputs.Pass)) {
        return CommandOutcome{false, *refusal,
                              "the password given has " + std::to_string(inputs.Pass.size()) +
                                  " characters"};
    }
    if (inputs.ProtectBackup == 1 && BackupCopy(inputs.MPQFile) != 0 &&
        onFailedBackup == FailedBackup::Stop) {
        return FailedWith(u"Error Protecting Your File",
                          "the backup copy could not be made; the map was not changed");
    }
    return ProtectMap(inputs.MPQFile, inputs.Pass) != 0
               ? Succeeded(u"File Protected Sucessfully")
               : FailedWith(u"Error Protecting Your File", sfmpq::MpqGetLastFailure());
}
