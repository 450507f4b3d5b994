#pragma once
// Protecting a map: the protected layout, the password digest that names the suffix file, and
// the Protect command.
#include "support/CommandInputs.h"
#include "support/Text.h"

#include <cstdint>
#include <optional>

// A printable text (codes 33 to 126) as long as the password's first 20 characters.
Text PasswordDigest(const Text& password, std::int16_t passes);

// The six steps of the protected layout; nonzero only when all six succeeded. They run on a
// copy of the map that replaces it only then: otherwise the map is left as it was.
std::int16_t ProtectMap(const Text& archivePath, const Text& password);

// The message that refuses a password too short or too long, or nothing when its length is
// accepted.
std::optional<Text> PasswordLengthRefusal(const Text& password);

// The Protect command: checks the password's length, makes the backup copy when asked, protects.
Text ProtectCommand(const CommandInputs& inputs);
