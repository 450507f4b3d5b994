#pragma once
// Reversing the protected layout with the password it was made with.
#include "support/Text.h"

#include <string>

enum class UnprotectOutcome { Unprotected, NotProtected, WrongPassword, Failed };

struct UnprotectResult {
    UnprotectOutcome outcome = UnprotectOutcome::Failed;
    std::string reason; // why it failed, for Failed
};

// In one transaction: "PROT_" + the password's digest names the suffix file; "PROT_LIST_" +
// suffix becomes "(listfile)" again, the empty "war3map.wtg" goes and "PROT_WTG_" + suffix takes
// its name, and "PROTECTED" and the suffix file go. Any other outcome leaves the map as it was.
UnprotectResult UnprotectMap(const Text& archivePath, const Text& password);
