/*
 * Runs the protect command and returns the message for the user. The password's length is checked
 * first, so a refusal comes before any backup or change to the map.
 */
#include "protection/FileOperations.h"
#include "protection/Protection.h"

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

Text ProtectCommand(const CommandInputs& inputs) {
    if (const std::optional<Text> refusal = PasswordLengthRefusal(inputs.Pass)) {
        return *refusal;
    }
    // Copied before ProtectMap runs, so the backup holds the map as it was.
    if (inputs.ProtectBackup == 1) {
        BackupCopy(inputs.MPQFile);
    }
    return ProtectMap(inputs.MPQFile, inputs.Pass) != 0 ? Text(u"File Protected Sucessfully")
                                                        : Text(u"Error Protecting Your File");
}
