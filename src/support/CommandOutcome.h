#pragma once
// How a command ended: the window's one message, and for a failure the reason behind it.
#include "support/Text.h"

#include <string>
#include <utility>

struct CommandOutcome {
    bool succeeded = false;
    Text message;
    std::string reason; // empty on success; otherwise never empty
};

// What a backup copy that was asked for and failed does to Protect. The window goes on after
// the copy's own error box; a script has no one to read that box, so it stops there.
enum class FailedBackup { GoOn, Stop };

inline CommandOutcome Succeeded(const char16_t* message) {
    return CommandOutcome{true, message, ""};
}

inline CommandOutcome FailedWith(Text message, std::string reason) {
    return CommandOutcome{false, std::move(message),
                          reason.empty() ? std::string("no reason was recorded") : reason};
}
