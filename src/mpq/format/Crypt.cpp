/*
 * Computes the encryption table at compile time and builds from it the name hashes, the file and
 * table keys, the word-by-word cipher and a search for an unknown key. The table has five rows of
 * 0x100 words: a name hash picks one of the first four by its HashType, and the cipher draws on
 * the fifth, at 0x400. Names pass through NormalisedByte before they touch a row, so spellings
 * that differ in ASCII case or slash direction give one hash. A key made by FileKey or DetectKey
 * starts a Cipher, whose state then depends on every word it has handled, in order.
 */
#include "mpq/format/Crypt.h"

#include "mpq/format/MpqTypes.h"

#include <array>
#include <cstring>

namespace mpq {

namespace {

using CryptTable = std::array<std::uint32_t, 0x500>;

// Fills the table column by column: index1 = 0 sets entries 0, 0x100, 0x200, 0x300 and 0x400
// before index1 = 1 begins. The seed runs on through all of them, so another loop order would give
// another table. It stays below 0x2AAAAB, so seed * 125 + 3 fits in 32 bits.
constexpr CryptTable MakeCryptTable() {
    CryptTable table{};
    std::uint32_t seed = 0x00100001;
    for (std::uint32_t index1 = 0; index1 < 0x100; ++index1) {
        for (std::uint32_t index2 = index1, i = 0; i < 5; ++i, index2 += 0x100) {
            seed = (seed * 125 + 3) % 0x2AAAAB;
            std::uint32_t high = (seed & 0xFFFF) << 16;
            seed = (seed * 125 + 3) % 0x2AAAAB;
            std::uint32_t low = seed & 0xFFFF;
            table[index2] = high | low;
        }
    }
    return table;
}

constexpr CryptTable kCryptTable = MakeCryptTable();

// The cast to unsigned keeps bytes from 0x80 up as indices 0x80 to 0xFF where char is signed.
constexpr std::uint8_t NormalisedByte(char c) {
    return static_cast<std::uint8_t>(FoldedNameChar(c));
}

// The three table hashes' rows and the normalised byte, indexed by the name's own byte: a
// listed name is hashed on every change and every listing, and this takes the branches out.
struct NameHashRows {
    std::array<std::uint32_t, 0x300> rows{};
    std::array<std::uint8_t, 0x100> normalised{};
};

constexpr NameHashRows MakeNameHashRows() {
    NameHashRows made;
    for (std::uint32_t byte = 0; byte < 0x100; ++byte) {
        const std::uint8_t ch = NormalisedByte(static_cast<char>(byte));
        made.normalised[byte] = ch;
        for (std::uint32_t type = 0; type < 3; ++type) {
            // The fold is built into the position: for 'a' (0x61) the row holds the table's word
            // for 'A' (0x41), so a lookup needs only the raw byte.
            made.rows[type * 0x100 + byte] = kCryptTable[type * 0x100 + ch];
        }
    }
    return made;
}

constexpr NameHashRows kNameHashRows = MakeNameHashRows();

// Assembles the word from single bytes, lowest first, so neither the host's byte order nor the
// alignment of the pointer matters.
std::uint32_t LoadWord(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void StoreWord(std::uint8_t* p, std::uint32_t value) {
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
    p[2] = std::uint8_t(value >> 16);
    p[3] = std::uint8_t(value >> 24);
}

} // namespace

// The type selects the row: FileKey (3) reads from 0x300. An empty name returns the starting value
// 0x7FED7FED.
std::uint32_t HashName(std::string_view name, HashType type) {
    std::uint32_t seed1 = 0x7FED7FED;
    std::uint32_t seed2 = 0xEEEEEEEE;
    auto offset = static_cast<std::uint32_t>(type) * 0x100;
    for (char c : name) {
        std::uint32_t ch = NormalisedByte(c);
        seed1 = kCryptTable[offset + ch] ^ (seed1 + seed2);
        // Uses the seed1 just computed, so these two lines can't change places.
        seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
}

// Runs HashName's steps for types 0, 1 and 2 side by side. The starting values and the mixing must
// stay the same as there, or a name hashed here won't match one hashed by HashName.
void HashNameForTable(std::string_view name, std::uint32_t& offset, std::uint32_t& nameA,
                      std::uint32_t& nameB) {
    std::uint32_t a1 = 0x7FED7FED, b1 = 0x7FED7FED, c1 = 0x7FED7FED;
    std::uint32_t a2 = 0xEEEEEEEE, b2 = 0xEEEEEEEE, c2 = 0xEEEEEEEE;
    for (char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        const std::uint32_t ch = kNameHashRows.normalised[byte];
        a1 = kNameHashRows.rows[byte] ^ (a1 + a2);
        a2 = ch + a1 + a2 + (a2 << 5) + 3;
        b1 = kNameHashRows.rows[0x100 + byte] ^ (b1 + b2);
        b2 = ch + b1 + b2 + (b2 << 5) + 3;
        c1 = kNameHashRows.rows[0x200 + byte] ^ (c1 + c2);
        c2 = ch + c1 + c2 + (c2 << 5) + 3;
    }
    offset = a1;
    nameA = b1;
    nameB = c1;
}

std::uint32_t FileKey(std::string_view archivedName, std::uint32_t blockOffset,
                      std::uint32_t fileSize, bool adjusted) {
    auto cut = archivedName.find_last_of("\\/");
    std::string_view plain =
        cut == std::string_view::npos ? archivedName : archivedName.substr(cut + 1);
    std::uint32_t key = HashName(plain, HashType::FileKey);
    if (adjusted) {
        // Sums wrap at 32 bits, and the addition comes before the XOR: key 0x10, offset 0x20 and
        // size 5 give 0x30 ^ 5 = 0x35.
        key = (key + blockOffset) ^ fileSize;
    }
    return key;
}

// With kFileAdjustKey set, the key depends on the block's offset and size, so data encrypted for
// one position generally needs encrypting anew when either changes.
std::uint32_t BlockFileKey(std::string_view archivedName, const BlockEntry& block) {
    return FileKey(archivedName, block.offset, block.fileSize, (block.flags & kFileAdjustKey) != 0);
}

std::uint32_t HashTableKey() {
    return HashName("(hash table)", HashType::FileKey);
}
std::uint32_t BlockTableKey() {
    return HashName("(block table)", HashType::FileKey);
}

// Works in place, and the plain word is read before it is overwritten because the seed feeds on
// it. A length of 10 changes 8 bytes; the last 2 don't advance the state.
void Cipher::Encrypt(void* data, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (std::size_t i = 0; i + 4 <= length; i += 4) {
        seed_ += kCryptTable[0x400 + (key_ & 0xFF)];
        std::uint32_t plain = LoadWord(bytes + i);
        StoreWord(bytes + i, plain ^ (key_ + seed_));
        key_ = ((~key_ << 0x15) + 0x11111111) | (key_ >> 0x0B);
        seed_ = plain + seed_ + (seed_ << 5) + 3;
    }
}

void Cipher::Decrypt(void* data, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (std::size_t i = 0; i + 4 <= length; i += 4) {
        seed_ += kCryptTable[0x400 + (key_ & 0xFF)];
        // The seed takes in the decrypted word, as Encrypt takes in the word before encryption;
        // that keeps both directions in step.
        std::uint32_t plain = LoadWord(bytes + i) ^ (key_ + seed_);
        StoreWord(bytes + i, plain);
        key_ = ((~key_ << 0x15) + 0x11111111) | (key_ >> 0x0B);
        seed_ = plain + seed_ + (seed_ << 5) + 3;
    }
}

void EncryptBlock(void* data, std::size_t length, std::uint32_t key) {
    Cipher(key).Encrypt(data, length);
}

void DecryptBlock(void* data, std::size_t length, std::uint32_t key) {
    Cipher(key).Decrypt(data, length);
}

} // namespace mpq

namespace mpq {

// The first word was encrypted as plain ^ (key + seed), where the seed depends only on the key's
// low byte. So each of the 256 low bytes is tried, the key solved for, and the guess dropped
// unless the key really ends in that byte. Decrypting both words then tests the second against its
// range. The lowest low byte that passes wins, and nullopt means none did.
std::optional<std::uint32_t> DetectKey(std::uint32_t firstEncrypted, std::uint32_t secondEncrypted,
                                       std::uint32_t firstPlain, std::uint32_t secondLimit) {
    for (std::uint32_t low = 0; low < 0x100; ++low) {
        std::uint32_t key = (firstEncrypted ^ firstPlain) - (0xEEEEEEEE + kCryptTable[0x400 + low]);
        if ((key & 0xFF) != low) {
            continue;
        }
        std::uint8_t words[8];
        StoreWord(words, firstEncrypted);
        StoreWord(words + 4, secondEncrypted);
        DecryptBlock(words, sizeof words, key);
        std::uint32_t second = LoadWord(words + 4);
        if (LoadWord(words) == firstPlain && second > firstPlain && second <= secondLimit) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace mpq
