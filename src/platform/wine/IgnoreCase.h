#pragma once
// Windows matches the names of files, registry keys and profile entries without regard to letter
// case. Only the ASCII letters fold here: a name that differs beyond them is another name.
#include <string_view>

namespace wine {

char LowerAscii(char c);
bool SameIgnoringCase(std::string_view a, std::string_view b);

} // namespace wine
