/*
 * Parses Wine's registry text files and looks up one key in them. ReadHiveFile loads a file and
 * checks its first line; FindKey then has Scan walk the whole text line by line, picking up the
 * values of the wanted key and any symbolic link on the way to it. When a link turns up, FindKey
 * rewrites the key's names and scans again. The line parsers share one LineReader, since a
 * hexadecimal value may run over several lines and must take them from the same stream. A
 * malformed line is skipped rather than failing the lookup.
 */
#include "platform/registry/RegistryFile.h"

#include "platform/registry/Registry.h"
#include "platform/wine/BoundedFile.h"
#include "platform/wine/IgnoreCase.h"
#include "platform/wine/Utf16.h"

#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace registry {

namespace {

constexpr std::string_view kFirstLine = "WINE REGISTRY Version 2";
// Bounds the rescans in FindKey, so links that point at each other end in a missing key instead of
// an endless loop.
constexpr int kMaxLinksFollowed = 8;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = wine::LowerAscii(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

class LineReader {
  public:
    // Holds a view, not a copy: the text must outlive the reader and the lines it hands out.
    explicit LineReader(std::string_view text) : text_(text) {}
    bool Next(std::string_view& line) {
        if (position_ >= text_.size()) {
            return false;
        }
        std::size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line = text_.substr(position_, end - position_);
        // Dropping the CR lets files with CRLF line ends parse like those with LF, including the
        // comparison of the first line.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Steps past the newline. After a last line without one this lies beyond the end, which
        // the test at the top takes as finished; a final newline yields no extra empty line.
        position_ = end + 1;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// Reads Wine's escaped text from line[position] up to the unescaped closing character, which it
// passes. Raw bytes are UTF-8; "\x" gives a UTF-16 unit, "\0".."\7" octal, "\n" and the like
// control characters, any other escaped character itself.
std::optional<std::u16string> ParseEscaped(std::string_view line, std::size_t& position,
                                           char closing) {
    std::u16string out;
    std::string raw;
    // Plain bytes are gathered and converted together, because a UTF-8 character may span several
    // of them. Flushing before each escape and at the closing character keeps the output in order.
    auto flushRaw = [&] {
        out += wine::Utf16FromUtf8(raw);
        raw.clear();
    };
    while (position < line.size()) {
        const char c = line[position++];
        if (c == closing) {
            flushRaw();
            return out;
        }
        if (c != '\\') {
            raw += c;
            continue;
        }
        // A lone backslash at the end of the line escapes nothing, so the text counts as unclosed
        // and the result is empty.
        if (position >= line.size()) {
            break;
        }
        flushRaw();
        const char e = line[position++];
        switch (e) {
        case 'a':
            out += u'\a';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'e':
            out += char16_t{27};
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'v':
            out += u'\v';
            break;
        case 'x': {
            unsigned value = 0;
            int digits = 0;
            // Takes at most four digits, as many as one UTF-16 unit holds: "\x00e9" gives U+00E9.
            // Without a digit the escape stands for the letter x.
            while (digits < 4 && position < line.size() && HexDigit(line[position]) >= 0) {
                value = value * 16 + static_cast<unsigned>(HexDigit(line[position++]));
                ++digits;
            }
            out += digits ? static_cast<char16_t>(value) : u'x';
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                // The first digit is already in value, so up to two more follow: "\101" gives 65,
                // the letter A.
                for (int digits = 1; digits < 3 && position < line.size() &&
                                     line[position] >= '0' && line[position] <= '7';
                     ++digits) {
                    value = value * 8 + static_cast<unsigned>(line[position++] - '0');
                }
                out += static_cast<char16_t>(value);
            } else {
                // Goes to raw instead of out, since this byte may be the first of a multi-byte
                // UTF-8 character whose other bytes come next.
                raw += e;
            }
        }
    }
    return std::nullopt;
}

std::vector<BYTE> Utf16LeBytes(const std::u16string& units) {
    std::vector<BYTE> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}

// Moves text past the prefix only on a match, so callers can try several prefixes in turn on the
// same view.
bool ConsumePrefix(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// A hexadecimal number of at most 8 digits, up to the first other character.
std::optional<DWORD> ParseHexNumber(std::string_view& text) {
    DWORD value = 0;
    int digits = 0;
    while (!text.empty() && HexDigit(text.front()) >= 0) {
        // A ninth digit would not fit in 32 bits, so the number is rejected rather than wrapped.
        // On success text is left at the first other character: "1f)" gives 31 and leaves ")".
        if (++digits > 8) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<DWORD>(HexDigit(text.front()));
        text.remove_prefix(1);
    }
    return digits ? std::optional<DWORD>(value) : std::nullopt;
}

// "01,02,\" continued on the following lines; false on anything else.
bool ParseHexBytes(std::string_view text, LineReader& lines, std::vector<BYTE>& bytes) {
    for (;;) {
        std::size_t i = 0;
        bool continues = false;
        while (i < text.size()) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == ',') {
                // A backslash asks for another line only as the last character; anywhere else it
                // makes the value invalid.
                ++i;
            } else if (c == '\\' && i + 1 == text.size()) {
                continues = true;
                ++i;
            } else if (HexDigit(c) >= 0) {
                int value = HexDigit(c);
                ++i;
                // One digit is enough for a byte, so "5,0a" gives 05 and 0A.
                if (i < text.size() && HexDigit(text[i]) >= 0) {
                    value = value * 16 + HexDigit(text[i]);
                    ++i;
                }
                bytes.push_back(static_cast<BYTE>(value));
            } else {
                return false;
            }
        }
        // Next puts the following line into text and the loop starts over on it. If the file ends
        // after a continuation mark, the bytes read so far are accepted.
        if (!continues || !lines.Next(text)) {
            return true;
        }
    }
}

// Expects a line that starts with a quote or "@", which Scan checks first. The name is read up to
// "=", and then the form of the data decides: quoted text, "str(type):", "dword:", "hex:" or
// "hex(type):". Anything else gives no value. Lines taken by a continued hex value stay consumed
// even if it turns out malformed.
std::optional<StoredValue> ParseValueLine(std::string_view line, LineReader& lines) {
    StoredValue value;
    // Skips the opening quote, or the "@", which leaves the name empty as the default value's
    // name.
    std::size_t position = 1;
    if (line.front() == '"') {
        auto name = ParseEscaped(line, position, '"');
        if (!name) {
            return std::nullopt;
        }
        value.name = wine::Utf8FromUtf16(*name);
    }
    std::string_view rest = line.substr(position);
    if (!ConsumePrefix(rest, "=")) {
        return std::nullopt;
    }
    std::optional<DWORD> textType;
    // Only looks at the quote without removing it, so both text forms reach the parsing below with
    // the quote at index 0, and start can be 1.
    if (rest.substr(0, 1) == "\"") {
        textType = REG_SZ;
    } else if (ConsumePrefix(rest, "str(")) {
        textType = ParseHexNumber(rest);
        if (!textType || !ConsumePrefix(rest, "):") || rest.substr(0, 1) != "\"") {
            return std::nullopt;
        }
    }
    if (textType) {
        std::size_t start = 1;
        auto text = ParseEscaped(rest, start, '"');
        if (!text) {
            return std::nullopt;
        }
        *text += u'\0';
        value.type = *textType;
        value.data = Utf16LeBytes(*text);
        return value;
    }
    if (ConsumePrefix(rest, "dword:")) {
        auto number = ParseHexNumber(rest);
        if (!number) {
            return std::nullopt;
        }
        value.type = REG_DWORD;
        for (int shift = 0; shift < 32; shift += 8) {
            // Stored lowest byte first: "dword:00000102" becomes 02 01 00 00.
            value.data.push_back(static_cast<BYTE>((*number >> shift) & 0xFF));
        }
        return value;
    }
    if (ConsumePrefix(rest, "hex:")) {
        value.type = REG_BINARY;
    } else if (ConsumePrefix(rest, "hex(")) {
        auto type = ParseHexNumber(rest);
        if (!type || !ConsumePrefix(rest, "):")) {
            return std::nullopt;
        }
        // The type number is taken as written and the bytes are kept unchanged, so text types in
        // this form get no NUL added.
        value.type = *type;
    } else {
        return std::nullopt;
    }
    if (!ParseHexBytes(rest, lines, value.data)) {
        return std::nullopt;
    }
    return value;
}

// The names of a section header "[A\\B] 1234", or nothing when it is not one.
std::optional<std::vector<std::string>> ParseHeader(std::string_view line) {
    std::size_t position = 1;
    auto name = ParseEscaped(line, position, ']');
    if (!name) {
        return std::nullopt;
    }
    // Unescaping comes first: the doubled backslashes of the file turn into single ones, which
    // SplitKeyPath then cuts at. The time after the bracket is ignored.
    return SplitKeyPath(wine::Utf8FromUtf16(*name));
}

// Compares whole names, so "Soft" is no prefix of "Software". An empty prefix matches any key.
bool StartsWithNames(const std::vector<std::string>& names,
                     const std::vector<std::string>& prefix) {
    if (prefix.size() > names.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (!wine::SameIgnoringCase(names[i], prefix[i])) {
            return false;
        }
    }
    return true;
}

// A later value replaces an earlier one of the same name, so repeated sections of one key merge
// with the last entry winning.
void StoreValue(std::vector<StoredValue>& values, StoredValue value) {
    for (StoredValue& existing : values) {
        if (wine::SameIgnoringCase(existing.name, value.name)) {
            existing = std::move(value);
            return;
        }
    }
    values.push_back(std::move(value));
}

struct ScanResult {
    KeyContents key;
    // The outermost link among the key and the keys above it: how many names it has, and where
    // it points.
    std::size_t linkLength = 0;
    std::optional<std::string> linkTarget;
};

ScanResult Scan(std::string_view hiveText, const std::vector<std::string>& keyNames) {
    ScanResult result;
    LineReader lines(hiveText);
    std::string_view line;
    // Key is the wanted key's own section, AboveKey one of its ancestors, where only links matter,
    // and Other is skipped.
    enum class Section { Other, Key, AboveKey } section = Section::Other;
    std::size_t sectionLength = 0;
    bool sectionIsLink = false;
    while (lines.Next(line)) {
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            section = Section::Other;
            sectionIsLink = false;
            auto names = ParseHeader(line);
            if (!names) {
                continue;
            }
            // The header is the wanted key or lies below it. Either proves that the key exists,
            // but only equal length makes this the section whose values are collected.
            if (StartsWithNames(*names, keyNames)) {
                result.key.exists = true;
                if (names->size() == keyNames.size()) {
                    section = Section::Key;
                }
            }
            // The header is the wanted key or an ancestor. For the key itself section is already
            // Key and must stay so; the length is noted in both cases for a link found here.
            if (StartsWithNames(keyNames, *names)) {
                if (section == Section::Other) {
                    section = Section::AboveKey;
                }
                sectionLength = names->size();
            }
            continue;
        }
        if (section == Section::Other) {
            continue;
        }
        if (line == "#link") {
            // Takes effect for the value lines that follow in this section, until the next header
            // clears it.
            sectionIsLink = true;
            continue;
        }
        if (line.front() != '"' && line.front() != '@') {
            continue;
        }
        auto value = ParseValueLine(line, lines);
        if (!value) {
            continue;
        }
        // The shortest link path wins, wherever it stands in the file: a link at {"A"} redirects
        // everything below it, so one at {"A", "B"} no longer applies.
        if (sectionIsLink && wine::SameIgnoringCase(value->name, "SymbolicLinkValue") &&
            (!result.linkTarget || sectionLength < result.linkLength)) {
            std::u16string units;
            for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
                units += static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8));
            }
            // The data may carry a terminating NUL or not, depending on the form it was written
            // in; left in, it would become part of the last name.
            while (!units.empty() && units.back() == u'\0') {
                units.pop_back();
            }
            result.linkTarget = wine::Utf8FromUtf16(units);
            result.linkLength = sectionLength;
        }
        if (section == Section::Key) {
            StoreValue(result.key.values, std::move(*value));
        }
    }
    return result;
}

} // namespace

std::vector<std::string> SplitKeyPath(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Runs with start equal to the size too, where find gives no match and the empty rest is
    // dropped. "\Registry\Machine" gives {"Registry", "Machine"}, and an empty path gives no
    // names.
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            names.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

LONG ReadHiveFile(const fs::path& path, std::string& text) {
    text.clear();
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        // A missing file counts as an empty one, so that lookups report a missing key and not a
        // damaged registry.
        return ERROR_SUCCESS;
    }
    std::optional<std::string> contents = wine::ReadBoundedFile(path, kMaxHiveBytes);
    if (!contents) {
        return ERROR_BADDB;
    }
    LineReader lines(*contents);
    std::string_view first;
    if (!lines.Next(first) || first != kFirstLine) {
        return ERROR_BADDB;
    }
    // The line reader and first point into contents, so the text is moved out only after the
    // comparison.
    text = std::move(*contents);
    return ERROR_SUCCESS;
}

KeyContents FindKey(std::string_view hiveText, const std::vector<std::string>& keyNames,
                    std::string_view linkRoot) {
    std::vector<std::string> names = keyNames;
    const std::vector<std::string> rootNames = SplitKeyPath(linkRoot);
    for (int followed = 0;; ++followed) {
        // Starts again from the top of the text, as the target's section may stand before or after
        // the link's.
        ScanResult scan = Scan(hiveText, names);
        if (!scan.linkTarget) {
            return scan.key;
        }
        std::vector<std::string> target = SplitKeyPath(*scan.linkTarget);
        // Gives a missing key after eight links, or when the target lies outside this file's root,
        // since this text could not hold it.
        if (followed == kMaxLinksFollowed || !StartsWithNames(target, rootNames)) {
            return {};
        }
        target.erase(target.begin(),
                     target.begin() + static_cast<std::ptrdiff_t>(rootNames.size()));
        // Appends the names below the link to its target. For {"Software", "A", "B"} with a link
        // at "A" to "\Registry\Machine\Software\C", linkLength is 2 and the new names are
        // {"Software", "C", "B"}.
        target.insert(target.end(), names.begin() + static_cast<std::ptrdiff_t>(scan.linkLength),
                      names.end());
        names = std::move(target);
    }
}

} // namespace registry
