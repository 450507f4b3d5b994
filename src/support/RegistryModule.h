#pragma once
// Reading one value from the registry or from an INI file.
#include "support/Text.h"

#include <cstdint>
#include <optional>
#include <variant>

// A setting's default and out value: a text, a 32-bit integer or a boolean flag.
using SettingValue = std::variant<Text, std::int32_t, bool>;

// 0 (no source), 1 (INI file) or a registry root value (0x80000000 to 0x80000006).
std::int32_t SettingSource(const Text& rootName);

// Puts the default into outValue, replaces it with the value read on success, and gives the
// status code: 0 on success, 99 when the root name names no source, else the failing call's code.
std::int32_t ReadSetting(const Text& rootName, const Text& keyPath, const Text& valueName,
                         const Text& typeLetter, const std::optional<SettingValue>& defaultValue,
                         SettingValue& outValue);
