#include "protection/FileOperations.h"
#include "protection/Protection.h"

namespace {

constexpr std::size_t kShortestPassword = 6;
constexpr std::size_t kLongestPassword = 20;

} // namespace

Text ProtectCommand(const CommandInputs& inputs) {
    if (inputs.Pass.size() < kShortestPassword) {
        return u"Your password must be at least six (6) charecters.";
    }
    if (inputs.Pass.size() > kLongestPassword) {
        return u"Your password must be less then twenty (20) charecters.";
    }
    if (inputs.ProtectBackup == 1) {
        BackupCopy(inputs.MPQFile);
    }
    return ProtectMap(inputs.MPQFile, inputs.Pass) != 0 ? Text(u"File Protected Sucessfully")
                                                        : Text(u"Error Protecting Your File");
}
