#include "mpq/codec/Huffman.h"

#include <array>
#include <cstdint>
#include <vector>

namespace mpq {

namespace {

// The seed weights of the byte values, one table per stream type; a value of weight 0 is not
// in the first tree and comes in through the new-value code when it first occurs.
using WeightTable = std::array<std::uint8_t, 256>;
constexpr std::size_t kTypeCount = 9;

constexpr std::array<WeightTable, kTypeCount> kWeights = [] {
    std::array<WeightTable, kTypeCount> tables = {{
        // type 0 (set below)
        {{}},
        // type 1
        {{
            0x54, 0x16, 0x16, 0x0D, 0x0C, 0x08, 0x06, 0x05, 0x06, 0x05, 0x06, 0x03, 0x04, 0x04,
            0x03, 0x05, 0x0E, 0x0B, 0x14, 0x13, 0x13, 0x09, 0x0B, 0x06, 0x05, 0x04, 0x03, 0x02,
            0x03, 0x02, 0x02, 0x02, 0x0D, 0x07, 0x09, 0x06, 0x06, 0x04, 0x03, 0x02, 0x04, 0x03,
            0x03, 0x03, 0x03, 0x03, 0x02, 0x02, 0x09, 0x06, 0x04, 0x04, 0x04, 0x04, 0x03, 0x02,
            0x03, 0x02, 0x02, 0x02, 0x02, 0x03, 0x02, 0x04, 0x08, 0x03, 0x04, 0x07, 0x09, 0x05,
            0x03, 0x03, 0x03, 0x03, 0x02, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x02,
            0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x06, 0x0A,
            0x08, 0x08, 0x06, 0x07, 0x04, 0x03, 0x04, 0x04, 0x02, 0x02, 0x04, 0x02, 0x03, 0x03,
            0x04, 0x03, 0x07, 0x07, 0x09, 0x06, 0x04, 0x03, 0x03, 0x02, 0x01, 0x02, 0x02, 0x02,
            0x02, 0x02, 0x0A, 0x02, 0x02, 0x03, 0x02, 0x02, 0x01, 0x01, 0x02, 0x02, 0x02, 0x06,
            0x03, 0x05, 0x02, 0x03, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x02, 0x03, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02,
            0x04, 0x04, 0x04, 0x07, 0x09, 0x08, 0x0C, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x04,
            0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x04, 0x01,
            0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x02, 0x01, 0x01, 0x02,
            0x02, 0x02, 0x06, 0x4B,
        }},
        // type 2
        {{
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x27, 0x00, 0x00,
            0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x02, 0x02, 0x01, 0x01, 0x06, 0x0E, 0x10, 0x04, 0x06, 0x08, 0x05, 0x04,
            0x04, 0x03, 0x03, 0x02, 0x02, 0x03, 0x03, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01,
            0x04, 0x02, 0x04, 0x02, 0x02, 0x02, 0x01, 0x01, 0x04, 0x01, 0x01, 0x02, 0x03,
            0x03, 0x02, 0x03, 0x01, 0x03, 0x06, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x02, 0x01, 0x02, 0x01, 0x01, 0x01, 0x29, 0x07, 0x16, 0x12, 0x40, 0x0A, 0x0A,
            0x11, 0x25, 0x01, 0x03, 0x17, 0x10, 0x26, 0x2A, 0x10, 0x01, 0x23, 0x23, 0x2F,
            0x10, 0x06, 0x07, 0x02, 0x09, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00,
        }},
        // type 3
        {{
            0xFF, 0x0B, 0x07, 0x05, 0x0B, 0x02, 0x02, 0x02, 0x06, 0x02, 0x02, 0x01, 0x04, 0x02,
            0x01, 0x03, 0x09, 0x01, 0x01, 0x01, 0x03, 0x04, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01,
            0x02, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x03, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x0A, 0x04, 0x02, 0x01, 0x06, 0x03,
            0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x01, 0x01, 0x05, 0x02, 0x03, 0x04,
            0x03, 0x03, 0x03, 0x02, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x03, 0x03, 0x01, 0x03,
            0x01, 0x01, 0x02, 0x05, 0x01, 0x01, 0x04, 0x03, 0x05, 0x01, 0x03, 0x01, 0x03, 0x03,
            0x02, 0x01, 0x04, 0x03, 0x0A, 0x06, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x02, 0x02, 0x01, 0x0A, 0x02, 0x05, 0x01, 0x01, 0x02, 0x07, 0x02, 0x17,
            0x01, 0x05, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x06, 0x02, 0x01, 0x04,
            0x05, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x07, 0x01, 0x01, 0x02, 0x01, 0x01,
            0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01,
            0x01, 0x01, 0x01, 0x11,
        }},
        // type 4
        {{
            0xFF,
            0xFB,
            0x98,
            0x9A,
            0x84,
            0x85,
            0x63,
            0x64,
            0x3E,
            0x3E,
            0x22,
            0x22,
            0x13,
            0x13,
            0x18,
            0x17,
        }},
        // type 5
        {{
            0xFF, 0xF1, 0x9D, 0x9E, 0x9A, 0x9B, 0x9A, 0x97, 0x93, 0x93, 0x8C, 0x8E, 0x86,
            0x88, 0x80, 0x82, 0x7C, 0x7C, 0x72, 0x73, 0x69, 0x6B, 0x5F, 0x60, 0x55, 0x56,
            0x4A, 0x4B, 0x40, 0x41, 0x37, 0x37, 0x2F, 0x2F, 0x27, 0x27, 0x21, 0x21, 0x1B,
            0x1C, 0x17, 0x17, 0x13, 0x13, 0x10, 0x10, 0x0D, 0x0D, 0x0B, 0x0B, 0x09, 0x09,
            0x08, 0x08, 0x07, 0x07, 0x06, 0x05, 0x05, 0x04, 0x04, 0x04, 0x19, 0x18,
        }},
        // type 6
        {{
            0xC3, 0xCB, 0xF5, 0x41, 0xFF, 0x7B, 0xF7, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBF, 0xCC, 0xF2, 0x40, 0xFD, 0x7C,
            0xF7, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x7A, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00,
        }},
        // type 7
        {{
            0xC3, 0xD9, 0xEF, 0x3D, 0xF9, 0x7C, 0xE9, 0x1E, 0xFD, 0xAB, 0xF1, 0x2C, 0xFC, 0x5B,
            0xFE, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBD, 0xD9, 0xEC, 0x3D, 0xF5, 0x7D,
            0xE8, 0x1D, 0xFB, 0xAE, 0xF0, 0x2C, 0xFB, 0x5C, 0xFF, 0x18, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x70, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00,
        }},
        // type 8
        {{
            0xBA, 0xC5, 0xDA, 0x33, 0xE3, 0x6D, 0xD8, 0x18, 0xE5, 0x94, 0xDA, 0x23, 0xDF, 0x4A,
            0xD1, 0x10, 0xEE, 0xAF, 0xE4, 0x2C, 0xEA, 0x5A, 0xDE, 0x15, 0xF4, 0x87, 0xE9, 0x21,
            0xF6, 0x43, 0xFC, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0xC7, 0xD8, 0x33, 0xE3, 0x6B,
            0xD6, 0x18, 0xE7, 0x95, 0xD8, 0x23, 0xDB, 0x49, 0xD0, 0x11, 0xE9, 0xB2, 0xE2, 0x2B,
            0xE8, 0x5C, 0xDD, 0x15, 0xF1, 0x87, 0xE7, 0x20, 0xF7, 0x44, 0xFF, 0x13, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x5F, 0x9E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00,
        }},
    }};
    tables[0][0x00] = 0x0A;
    tables[0][0xFF] = 0x02;
    return tables;
}();

// Two codes besides the byte values: the stream's end, and "a byte not yet in the tree", whose
// 8 bits follow the code as they are.
constexpr unsigned kEndCode = 0x100;
constexpr unsigned kNewValueCode = 0x101;
constexpr unsigned kSymbols = 0x102;
// What Decode gives when the bits end before a leaf: no symbol.
constexpr unsigned kNoSymbol = kSymbols;
// Every symbol is a leaf of one tree, whose inner nodes number one less than its leaves.
constexpr unsigned kMaxNodes = 2 * kSymbols - 1;
// A node's place in the tree's arrays, and the mark of no node (a root's parent, a leaf's
// child, a value not in the tree).
using NodeIndex = std::uint16_t;
constexpr NodeIndex kNone = 0xFFFF;
static_assert(kMaxNodes < kNone);

// Bits of the stream, least significant first; reading past the last byte is a damaged stream.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool Next(unsigned& bit) {
        if (byte_ == bytes_.size()) {
            return false;
        }
        bit = (static_cast<unsigned>(bytes_[byte_]) >> shift_) & 1u;
        if (++shift_ == 8) {
            shift_ = 0;
            ++byte_;
        }
        return true;
    }

    bool Byte(unsigned& value) {
        value = 0;
        for (unsigned i = 0; i < 8; ++i) {
            unsigned bit = 0;
            if (!Next(bit)) {
                return false;
            }
            value |= bit << i;
        }
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t byte_ = 0;
    unsigned shift_ = 0;
};

// Bits of a stream in the making, least significant first, gathered in a word and appended to
// `out` a byte at a time.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // The low `count` (at most 32) bits of `bits`; the bits above them must be clear.
    void Put(std::uint32_t bits, unsigned count) {
        pending_ |= std::uint64_t{bits} << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(pending_));
            pending_ >>= 8;
            filled_ -= 8;
        }
    }

    // Pads the last byte with zero bits.
    void Finish() {
        if (filled_ > 0) {
            out_.push_back(static_cast<std::uint8_t>(pending_));
        }
        pending_ = 0;
        filled_ = 0;
    }

  private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t pending_ = 0;
    unsigned filled_ = 0; // below 8 between calls
};

// A symbol's code as the coder writes it: see CodingTree::CodeOf.
struct Code {
    std::uint32_t bits = 0;
    unsigned length = 0;
};

// The coding tree, kept as a ranking of its nodes by weight, heaviest (the root) first. Each
// inner node's two children stand next to each other in the ranking, the lighter one second:
// the sibling property of adaptive Huffman coding, which every update keeps. Bit 0 leads to the
// lighter child, bit 1 to the one ranked just before it.
class CodingTree {
  public:
    bool Build(const WeightTable& weights) {
        for (unsigned value = 0; value < 256; ++value) {
            if (weights[value] != 0) {
                leafOf_[value] = NewNode(value, weights[value]);
                PlaceNew(leafOf_[value]);
            }
        }
        // The two codes come last, behind every byte of their weight.
        for (const unsigned code : {kEndCode, kNewValueCode}) {
            leafOf_[code] = NewNode(code, 1);
            Append(leafOf_[code]);
        }
        // Pair the nodes from the lightest up; each parent takes its place by weight, ahead of
        // its children, so the walk comes to it in turn.
        NodeIndex lighter = order_[count_ - 1];
        while (rank_[lighter] > 0) {
            const NodeIndex heavier = order_[rank_[lighter] - 1u];
            const NodeIndex parent = NewNode(0, nodes_[heavier].weight + nodes_[lighter].weight);
            nodes_[parent].lighter = lighter;
            nodes_[lighter].parent = parent;
            nodes_[heavier].parent = parent;
            PlaceNew(parent);
            if (rank_[heavier] == 0) {
                break;
            }
            lighter = order_[rank_[heavier] - 1u];
        }
        return count_ >= 2;
    }

    // Follows the stream's bits from the root to a leaf; kNoSymbol when the bits run out.
    unsigned Decode(BitReader& bits) const {
        NodeIndex node = order_[0];
        // A path is never longer than the tree has nodes; the bound keeps that so.
        for (unsigned depth = 0; nodes_[node].lighter != kNone; ++depth) {
            unsigned bit = 0;
            if (depth == kMaxNodes || !bits.Next(bit)) {
                return kNoSymbol;
            }
            const NodeIndex lighter = nodes_[node].lighter;
            if (bit && rank_[lighter] == 0) {
                return kNoSymbol; // no sibling ranked before it: not a tree any more
            }
            node = bit ? order_[rank_[lighter] - 1u] : lighter;
        }
        return nodes_[node].value;
    }

    // The code of a symbol: the bits of its path, the root's lowest, so that it leaves a
    // BitWriter first. Climbing from the leaf meets them last to first, each shifted in below
    // the ones before. The length is 0 for a path longer than 32 bits, which needs weights in
    // the millions (StormLib's coder loses bits there): Encode writes those.
    Code CodeOf(unsigned symbol) const {
        Code code;
        for (NodeIndex node = leafOf_[symbol]; nodes_[node].parent != kNone;) {
            if (code.length == 32) {
                return Code{};
            }
            const NodeIndex parent = nodes_[node].parent;
            code.bits = (code.bits << 1) | (nodes_[parent].lighter == node ? 0u : 1u);
            ++code.length;
            node = parent;
        }
        return code;
    }

    // Writes the code of a symbol, however long.
    void Encode(unsigned symbol, BitWriter& bits) const {
        if (const Code code = CodeOf(symbol); code.length != 0) {
            bits.Put(code.bits, code.length);
            return;
        }
        std::array<std::uint8_t, kMaxNodes> path; // leaf end first
        unsigned length = 0;
        for (NodeIndex node = leafOf_[symbol]; nodes_[node].parent != kNone && length < kMaxNodes;
             node = nodes_[node].parent) {
            path[length++] = nodes_[nodes_[node].parent].lighter == node ? 0 : 1;
        }
        while (length > 0) {
            bits.Put(path[--length], 1);
        }
    }

    // Counts the changes to the tree's shape: a code read before stays right while it holds.
    std::uint64_t Shape() const { return shape_; }

    bool Has(unsigned value) const { return leafOf_[value] != kNone; }
    NodeIndex LeafOf(unsigned value) const { return leafOf_[value]; }

    // A value new to the tree: the lightest leaf becomes an inner node over itself and the new
    // value, which enters with weight 0. Coder and decoder then count it twice, whatever the
    // type: once for entering and once as a byte of the data.
    void AddValue(unsigned value) {
        ++shape_;
        const NodeIndex split = order_[count_ - 1];
        const NodeIndex heavier = NewNode(nodes_[split].value, nodes_[split].weight);
        const NodeIndex lighter = NewNode(value, 0);
        Append(heavier);
        Append(lighter);
        nodes_[heavier].parent = split;
        nodes_[lighter].parent = split;
        nodes_[split].lighter = lighter;
        leafOf_[nodes_[split].value] = heavier;
        leafOf_[value] = lighter;
        Count(lighter);
        Count(lighter);
    }

    bool Full() const { return used_ + 2 > kMaxNodes; }

    // Adds one to the weight of a leaf and of each node above it. A node whose weight now
    // passes that of nodes ranked before it first trades places with the foremost of them (its
    // whole subtree moves with it), so the ranking stays ordered by weight.
    void Count(NodeIndex node) {
        for (unsigned level = 0; node != kNone && level < kMaxNodes; ++level) {
            const std::uint32_t weight = ++nodes_[node].weight;
            const NodeIndex rank = rank_[node];
            // Mostly the node ahead still weighs as much, and nothing moves.
            if (rank > 0 && nodes_[order_[rank - 1u]].weight < weight) {
                Swap(node, order_[FirstLighter(rank - 1u, weight)]);
            }
            node = nodes_[node].parent;
        }
    }

  private:
    struct Node {
        std::uint32_t weight = 0;
        std::uint16_t value = 0; // the symbol of a leaf
        NodeIndex parent = kNone;
        NodeIndex lighter = kNone; // the lighter child; kNone for a leaf
    };

    // Symbols and node counts stay below kMaxNodes, which NodeIndex holds.
    NodeIndex NewNode(unsigned value, std::uint32_t weight) {
        const auto index = static_cast<NodeIndex>(used_++);
        nodes_[index] = Node{weight, static_cast<std::uint16_t>(value), kNone, kNone};
        return index;
    }

    // The first rank in [0, end) whose node weighs less than `weight`, or `end`: the ranking
    // is ordered, so a binary search finds it.
    unsigned FirstLighter(unsigned end, std::uint32_t weight) const {
        unsigned low = 0;
        unsigned high = end;
        while (low < high) {
            const unsigned middle = (low + high) / 2;
            if (nodes_[order_[middle]].weight >= weight) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }

    // Ranks a node of the first tree as the coders do: one at least as heavy as every node
    // before it goes first, any other behind every node at least as heavy as itself. (Ties thus
    // fall differently for the two, and the codes depend on it.)
    void PlaceNew(NodeIndex node) {
        const std::uint32_t weight = nodes_[node].weight;
        if (weight >= heaviest_) {
            heaviest_ = weight;
            InsertAt(0, node);
        } else {
            InsertAt(FirstLighter(count_, weight), node);
        }
    }

    void InsertAt(unsigned at, NodeIndex node) {
        for (unsigned i = count_; i > at; --i) {
            order_[i] = order_[i - 1];
            rank_[order_[i]] = static_cast<NodeIndex>(i);
        }
        order_[at] = node;
        rank_[node] = static_cast<NodeIndex>(at);
        ++count_;
    }

    // Puts a node last in the ranking.
    void Append(NodeIndex node) {
        order_[count_] = node;
        rank_[node] = static_cast<NodeIndex>(count_);
        ++count_;
    }

    // Trades the ranks of two nodes and with them their places in the tree: each takes the
    // other's parent, and a parent's lighter child is whichever node now holds that rank.
    void Swap(NodeIndex a, NodeIndex b) {
        ++shape_;
        const NodeIndex parentA = nodes_[a].parent;
        const NodeIndex parentB = nodes_[b].parent;
        const NodeIndex lighterRankA = parentA == kNone ? kNone : rank_[nodes_[parentA].lighter];
        const NodeIndex lighterRankB = parentB == kNone ? kNone : rank_[nodes_[parentB].lighter];
        std::swap(order_[rank_[a]], order_[rank_[b]]);
        std::swap(rank_[a], rank_[b]);
        nodes_[a].parent = parentB;
        nodes_[b].parent = parentA;
        if (parentA != kNone) {
            nodes_[parentA].lighter = order_[lighterRankA];
        }
        if (parentB != kNone) {
            nodes_[parentB].lighter = order_[lighterRankB];
        }
    }

    std::array<Node, kMaxNodes> nodes_{};
    std::array<NodeIndex, kMaxNodes> order_{};
    std::array<NodeIndex, kMaxNodes> rank_{};
    std::array<NodeIndex, kSymbols> leafOf_ = [] {
        std::array<NodeIndex, kSymbols> none{};
        none.fill(kNone);
        return none;
    }();
    unsigned used_ = 0;
    unsigned count_ = 0;
    std::uint32_t heaviest_ = 0; // while building: the heaviest node placed so far
    std::uint64_t shape_ = 0;
};

} // namespace

Result<std::size_t> DecodeHuffman(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (in.empty()) {
        return Fail("Huffman stream is empty");
    }
    // The type is the low four bits of the first byte, as StormLib reads it.
    const unsigned type = in[0] & 0x0Fu;
    if (type >= kTypeCount) {
        return Fail("Huffman stream of an unknown type");
    }
    // Type 0 adapts to every byte; the others keep their seed weights and count only the
    // values that come new into the tree.
    const bool adaptive = type == 0;
    CodingTree tree;
    if (!tree.Build(kWeights[type])) {
        return Fail("Huffman stream of an unknown type");
    }
    BitReader bits(in.subspan(1));
    std::size_t produced = 0;
    while (produced < out.size()) {
        unsigned value = tree.Decode(bits);
        if (value == kNoSymbol) {
            return Fail("Huffman stream ends without its end code");
        }
        if (value == kEndCode) {
            break;
        }
        if (value == kNewValueCode) {
            unsigned raw = 0;
            if (!bits.Byte(raw)) {
                return Fail("Huffman stream ends without its end code");
            }
            value = raw;
            // A coder sends a value this way once, when the tree lacks it.
            if (tree.Has(value) || tree.Full()) {
                return Fail("Huffman stream adds a value its tree holds");
            }
            tree.AddValue(value);
        } else if (adaptive) {
            tree.Count(tree.LeafOf(value));
        }
        out[produced++] = static_cast<std::uint8_t>(value);
    }
    return produced;
}

std::vector<std::uint8_t> EncodeHuffman(std::span<const std::uint8_t> data, std::uint8_t type) {
    std::vector<std::uint8_t> stream;
    if (type >= kTypeCount) {
        return stream;
    }
    const bool adaptive = type == 0;
    CodingTree tree;
    tree.Build(kWeights[type]);
    // Most data the coder is given comes out smaller; the rest grows the vector a few times.
    stream.reserve(data.size() + 16);
    BitWriter bits(stream);
    bits.Put(type, 8);
    // The codes last until the tree changes shape, which for the types other than 0 is only
    // when a value comes new: most symbols' codes are not climbed for but looked up.
    struct Known {
        std::uint64_t shape = UINT64_MAX;
        Code code;
    };
    std::array<Known, kSymbols> known{};
    const auto write = [&](unsigned symbol) {
        Known& entry = known[symbol];
        if (entry.shape != tree.Shape()) {
            entry = Known{tree.Shape(), tree.CodeOf(symbol)};
        }
        if (entry.code.length != 0) {
            bits.Put(entry.code.bits, entry.code.length);
        } else {
            tree.Encode(symbol, bits);
        }
    };
    for (const std::uint8_t value : data) {
        // Each step changes the tree as the decoder's does after it reads the same symbol.
        if (tree.Has(value)) {
            write(value);
            if (adaptive) {
                tree.Count(tree.LeafOf(value));
            }
        } else {
            write(kNewValueCode);
            bits.Put(value, 8);
            tree.AddValue(value);
        }
    }
    write(kEndCode);
    bits.Finish();
    return stream;
}

} // namespace mpq
