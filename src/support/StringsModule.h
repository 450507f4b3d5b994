#pragma once
// Splitting a text at a delimiter and stripping blanks.
#include "support/Text.h"

#include <cstdint>

// Number of delimiter-separated fields, at least 1; overlapping occurrences each count.
std::int16_t FieldCount(const Text& text, const Text& delimiter);
// Field n (1-based), or the empty text when n is out of range.
Text NthField(std::int16_t n, const Text& text, const Text& delimiter);
// The text without leading and trailing U+0020 characters; no other blank is removed.
Text TrimText(const Text& text);
