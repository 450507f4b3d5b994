/*
 * Reads one setting from the registry or from an INI file, as the root name decides. ReadSetting
 * stores the default first and asks SettingSource where to look. It then hands over to ReadIni, or
 * opens the registry key and reads by type letter: S for a text, B for a flag, D for an integer. A
 * registry read that fails leaves outValue as it was set before the read. Standard exceptions,
 * such as those of a failed allocation, end inside the two public functions.
 */
#include "support/RegistryModule.h"

#include "platform/listing/FileListing.h"
#include "platform/profile/Profile.h"
#include "platform/registry/Registry.h"
#include "support/StringsModule.h"

#include <exception>
#include <string>

namespace {

// Root values have the top bit set, so as std::int32_t they are negative and can't collide with
// the sources 0 and 1.
constexpr std::int32_t kNoSource = 0;
constexpr std::int32_t kIniFile = 1;
// A status, not a source: ReadSetting starts with it and keeps it until a registry call gives
// another.
constexpr std::int32_t kNoReadYet = 99;
constexpr DWORD kIniBufferSize = 255;

struct RootName {
    const char16_t* name;
    std::int32_t value;
};

// In the order in which they are tested.
constexpr RootName kRootNames[] = {
    {u"HKCU", static_cast<std::int32_t>(0x80000001u)},
    {u"HKLM", static_cast<std::int32_t>(0x80000002u)},
    {u"HKU", static_cast<std::int32_t>(0x80000003u)},
    {u"HKDD", static_cast<std::int32_t>(0x80000006u)},
    {u"HKCC", static_cast<std::int32_t>(0x80000005u)},
    {u"HKCR", static_cast<std::int32_t>(0x80000000u)},
};

// Changes only a to z, so the result does not depend on the locale.
Text UpperCase(Text text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return text;
}

Text TextForm(const SettingValue& value) {
    if (const Text* text = std::get_if<Text>(&value)) {
        return *text;
    }
    if (const bool* flag = std::get_if<bool>(&value)) {
        return *flag ? u"True" : u"False";
    }
    // The number gives only ASCII digits and perhaps a minus sign, so each byte widens to one
    // UTF-16 unit.
    const std::string digits = std::to_string(std::get<std::int32_t>(value));
    return Text(digits.begin(), digits.end());
}

// Closes the opened key on every way out, once.
class OpenedKey {
  public:
    explicit OpenedKey(HKEY key) : key_(key) {}
    ~OpenedKey() { Close(); }
    // A copy would close the same handle a second time.
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    HKEY get() const { return key_; }
    // Called directly where the closing status matters; open_ then keeps the destructor from
    // closing again.
    LONG Close() {
        const LONG result = open_ ? RegCloseKey(key_) : ERROR_SUCCESS;
        open_ = false;
        return result;
    }

  private:
    HKEY key_;
    bool open_ = true;
};

// For an INI file the key path serves as the section and the value name as the key.
std::int32_t ReadIni(const Text& rootName, const std::string& section, const std::string& key,
                     const Text& letter, const std::optional<SettingValue>& defaultValue,
                     SettingValue& outValue) {
    const std::string file = ToAnsi(rootName);
    if (letter == u"S") {
        if (!defaultValue) {
            return kNoReadYet; // a missing default has no text form
        }
        const std::string defaultText = ToAnsi(TextForm(*defaultValue));
        std::string buffer(kIniBufferSize, '\0');
        // The count leaves out the terminating NUL, so a text too long for the 255 bytes comes
        // back as its first 254.
        const DWORD copied =
            GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultText.c_str(),
                                     buffer.data(), kIniBufferSize, file.c_str());
        outValue =
            FromAnsi(std::string_view(buffer.data(), std::min<DWORD>(copied, kIniBufferSize)));
    } else {
        // Every letter but S comes here, and outValue then holds an std::int32_t, for B as well. A
        // missing key gives 0, whatever the default is.
        outValue = static_cast<std::int32_t>(
            GetPrivateProfileIntA(section.c_str(), key.c_str(), 0, file.c_str()));
    }
    return 0;
}

} // namespace

std::int32_t SettingSource(const Text& rootName) {
    std::int32_t source = kNoSource;
    try {
        // Trimmed and upper-cased only for the comparison, so " hkcu " is found; the file check
        // below takes the name as given.
        const Text name = UpperCase(TrimText(rootName));
        for (const RootName& root : kRootNames) {
            if (name == root.name) {
                return root.value;
            }
        }
        if (ListsOrdinaryFile(ToAnsi(rootName).c_str())) {
            source = kIniFile;
        }
    } catch (const std::exception&) {
        // Any failure means that there is no source.
    }
    return source;
}

std::int32_t ReadSetting(const Text& rootName, const Text& keyPath, const Text& valueName,
                         const Text& typeLetter, const std::optional<SettingValue>& defaultValue,
                         SettingValue& outValue) {
    std::int32_t result = kNoReadYet;
    try {
        // Without a default, outValue keeps what the caller had in it until a read succeeds.
        if (defaultValue) {
            outValue = *defaultValue;
        }
        const std::int32_t source = SettingSource(rootName);
        if (source == kNoSource) {
            return result;
        }
        const std::string keyAnsi = ToAnsi(keyPath);
        const std::string valueAnsi = ToAnsi(valueName);
        const Text letter = UpperCase(typeLetter);
        if (source == kIniFile) {
            return ReadIni(rootName, keyAnsi, valueAnsi, letter, defaultValue, outValue);
        }

        HKEY handle = 0;
        result =
            RegOpenKeyExA(static_cast<HKEY>(source), keyAnsi.c_str(), 0, KEY_QUERY_VALUE, &handle);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        OpenedKey key(handle);
        if (letter == u"S") {
            // A probe of size 0 into a scratch word gives the size that the text needs.
            DWORD scratch = 0;
            DWORD type = REG_SZ;
            DWORD size = 0;
            result = RegQueryValueExA(key.get(), valueAnsi.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(&scratch), &size);
            std::string buffer;
            if (result == ERROR_MORE_DATA) {
                buffer.assign(size, ' ');
                type = REG_SZ;
                result = RegQueryValueExA(key.get(), valueAnsi.c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(buffer.data()), &size);
            }
            if (result != ERROR_SUCCESS) {
                key.Close();
                return result;
            }
            // The value exists but holds no data: the status is success and outValue keeps the
            // default. Leaving here also keeps size - 1 below from wrapping around.
            if (size == 0) {
                key.Close();
                return result;
            }
            // The last position holds the terminating NUL that the size counts.
            outValue = FromAnsi(
                std::string_view(buffer.data(), std::min<std::size_t>(size - 1, buffer.size())));
        } else if (letter == u"B" || letter == u"D") {
            BYTE data[4] = {0, 0, 0, 0};
            const bool flag = letter == u"B";
            DWORD type = flag ? REG_BINARY : REG_DWORD;
            // A value longer than this makes the query fail with ERROR_MORE_DATA, and the default
            // stays.
            DWORD size = flag ? 2 : 4;
            result = RegQueryValueExA(key.get(), valueAnsi.c_str(), nullptr, &type, data, &size);
            if (result != ERROR_SUCCESS) {
                key.Close();
                return result;
            }
            if (flag) {
                // Either byte can make the flag true: 00 01 gives 0x0100, which is not zero.
                outValue = (data[0] | (data[1] << 8)) != 0;
            } else {
                // The low byte comes first, so 10 27 00 00 gives 0x2710, or 10000. The unsigned
                // casts keep the shift by 24 from reaching a signed int's sign bit.
                outValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(data[0]) |
                                                     (static_cast<std::uint32_t>(data[1]) << 8) |
                                                     (static_cast<std::uint32_t>(data[2]) << 16) |
                                                     (static_cast<std::uint32_t>(data[3]) << 24));
            }
        }
        // After a good read, a failure to close becomes the status.
        result = key.Close();
    } catch (const std::exception&) {
        // The read ends here with the code it holds; an opened key is closed on the way out.
    }
    return result;
}
