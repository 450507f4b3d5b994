#include "ui/ExecuteCommand.h"

std::optional<Text> ExecuteCommand(const CommandInputs&) { return std::nullopt; }
