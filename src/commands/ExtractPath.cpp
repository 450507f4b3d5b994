/*
 * Splits an archived name into path parts below a folder, or refuses it with a reason, and makes
 * names printable on one line. ExtractPathOf checks the name as a whole, then part by part, and
 * leaves at the first problem, so a result never carries both parts and a refusal.
 */
#include "commands/ExtractPath.h"

#include <algorithm>

namespace {

bool IsControl(char byte) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character without the cast.
    const auto code = static_cast<unsigned char>(byte);
    return code < 0x20 || code == 0x7f;
}

ExtractPath Refused(std::string reason) {
    ExtractPath path;
    path.refusal = std::move(reason);
    return path;
}

ExtractPath Outside(const std::string& what) {
    return Refused(what + " would land outside the folder");
}

} // namespace

std::string ExtractPath::Joined() const {
    std::string joined;
    for (const std::string& part : parts) {
        joined += (joined.empty() ? "" : "/") + part;
    }
    return joined;
}

ExtractPath ExtractPathOf(std::string_view name) {
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) {
        return Outside("an absolute name");
    }
    // No separator is needed after the colon: "C:a.txt" is refused too.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return Outside("a name with a drive letter");
    }
    for (char byte : name) {
        if (IsControl(byte)) {
            return Refused("a name with a control character");
        }
    }
    ExtractPath path;
    std::string part;
    // Goes one step past the end, so that the end closes the last part as a separator does.
    // "Units\a.txt" gives "Units" and "a.txt"; "Units\" and the empty name end in an empty part
    // and are refused.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '\\' && name[i] != '/') {
            part += name[i];
            continue;
        }
        if (part.empty()) {
            return Outside("a name with an empty part");
        }
        if (part == "..") {
            return Outside("a name with a \"..\" part");
        }
        if (part == ".") {
            return Outside("a name with a \".\" part");
        }
        path.parts.push_back(part);
        part.clear();
    }
    return path;
}

std::string EscapedName(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    if (!NeedsEscaping(name)) {
        return std::string(name); // the usual name, shown as it is
    }
    std::string shown;
    for (char byte : name) {
        if (IsControl(byte)) {
            const auto code = static_cast<unsigned char>(byte);
            // High digit first: a line feed, 0x0A, becomes "\x0A".
            shown += {'\\', 'x', kHex[code >> 4], kHex[code & 15]};
        } else {
            shown += byte;
        }
    }
    return shown;
}

bool NeedsEscaping(std::string_view name) {
    // A plain loop the compiler can inline: list asks this of every name of a map.
    for (char byte : name) {
        if (IsControl(byte)) {
            return true;
        }
    }
    return false;
}
