#pragma once
// What "Execute Command" does, without the window.
#include "support/CommandInputs.h"
#include "support/Text.h"

#include <optional>

// The one message to show, or nothing when no command is selected.
std::optional<Text> ExecuteCommand(const CommandInputs& inputs);
