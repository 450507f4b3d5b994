/*
 * Serves registry opens, value reads and closes from the Wine prefix's text files. An open turns
 * the handle and subkey into a root plus names, has ReadKey collect the values from the files
 * PlacesOf lists, and stores them in a table shared by the whole process. Later value reads on
 * that handle use this stored copy, so they do not touch the files, while reads directly on a root
 * go to the files each time. The table's lock guards its map and its handle counter.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryFile.h"
#include "platform/wine/IgnoreCase.h"
#include "platform/wine/Utf16.h"
#include "platform/wine/WinePrefix.h"

#include <cstring>
#include <map>
#include <mutex>

using registry::KeyContents;
using registry::StoredValue;

namespace {

// An opened key: its root, its names below the root, and its values as read at the open.
struct OpenedKey {
    HKEY root = 0;
    // Kept in full from the root down, so a subkey can be opened by appending its names, without
    // consulting the parent's values.
    std::vector<std::string> names;
    std::vector<StoredValue> values;
};

// Like the system's own handle table, this one lives as long as the process.
struct HandleTable {
    std::mutex lock;
    std::map<HKEY, OpenedKey> keys;
    // Counts upward in steps of 4 and is not wound back at a close, so the first handles are 0x100
    // and 0x104. The roots are negative numbers, which keeps the two kinds of handle apart.
    HKEY next = 0x100;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

bool IsRoot(HKEY key) {
    // The roots are consecutive numbers once sign-extended, so a range test covers them.
    return key >= HKEY_CLASSES_ROOT && key <= HKEY_DYN_DATA;
}

// One registry file and the key's place in it.
struct HivePlace {
    const char* fileName;
    std::vector<std::string> names;
};

// Where a key of a root lives; roots that merge two files list the one that wins last.
std::vector<HivePlace> PlacesOf(HKEY root, const std::vector<std::string>& names) {
    auto below = [&](std::vector<std::string> base) {
        base.insert(base.end(), names.begin(), names.end());
        return base;
    };
    if (root == HKEY_CURRENT_USER) {
        return {{"user.reg", names}};
    }
    if (root == HKEY_LOCAL_MACHINE) {
        return {{"system.reg", names}};
    }
    if (root == HKEY_CLASSES_ROOT) {
        // The user's file comes second because ReadKey lets later places replace values of the
        // same name.
        return {{"system.reg", below({"Software", "Classes"})},
                {"user.reg", below({"Software", "Classes"})}};
    }
    if (root == HKEY_CURRENT_CONFIG) {
        return {
            {"system.reg", below({"System", "CurrentControlSet", "Hardware Profiles", "Current"})}};
    }
    if (root == HKEY_USERS && !names.empty() && wine::SameIgnoringCase(names.front(), ".Default")) {
        // The file's own root stands for ".Default", so that name is dropped: {".Default",
        // "Software"} becomes {"Software"}.
        return {{"userdef.reg", std::vector<std::string>(names.begin() + 1, names.end())}};
    }
    // Other names below HKEY_USERS have no file. ReadKey then finds nothing and reports the key as
    // missing, though the bare root still opens without values.
    return {};
}

// Gives the absolute path that link targets in this file start with. FindKey strips it to get
// names relative to the file, so it must match the file chosen in PlacesOf; the last return covers
// user.reg.
std::string_view LinkRootOf(const char* fileName) {
    if (std::strcmp(fileName, "system.reg") == 0) {
        return "\\Registry\\Machine";
    }
    if (std::strcmp(fileName, "userdef.reg") == 0) {
        return "\\Registry\\User\\.Default";
    }
    return "\\Registry\\User\\Current";
}

// Reads the key afresh from the prefix's files: 0 and its values, or the open's error code.
LONG ReadKey(HKEY root, const std::vector<std::string>& names, std::vector<StoredValue>& values) {
    values.clear();
    if (root == HKEY_DYN_DATA || root == HKEY_PERFORMANCE_DATA) {
        return ERROR_INVALID_HANDLE;
    }
    // A root always exists.
    bool exists = names.empty();
    const std::filesystem::path prefix = wine::PrefixFolder();
    for (const HivePlace& place : PlacesOf(root, names)) {
        std::string text;
        // Without a prefix folder the text stays empty, so a named key is reported as missing and
        // a root as having no values.
        if (!prefix.empty()) {
            if (LONG status = registry::ReadHiveFile(prefix / place.fileName, text)) {
                return status;
            }
        }
        KeyContents key = registry::FindKey(text, place.names, LinkRootOf(place.fileName));
        // For a merged root it is enough that one of the files has the key.
        exists = exists || key.exists;
        for (StoredValue& value : key.values) {
            bool replaced = false;
            for (StoredValue& existing : values) {
                // The outer loop runs in the order of PlacesOf, so a value from user.reg takes the
                // slot of the system.reg value with the same name, ignoring case.
                if (wine::SameIgnoringCase(existing.name, value.name)) {
                    existing = value;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                values.push_back(std::move(value));
            }
        }
    }
    return exists ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The data as the A calls give it: texts converted from UTF-16 to UTF-8, the rest as stored.
std::vector<BYTE> AnsiData(const StoredValue& value) {
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) {
        return value.data;
    }
    std::u16string units;
    // The units are little-endian byte pairs: 41 00 00 00 becomes "A" and its NUL, two bytes in
    // UTF-8. An odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        units += static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    }
    const std::string bytes = wine::Utf8FromUtf16(units);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

} // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD /*options*/, REGSAM /*access*/,
                   HKEY* result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenedKey opened;
    HandleTable& table = Handles();
    if (IsRoot(key)) {
        opened.root = key;
    } else {
        std::lock_guard guard(table.lock);
        auto found = table.keys.find(key);
        if (found == table.keys.end()) {
            return ERROR_INVALID_HANDLE;
        }
        // Copied under the lock, because another thread may close the parent once the guard is
        // gone.
        opened.root = found->second.root;
        opened.names = found->second.names;
    }
    for (std::string& name : registry::SplitKeyPath(subKey ? subKey : "")) {
        opened.names.push_back(std::move(name));
    }
    // Files are read without holding the lock, so a slow read does not hold up other threads. On
    // failure no handle is made and the caller's result stays untouched.
    if (LONG status = ReadKey(opened.root, opened.names, opened.values)) {
        return status;
    }
    std::lock_guard guard(table.lock);
    const HKEY handle = table.next;
    table.next += 4;
    table.keys.emplace(handle, std::move(opened));
    *result = handle;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<StoredValue> values;
    if (IsRoot(key)) {
        if (LONG status = ReadKey(key, {}, values)) {
            return status;
        }
    } else {
        HandleTable& table = Handles();
        std::lock_guard guard(table.lock);
        auto found = table.keys.find(key);
        if (found == table.keys.end()) {
            return ERROR_INVALID_HANDLE;
        }
        // The copy lets the lock go before the search and the conversion, and outlives a close on
        // another thread.
        values = found->second.values;
    }
    const std::string_view name = valueName ? valueName : "";
    for (const StoredValue& value : values) {
        if (!wine::SameIgnoringCase(value.name, name)) {
            continue;
        }
        const std::vector<BYTE> bytes = AnsiData(value);
        // The size is that of the converted text, not of the stored UTF-16, so what a size query
        // reports is what the later read needs.
        const auto needed = static_cast<DWORD>(bytes.size());
        if (type != nullptr) {
            *type = value.type;
        }
        // The type has been written by now, so a caller may ask for it alone; it is also set when
        // the buffer proves too small.
        if (dataSize == nullptr) {
            return ERROR_SUCCESS;
        }
        if (data != nullptr && *dataSize < needed) {
            *dataSize = needed;
            return ERROR_MORE_DATA;
        }
        if (data != nullptr && needed > 0) {
            std::memcpy(data, bytes.data(), needed);
        }
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG RegCloseKey(HKEY key) {
    if (IsRoot(key)) {
        return ERROR_SUCCESS;
    }
    HandleTable& table = Handles();
    std::lock_guard guard(table.lock);
    // erase gives the number of entries removed, so closing the same handle twice gives
    // ERROR_INVALID_HANDLE the second time.
    return table.keys.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
