/*
 * Builds the library's about page as HTML and tells where its file belongs in the user's cache
 * folder. The two functions are independent: neither creates a folder or writes a file.
 */
#include "platform/shell/AboutPage.h"

#include <cstdlib>

namespace {

std::string EscapedHtml(std::string_view text) {
    std::string out;
    // Each input character is looked at once, so an ampersand added by a replacement is not
    // escaped again. The bytes of multi-byte UTF-8 characters match no case and pass unchanged.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string AboutPageHtml(std::string_view versionText) {
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<title>About SFmpq</title>\n</head>\n<body>\n";
    page += "<h1>SFmpq</h1>\n";
    page += "<p>The MPQ library of Fenwright: it opens, changes and writes MPQ archives.</p>\n";
    page += "<p>Version: " + EscapedHtml(versionText) + "</p>\n";
    page += "<p>Its codecs are its own; what it writes is checked against StormLib by Ladislav "
            "Zezula (http://www.zezula.net/en/mpq/stormlib.html).</p>\n";
    page += "</body>\n</html>\n";
    return page;
}

// Prefers XDG_CACHE_HOME and falls back to ".cache" in the home folder when it is unset, empty or
// relative. Without a usable HOME either, the path is empty, which callers must check for.
std::filesystem::path AboutPagePath() {
    std::filesystem::path cache;
    // The XDG rules ignore a relative folder.
    if (const char* configured = std::getenv("XDG_CACHE_HOME"); configured && *configured == '/') {
        cache = configured;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        cache = std::filesystem::path(home) / ".cache";
    } else {
        return {};
    }
    return cache / "fenwright" / "sfmpq-about.html";
}
