#pragma once
// What "Execute Command" does, without the window: the window and fenwright-cli both run it.
#include "support/CommandInputs.h"
#include "support/CommandOutcome.h"
#include "support/Text.h"

#include <optional>

// The outcome, or nothing when no command is selected. The map's tests and the change are one
// transaction under one lock: the map is read once, and nothing lands between test and change.
std::optional<CommandOutcome> ExecuteCommand(const CommandInputs& inputs,
                                             FailedBackup onFailedBackup = FailedBackup::GoOn);
