#pragma once
// The format's encryption table, name hashes and file keys.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mpq {

// How the archive compares names: ASCII letters as capitals and "/" as "\\"; every other byte
// as it is. The name hashes fold so, and so does every comparison of names.
constexpr char FoldedNameChar(char c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    return c == '/' ? '\\' : c;
}

enum class HashType : std::uint32_t { TableOffset = 0, NameA = 1, NameB = 2, FileKey = 3 };

// The format's hash of a name; letters compare without case and "/" as "\".
std::uint32_t HashName(std::string_view name, HashType type);
// The table offset, name A and name B hashes at once: one pass over the name, which matters
// where every name of a list is hashed.
void HashNameForTable(std::string_view name, std::uint32_t& offset, std::uint32_t& nameA,
                      std::uint32_t& nameB);

// The key of a file: the hash of its name's last part, adjusted for its position when asked.
std::uint32_t FileKey(std::string_view archivedName, std::uint32_t blockOffset,
                      std::uint32_t fileSize, bool adjusted);

struct BlockEntry;
// The key of the file of that name stored in that block (adjusted when its flags say so).
std::uint32_t BlockFileKey(std::string_view archivedName, const BlockEntry& block);

// Keys of the two tables.
std::uint32_t HashTableKey();
std::uint32_t BlockTableKey();

// A running cipher: blocks may be fed in pieces whose lengths are multiples of 4.
class Cipher {
  public:
    explicit Cipher(std::uint32_t key) : key_(key) {}
    void Encrypt(void* data, std::size_t length);
    void Decrypt(void* data, std::size_t length);

  private:
    std::uint32_t key_;
    std::uint32_t seed_ = 0xEEEEEEEE;
};

// Whole-block forms. Trailing bytes beyond the last full 32-bit word stay as they are.
void EncryptBlock(void* data, std::size_t length, std::uint32_t key);
void DecryptBlock(void* data, std::size_t length, std::uint32_t key);

} // namespace mpq

namespace mpq {

// The key that turns the first two encrypted words into `firstPlain` and a second word in
// (firstPlain, secondLimit]: how a sector table's key is found without the file's name.
std::optional<std::uint32_t> DetectKey(std::uint32_t firstEncrypted, std::uint32_t secondEncrypted,
                                       std::uint32_t firstPlain, std::uint32_t secondLimit);

} // namespace mpq
