#pragma once
// What "Execute Command" does, without the window: the window and fenwright-cli both run it.
#include "support/CommandInputs.h"
#include "support/Text.h"

#include <optional>
#include <string>

// How a command ended: the window's one message, and for a failure the reason behind it.
struct CommandOutcome {
    bool succeeded = false;
    Text message;
    std::string reason; // empty on success; otherwise never empty
};

// What a backup copy that was asked for and failed does to Protect. The window goes on after
// the copy's own error box; a script has no one to read that box, so it stops there.
enum class FailedBackup { GoOn, Stop };

// The outcome, or nothing when no command is selected.
std::optional<CommandOutcome> ExecuteCommand(const CommandInputs& inputs,
                                             FailedBackup onFailedBackup = FailedBackup::GoOn);
