#include "mpq/codec/Pkware.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace mpq {

namespace {

// The format's fixed codes. Each code is written least significant bit first, so the tables
// give the codes as they appear in the low bits of the bit stream.

// Distance: the high six bits of (distance - 1) take one of these codes.
constexpr std::array<std::uint8_t, 64> kDistanceBits = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
constexpr std::array<std::uint8_t, 64> kDistanceCodes = {
    0x03, 0x0D, 0x05, 0x19, 0x09, 0x11, 0x01, 0x3E, 0x1E, 0x2E, 0x0E, 0x36, 0x16, 0x26, 0x06, 0x3A,
    0x1A, 0x2A, 0x0A, 0x32, 0x12, 0x22, 0x42, 0x02, 0x7C, 0x3C, 0x5C, 0x1C, 0x6C, 0x2C, 0x4C, 0x0C,
    0x74, 0x34, 0x54, 0x14, 0x64, 0x24, 0x44, 0x04, 0x78, 0x38, 0x58, 0x18, 0x68, 0x28, 0x48, 0x08,
    0xF0, 0x70, 0xB0, 0x30, 0xD0, 0x50, 0x90, 0x10, 0xE0, 0x60, 0xA0, 0x20, 0xC0, 0x40, 0x80, 0x00,
};

// Length: (length - 2) falls in one of sixteen ranges, each a code and then extra bits above
// the range's base.
constexpr std::array<std::uint8_t, 16> kLengthBits = {3, 2, 3, 3, 4, 4, 4, 5,
                                                      5, 5, 5, 6, 6, 6, 7, 7};
constexpr std::array<std::uint8_t, 16> kLengthCodes = {
    0x05, 0x03, 0x01, 0x06, 0x0A, 0x02, 0x0C, 0x14, 0x04, 0x18, 0x08, 0x30, 0x10, 0x20, 0x40, 0x00};
constexpr std::array<std::uint8_t, 16> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0,
                                                           1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<std::uint16_t, 16> kLengthBase = {0x000, 0x001, 0x002, 0x003, 0x004, 0x005,
                                                       0x006, 0x007, 0x008, 0x00A, 0x00E, 0x016,
                                                       0x026, 0x046, 0x086, 0x106};

// The largest length value (length - 2) is not a length: it ends the stream.
constexpr unsigned kEndValue = 0x205;
constexpr std::size_t kMinMatch = 2;
constexpr std::size_t kMaxMatch = kEndValue - 1 + kMinMatch; // 518

// "ASCII" mode's literal codes, one per byte value.
constexpr std::array<std::uint8_t, 256> kLiteralBits = {
    0x0B, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x08, 0x07, 0x0C, 0x0C, 0x07, 0x0C, 0x0C,
    0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0D, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C,
    0x04, 0x0A, 0x08, 0x0C, 0x0A, 0x0C, 0x0A, 0x08, 0x07, 0x07, 0x08, 0x09, 0x07, 0x06, 0x07, 0x08,
    0x07, 0x06, 0x07, 0x07, 0x07, 0x07, 0x08, 0x07, 0x07, 0x08, 0x08, 0x0C, 0x0B, 0x07, 0x09, 0x0B,
    0x0C, 0x06, 0x07, 0x06, 0x06, 0x05, 0x07, 0x08, 0x08, 0x06, 0x0B, 0x09, 0x06, 0x07, 0x06, 0x06,
    0x07, 0x0B, 0x06, 0x06, 0x06, 0x07, 0x09, 0x08, 0x09, 0x09, 0x0B, 0x08, 0x0B, 0x09, 0x0C, 0x08,
    0x0C, 0x05, 0x06, 0x06, 0x06, 0x05, 0x06, 0x06, 0x06, 0x05, 0x0B, 0x07, 0x05, 0x06, 0x05, 0x05,
    0x06, 0x0A, 0x05, 0x05, 0x05, 0x05, 0x08, 0x07, 0x08, 0x08, 0x0A, 0x0B, 0x0B, 0x0C, 0x0C, 0x0C,
    0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D,
    0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D,
    0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D,
    0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C,
    0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C,
    0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C,
    0x0D, 0x0C, 0x0D, 0x0D, 0x0D, 0x0C, 0x0D, 0x0D, 0x0D, 0x0C, 0x0D, 0x0D, 0x0D, 0x0D, 0x0C, 0x0D,
    0x0D, 0x0D, 0x0C, 0x0C, 0x0C, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D,
};
constexpr std::array<std::uint16_t, 256> kLiteralCodes = {
    0x0490, 0x0FE0, 0x07E0, 0x0BE0, 0x03E0, 0x0DE0, 0x05E0, 0x09E0, 0x01E0, 0x00B8, 0x0062, 0x0EE0,
    0x06E0, 0x0022, 0x0AE0, 0x02E0, 0x0CE0, 0x04E0, 0x08E0, 0x00E0, 0x0F60, 0x0760, 0x0B60, 0x0360,
    0x0D60, 0x0560, 0x1240, 0x0960, 0x0160, 0x0E60, 0x0660, 0x0A60, 0x000F, 0x0250, 0x0038, 0x0260,
    0x0050, 0x0C60, 0x0390, 0x00D8, 0x0042, 0x0002, 0x0058, 0x01B0, 0x007C, 0x0029, 0x003C, 0x0098,
    0x005C, 0x0009, 0x001C, 0x006C, 0x002C, 0x004C, 0x0018, 0x000C, 0x0074, 0x00E8, 0x0068, 0x0460,
    0x0090, 0x0034, 0x00B0, 0x0710, 0x0860, 0x0031, 0x0054, 0x0011, 0x0021, 0x0017, 0x0014, 0x00A8,
    0x0028, 0x0001, 0x0310, 0x0130, 0x003E, 0x0064, 0x001E, 0x002E, 0x0024, 0x0510, 0x000E, 0x0036,
    0x0016, 0x0044, 0x0030, 0x00C8, 0x01D0, 0x00D0, 0x0110, 0x0048, 0x0610, 0x0150, 0x0060, 0x0088,
    0x0FA0, 0x0007, 0x0026, 0x0006, 0x003A, 0x001B, 0x001A, 0x002A, 0x000A, 0x000B, 0x0210, 0x0004,
    0x0013, 0x0032, 0x0003, 0x001D, 0x0012, 0x0190, 0x000D, 0x0015, 0x0005, 0x0019, 0x0008, 0x0078,
    0x00F0, 0x0070, 0x0290, 0x0410, 0x0010, 0x07A0, 0x0BA0, 0x03A0, 0x0240, 0x1C40, 0x0C40, 0x1440,
    0x0440, 0x1840, 0x0840, 0x1040, 0x0040, 0x1F80, 0x0F80, 0x1780, 0x0780, 0x1B80, 0x0B80, 0x1380,
    0x0380, 0x1D80, 0x0D80, 0x1580, 0x0580, 0x1980, 0x0980, 0x1180, 0x0180, 0x1E80, 0x0E80, 0x1680,
    0x0680, 0x1A80, 0x0A80, 0x1280, 0x0280, 0x1C80, 0x0C80, 0x1480, 0x0480, 0x1880, 0x0880, 0x1080,
    0x0080, 0x1F00, 0x0F00, 0x1700, 0x0700, 0x1B00, 0x0B00, 0x1300, 0x0DA0, 0x05A0, 0x09A0, 0x01A0,
    0x0EA0, 0x06A0, 0x0AA0, 0x02A0, 0x0CA0, 0x04A0, 0x08A0, 0x00A0, 0x0F20, 0x0720, 0x0B20, 0x0320,
    0x0D20, 0x0520, 0x0920, 0x0120, 0x0E20, 0x0620, 0x0A20, 0x0220, 0x0C20, 0x0420, 0x0820, 0x0020,
    0x0FC0, 0x07C0, 0x0BC0, 0x03C0, 0x0DC0, 0x05C0, 0x09C0, 0x01C0, 0x0EC0, 0x06C0, 0x0AC0, 0x02C0,
    0x0CC0, 0x04C0, 0x08C0, 0x00C0, 0x0F40, 0x0740, 0x0B40, 0x0340, 0x0300, 0x0D40, 0x1D00, 0x0D00,
    0x1500, 0x0540, 0x0500, 0x1900, 0x0900, 0x0940, 0x1100, 0x0100, 0x1E00, 0x0E00, 0x0140, 0x1600,
    0x0600, 0x1A00, 0x0E40, 0x0640, 0x0A40, 0x0A00, 0x1200, 0x0200, 0x1C00, 0x0C00, 0x1400, 0x0400,
    0x1800, 0x0800, 0x1000, 0x0000,
};

// Decoding looks the next bits up in tables indexed by as many bits as the longest code has;
// every entry a code's bits lead to names it. The codes are complete prefix codes, so every
// entry is named exactly once (checked at compile time).
template <std::size_t IndexBits, std::size_t N, typename Code>
constexpr std::array<std::uint8_t, std::size_t{1} << IndexBits>
SymbolTable(const std::array<std::uint8_t, N>& bits, const std::array<Code, N>& codes) {
    std::array<std::uint8_t, std::size_t{1} << IndexBits> table{};
    std::array<bool, std::size_t{1} << IndexBits> named{};
    for (std::size_t symbol = 0; symbol < N; ++symbol) {
        for (std::size_t at = codes[symbol]; at < table.size();
             at += std::size_t{1} << bits[symbol]) {
            if (named[at]) {
                throw "codes overlap";
            }
            named[at] = true;
            table[at] = static_cast<std::uint8_t>(symbol);
        }
    }
    for (const bool entry : named) {
        if (!entry) {
            throw "code is not complete";
        }
    }
    return table;
}

constexpr auto kDistanceTable = SymbolTable<8>(kDistanceBits, kDistanceCodes);
constexpr auto kLengthTable = SymbolTable<7>(kLengthBits, kLengthCodes);
constexpr unsigned kLiteralIndexBits = 13;

constexpr auto kLiteralTable = SymbolTable<kLiteralIndexBits>(kLiteralBits, kLiteralCodes);

constexpr std::uint8_t kBinaryLiterals = 0;
constexpr std::uint8_t kAsciiLiterals = 1;
constexpr std::size_t kHeaderSize = 2;

// Reads the stream's bits least significant first, zeros past its end. StormLib's decoder
// refuses to take a code that leaves fewer than 8 of the stream's bits unread (its bit buffer
// keeps 8 bits ahead), so streams are judged by that rule: `Over` says a code went past it.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> bytes)
        : next_(bytes.data()), end_(bytes.data() + bytes.size()),
          limit_(static_cast<std::int64_t>(bytes.size()) * 8 - 8) {}

    // At least 57 bits are ready after this.
    void Refill() {
        if (end_ - next_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, next_, sizeof word);
            if constexpr (std::endian::native == std::endian::big) {
                word = __builtin_bswap64(word);
            }
            bits_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            const std::uint64_t byte = next_ < end_ ? *next_++ : 0;
            bits_ |= byte << count_;
            count_ += 8;
        }
    }
    std::uint64_t Peek() const { return bits_; }
    void Take(unsigned n) {
        bits_ >>= n;
        count_ -= n;
        used_ += n;
    }
    bool Over() const { return used_ > limit_; }

  private:
    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::int64_t used_ = 0;
    std::int64_t limit_;
};

} // namespace

Result<std::size_t> Explode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (in.size() < kHeaderSize) {
        return Fail("imploded stream has no header");
    }
    const std::uint8_t mode = in[0];
    const unsigned dictionaryBits = in[1];
    if (mode != kBinaryLiterals && mode != kAsciiLiterals) {
        return Fail("imploded stream has an unknown literal mode");
    }
    if (dictionaryBits < 4 || dictionaryBits > 6) {
        return Fail("imploded stream has a bad dictionary size");
    }
    const auto& literals = kLiteralTable;
    BitReader reader(in.subspan(kHeaderSize));
    std::uint8_t* const target = out.data();
    const std::size_t size = out.size();
    std::size_t pos = 0;
    // Every turn writes at least one byte or ends, so the work is bounded by the output size.
    while (pos < size) {
        reader.Refill();
        std::uint64_t bits = reader.Peek();
        if ((bits & 1) == 0) {
            unsigned byte;
            if (mode == kBinaryLiterals) {
                byte = static_cast<unsigned>(bits >> 1) & 0xFF;
                reader.Take(9);
            } else {
                byte = literals[(bits >> 1) & ((1u << kLiteralIndexBits) - 1)];
                reader.Take(1 + kLiteralBits[byte]);
            }
            if (reader.Over()) {
                return Fail("imploded stream ends early");
            }
            target[pos++] = static_cast<std::uint8_t>(byte);
            continue;
        }
        const unsigned code = kLengthTable[(bits >> 1) & 0x7F];
        reader.Take(1 + kLengthBits[code]);
        if (reader.Over()) {
            return Fail("imploded stream ends early");
        }
        bits = reader.Peek();
        const unsigned extraBits = kLengthExtraBits[code];
        const unsigned value =
            kLengthBase[code] + (static_cast<unsigned>(bits) & ((1u << extraBits) - 1));
        reader.Take(extraBits);
        // StormLib takes the end code even when its extra bits are the stream's last ones.
        if (value == kEndValue) {
            return pos;
        }
        bits >>= extraBits;
        const std::size_t length = value + kMinMatch;
        const unsigned high = kDistanceTable[bits & 0xFF];
        bits >>= kDistanceBits[high];
        const unsigned lowBits = length == kMinMatch ? 2 : dictionaryBits;
        const std::size_t distance = ((std::size_t{high} << lowBits) |
                                      (static_cast<std::size_t>(bits) & ((1u << lowBits) - 1))) +
                                     1;
        reader.Take(kDistanceBits[high] + lowBits);
        if (reader.Over()) {
            return Fail("imploded stream ends early");
        }
        std::size_t count = std::min(length, size - pos);
        // A distance before the output's start reads zeros, as StormLib's zeroed window gives.
        if (distance > pos) {
            const std::size_t zeros = std::min(count, distance - pos);
            std::memset(target + pos, 0, zeros);
            pos += zeros;
            count -= zeros;
        }
        const std::uint8_t* from = target + pos - distance;
        if (distance >= count) {
            std::memcpy(target + pos, from, count);
        } else {
            // The match overlaps what it writes: byte by byte repeats the pattern.
            for (std::size_t i = 0; i < count; ++i) {
                target[pos + i] = from[i];
            }
        }
        pos += count;
    }
    return pos;
}

namespace {

// Each length value's code and extra bits as one bit pattern, the match flag first.
struct LengthSymbol {
    std::uint16_t pattern;
    std::uint8_t bits;
};

constexpr std::array<LengthSymbol, kEndValue + 1> kLengthSymbols = [] {
    std::array<LengthSymbol, kEndValue + 1> symbols{};
    for (unsigned code = 0; code < 16; ++code) {
        const unsigned extras = 1u << kLengthExtraBits[code];
        for (unsigned extra = 0; extra < extras; ++extra) {
            const unsigned pattern =
                1u | (unsigned{kLengthCodes[code]} << 1) | (extra << (1 + kLengthBits[code]));
            symbols[kLengthBase[code] + extra] = {
                static_cast<std::uint16_t>(pattern),
                static_cast<std::uint8_t>(1 + kLengthBits[code] + kLengthExtraBits[code])};
        }
    }
    return symbols;
}();

constexpr unsigned kLiteralCost = 9;
constexpr std::size_t kLazyLength = 32;

// Writes bits least significant first into a buffer sized for the worst case up front.
class BitWriter {
  public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    void Put(std::uint32_t value, unsigned n) {
        bits_ |= std::uint64_t{value} << count_;
        count_ += n;
        if (count_ >= 32) {
            for (int i = 0; i < 4; ++i) {
                *out_++ = static_cast<std::uint8_t>(bits_ >> (8 * i));
            }
            bits_ >>= 32;
            count_ -= 32;
        }
    }
    // Pads the last byte with zeros; gives the end of what was written.
    std::uint8_t* Finish() {
        while (count_ > 0) {
            *out_++ = static_cast<std::uint8_t>(bits_);
            bits_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        return out_;
    }

  private:
    std::uint8_t* out_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

struct Match {
    std::uint16_t length;
    std::uint16_t distance;
};

} // namespace

// The match finder's tables. Three-byte prefixes are hashed, two-byte pairs too; as no more than
// a window's worth of positions (4096, or 256 for a pair's match) can be matched, small tables
// hold them, and every candidate is checked against the data.
struct MatchTables {
    static constexpr unsigned kHashBits = 13;
    static constexpr unsigned kPairBits = 12;
    static constexpr std::size_t kChainSize = 4096; // the largest window
    std::vector<std::uint32_t> head =
        std::vector<std::uint32_t>(std::size_t{1} << kHashBits);                  // newest entry
    std::vector<std::uint32_t> previous = std::vector<std::uint32_t>(kChainSize); // the one before
    std::vector<std::uint32_t> lastPair = std::vector<std::uint32_t>(std::size_t{1} << kPairBits);
    std::uint32_t next = 0; // the next call's base
};

namespace {

// Finds matches over the last window: the nearest two-byte one through a table of each pair's
// last position, longer ones through hash chains of three-byte prefixes. The chains are searched
// to a bounded depth, so the work per position is bounded too.
//
// The tables are the coder's and are not cleared between calls, which would cost more than
// coding a 4 KB sector: an entry holds the call's base plus the position plus one, and entries
// at or below the base are older calls' and read as empty.
class MatchFinder {
  public:
    static constexpr int kSearchDepth = 64;
    // The lazy look one byte later: most of its worth comes from the nearest candidates.
    static constexpr int kProbeDepth = 8;
    // The pair's match and at most one per chain entry searched.
    static constexpr std::size_t kMostMatches = 1 + kSearchDepth;
    // The finder's positions fit its 32-bit entries when data is taken in pieces of this size.
    static constexpr std::size_t kMostData = std::size_t{1} << 30;

    // Starts over on `data`, at most kMostData bytes: matches lie within it.
    MatchFinder(std::span<const std::uint8_t> data, unsigned dictionaryBits, MatchTables& tables)
        : data_(data), window_(std::size_t{64} << dictionaryBits), tables_(tables) {
        if (tables_.next > UINT32_MAX - kMostData - 1) {
            std::fill(tables_.head.begin(), tables_.head.end(), 0);
            std::fill(tables_.previous.begin(), tables_.previous.end(), 0);
            std::fill(tables_.lastPair.begin(), tables_.lastPair.end(), 0);
            tables_.next = 0;
        }
        base_ = tables_.next;
        tables_.next += static_cast<std::uint32_t>(data.size()) + 1;
    }

    // Adds every position below `end` to the chains.
    void InsertUpTo(std::size_t end) {
        const std::size_t size = data_.size();
        for (; inserted_ < end; ++inserted_) {
            const std::size_t p = inserted_;
            const std::uint32_t entry = base_ + static_cast<std::uint32_t>(p) + 1;
            if (p + 1 < size) {
                tables_.lastPair[Pair(p)] = entry;
            }
            if (p + 2 < size) {
                std::uint32_t& head = tables_.head[Hash(p)];
                tables_.previous[p & (kChainSize - 1)] = head;
                head = entry;
            }
        }
    }

    // The matches at `p` no longer than `longest`, searching `searchDepth` chain entries, each
    // longer than the one before and at the nearest distance found for its length; all positions
    // below `p` must be inserted. Gives their count.
    std::size_t Find(std::size_t p, std::size_t longest, Match* found, int searchDepth) const {
        if (longest < kMinMatch) {
            return 0;
        }
        std::size_t count = 0;
        const std::uint8_t* const here = data_.data() + p;
        if (const std::uint32_t pair = tables_.lastPair[Pair(p)];
            pair > base_ && p - (pair - base_ - 1) <= kPairWindow &&
            data_[pair - base_ - 1] == here[0] && data_[pair - base_] == here[1]) {
            found[count++] = {static_cast<std::uint16_t>(kMinMatch),
                              static_cast<std::uint16_t>(p - (pair - base_ - 1))};
        }
        if (longest < 3) {
            return count;
        }
        std::size_t length = 2; // only longer matches are looked for from here on
        std::uint32_t candidate = tables_.head[Hash(p)];
        for (int depth = searchDepth; candidate > base_ && depth > 0; --depth) {
            const std::size_t at = candidate - base_ - 1;
            const std::size_t distance = p - at;
            if (distance > window_) {
                break;
            }
            const std::uint8_t* const there = data_.data() + at;
            if (there[length] == here[length] && there[0] == here[0]) {
                const std::size_t n = Common(there, here, longest);
                if (n > length) {
                    found[count++] = {static_cast<std::uint16_t>(n),
                                      static_cast<std::uint16_t>(distance)};
                    length = n;
                    if (n == longest || n >= kNiceLength || count == kMostMatches) {
                        break;
                    }
                }
            }
            candidate = tables_.previous[at & (kChainSize - 1)];
            if (candidate > base_ && candidate - base_ - 1 >= at) {
                break; // the slot was reused by a newer position: the chain left the window
            }
        }
        return count;
    }

  private:
    static constexpr unsigned kHashBits = MatchTables::kHashBits;
    static constexpr std::size_t kChainSize = MatchTables::kChainSize;
    static constexpr std::size_t kPairWindow = 256; // two-byte matches have two low bits
    // A match this long ends the search at its position.
    static constexpr std::size_t kNiceLength = 128;

    // The hash of the three bytes at `p`.
    std::size_t Hash(std::size_t p) const {
        const std::uint32_t key = std::uint32_t{data_[p]} | (std::uint32_t{data_[p + 1]} << 8) |
                                  (std::uint32_t{data_[p + 2]} << 16);
        return (key * 2654435761u) >> (32 - kHashBits);
    }
    std::size_t Pair(std::size_t p) const {
        const std::uint32_t key = std::uint32_t{data_[p]} | (std::uint32_t{data_[p + 1]} << 8);
        return (key * 2654435761u) >> (32 - MatchTables::kPairBits);
    }
    static std::size_t Common(const std::uint8_t* a, const std::uint8_t* b, std::size_t longest) {
        std::size_t n = 0;
        if constexpr (std::endian::native == std::endian::little) {
            while (n + 8 <= longest) {
                std::uint64_t x;
                std::uint64_t y;
                std::memcpy(&x, a + n, 8);
                std::memcpy(&y, b + n, 8);
                if (x != y) {
                    return n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
                }
                n += 8;
            }
        }
        while (n < longest && a[n] == b[n]) {
            ++n;
        }
        return n;
    }

    std::span<const std::uint8_t> data_;
    std::size_t window_;
    MatchTables& tables_;
    std::uint32_t base_ = 0;
    std::size_t inserted_ = 0;
};

} // namespace

Imploder::Imploder() = default;
Imploder::~Imploder() = default;
Imploder::Imploder(Imploder&&) noexcept = default;
Imploder& Imploder::operator=(Imploder&&) noexcept = default;

std::vector<std::uint8_t> Implode(std::span<const std::uint8_t> data) {
    Imploder coder;
    return coder.Implode(data);
}

std::vector<std::uint8_t> Imploder::Implode(std::span<const std::uint8_t> data) {
    if (!tables_) {
        tables_ = std::make_unique<MatchTables>();
    }
    const std::size_t size = data.size();
    const unsigned dictionaryBits = size < 0x600 ? 4 : size < 0xC00 ? 5 : 6;
    // Nine bits per literal at worst, then the end code and the last byte's padding.
    std::vector<std::uint8_t> out(kHeaderSize + size + size / 8 + 8);
    out[0] = kBinaryLiterals;
    out[1] = static_cast<std::uint8_t>(dictionaryBits);
    BitWriter writer(out.data() + kHeaderSize);

    auto matchCost = [&](std::size_t length, std::size_t distance) {
        const unsigned low = length == kMinMatch ? 2 : dictionaryBits;
        return unsigned{kLengthSymbols[length - kMinMatch].bits} +
               kDistanceBits[(distance - 1) >> low] + low;
    };

    auto putLiteral = [&](std::size_t p) { writer.Put(std::uint32_t{data[p]} << 1, kLiteralCost); };
    auto putMatch = [&](const Match& match) {
        const LengthSymbol& symbol = kLengthSymbols[match.length - kMinMatch];
        writer.Put(symbol.pattern, symbol.bits);
        const unsigned low = match.length == kMinMatch ? 2 : dictionaryBits;
        const std::size_t back = match.distance - 1u;
        const std::size_t high = back >> low;
        writer.Put(kDistanceCodes[high], kDistanceBits[high]);
        writer.Put(static_cast<std::uint32_t>(back & ((std::size_t{1} << low) - 1)), low);
    };

    // The codes are fixed, so each match's saving in bits against literals is known: the match
    // found at a position is the one that saves the most.
    std::array<Match, MatchFinder::kMostMatches> found;
    std::optional<MatchFinder> finder;
    std::size_t origin = 0; // where the finder's data starts
    auto best = [&](std::size_t p, int& saving, int depth) {
        if (!finder || p - origin >= MatchFinder::kMostData) {
            origin = p;
            finder.emplace(data.subspan(origin, std::min(size - origin, MatchFinder::kMostData)),
                           dictionaryBits, *tables_);
        }
        finder->InsertUpTo(p - origin);
        const std::size_t end = std::min(size, origin + MatchFinder::kMostData);
        const std::size_t count =
            finder->Find(p - origin, std::min(kMaxMatch, end - p), found.data(), depth);
        Match chosen{0, 0};
        saving = 0;
        for (std::size_t m = 0; m < count; ++m) {
            const int gain = static_cast<int>(found[m].length * kLiteralCost) -
                             static_cast<int>(matchCost(found[m].length, found[m].distance));
            if (gain > saving) {
                saving = gain;
                chosen = found[m];
            }
        }
        return chosen;
    };

    std::size_t p = 0;
    while (p < size) {
        int saving = 0;
        Match match = best(p, saving, MatchFinder::kSearchDepth);
        if (match.length == 0) {
            putLiteral(p++);
            continue;
        }
        // Lazy matching: while the match one byte later saves more, a literal goes first. A long
        // match is kept without looking: one byte later rarely does better.
        while (p + 1 < size && match.length < kLazyLength) {
            int nextSaving = 0;
            const Match next = best(p + 1, nextSaving, MatchFinder::kProbeDepth);
            if (nextSaving <= saving) {
                break;
            }
            putLiteral(p++);
            match = next;
            saving = nextSaving;
        }
        putMatch(match);
        p += match.length;
    }
    const LengthSymbol& endCode = kLengthSymbols[kEndValue];
    writer.Put(endCode.pattern, endCode.bits);
    out.resize(static_cast<std::size_t>(writer.Finish() - out.data()));
    return out;
}

} // namespace mpq
