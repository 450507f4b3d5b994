#include "mpq/codec/Adpcm.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace mpq {

namespace {

// The step sizes the index walks over: the IMA ADPCM table, each about 1.1 times the one
// before.
constexpr std::array<int, 89> kStepSizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

// How far a sample's code moves its channel's step index, by the code's low five bits (its
// sign and top magnitude bit play no part).
constexpr std::array<int, 32> kIndexMoves = {
    -1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7,
    -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8,
};

constexpr int kFirstIndex = 44;
constexpr int kLastIndex = static_cast<int>(kStepSizes.size()) - 1;

// Two codes carry no new sample. The first repeats the channel's last sample and makes its
// step one smaller; the second makes the step eight larger and keeps the turn on the channel,
// whose sample code follows.
constexpr std::uint8_t kRepeatCode = 0x80;
constexpr std::uint8_t kLargerStepCode = 0x81;
constexpr int kLargerStepJump = 8;
// In a sample's code: the sign of its change, below it the magnitude bits, the largest part of
// the step first.
constexpr std::uint8_t kNegative = 0x40;
constexpr int kMagnitudeBits = 6;

constexpr std::size_t kMaxChannels = 2;
constexpr std::size_t kHeaderSize = 2; // a zero byte and the shift

struct Channel {
    int sample = 0;
    int index = kFirstIndex; // within kStepSizes: every change is held to [0, kLastIndex]
};

int StepSize(const Channel& channel) {
    return kStepSizes[static_cast<std::size_t>(channel.index)];
}

// The channel count of a stream, 0 for one neither mono nor stereo.
std::size_t ChannelCount(int channels) {
    return channels >= 1 && channels <= static_cast<int>(kMaxChannels)
               ? static_cast<std::size_t>(channels)
               : 0;
}

int LoadSample(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The code's index move, kept inside the table.
int MovedIndex(int index, std::uint8_t code) {
    return std::clamp(index + kIndexMoves[code & 0x1F], 0, kLastIndex);
}

// The sample a code leads to: the step shifted by the stream's shift, plus the step halved once
// more for each magnitude bit further down, added or taken off by the sign, held to 16 bits.
int NextSample(int previous, std::uint8_t code, int step, unsigned shift) {
    int change = step >> shift;
    for (int bit = 0; bit < kMagnitudeBits; ++bit) {
        if (code & (1u << bit)) {
            change += step >> bit;
        }
    }
    const int sample = (code & kNegative) ? previous - change : previous + change;
    return std::clamp(sample, -32768, 32767);
}

// Whole 16-bit samples into a buffer; one that no longer fits ends the output.
class SampleWriter {
  public:
    explicit SampleWriter(std::span<std::uint8_t> out) : out_(out) {}

    bool Put(int sample) {
        if (out_.size() - written_ < 2) {
            return false;
        }
        out_[written_] = static_cast<std::uint8_t>(sample & 0xFF);
        out_[written_ + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
        written_ += 2;
        return true;
    }

    std::size_t Written() const { return written_; }

  private:
    std::span<std::uint8_t> out_;
    std::size_t written_ = 0;
};

void AppendSample(std::vector<std::uint8_t>& out, int sample) {
    out.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    out.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
}

} // namespace

Result<std::size_t> DecodeAdpcm(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                int channels) {
    const std::size_t channelCount = ChannelCount(channels);
    if (channelCount == 0) {
        return Fail("ADPCM stream of an unknown channel count");
    }
    SampleWriter writer(out);
    if (in.size() < kHeaderSize) {
        return writer.Written();
    }
    // StormLib shifts a 32-bit step by the stored byte, which its x86 build takes modulo 32;
    // every value a coder writes is below that anyway.
    const unsigned shift = in[1] & 31u;
    std::array<Channel, kMaxChannels> state{};
    std::size_t at = kHeaderSize;
    for (std::size_t c = 0; c < channelCount; ++c, at += 2) {
        if (in.size() - at < 2) {
            return writer.Written();
        }
        state[c].sample = LoadSample(in, at);
        if (!writer.Put(state[c].sample)) {
            return writer.Written();
        }
    }
    std::size_t turn = 0;
    for (; at < in.size(); ++at) {
        const std::uint8_t code = in[at];
        Channel& channel = state[turn];
        if (code == kLargerStepCode) {
            channel.index = std::min(channel.index + kLargerStepJump, kLastIndex);
            continue; // the turn stays
        }
        if (code == kRepeatCode) {
            channel.index = std::max(channel.index - 1, 0);
        } else {
            // Codes 0x82 and up are samples too: the top bit plays no part in them.
            channel.sample = NextSample(channel.sample, code, StepSize(channel), shift);
            channel.index = MovedIndex(channel.index, code);
        }
        if (!writer.Put(channel.sample)) {
            break;
        }
        turn = turn + 1 == channelCount ? 0 : turn + 1;
    }
    return writer.Written();
}

std::vector<std::uint8_t> EncodeAdpcm(std::span<const std::uint8_t> pcm, int channels,
                                      int bitsPerStep) {
    const std::size_t channelCount = ChannelCount(channels);
    if (channelCount == 0) {
        return {};
    }
    const int bits = bitsPerStep == 4 || bitsPerStep == 6 ? bitsPerStep : 5;
    // One bit of the step is the sign; the others are magnitude bits, and the same count is
    // the shift of the base every sample's change starts from.
    const int shift = bits - 1;
    const std::size_t samples = pcm.size() / 2;
    std::vector<std::uint8_t> out;
    // One byte a sample, a few more for the step-size codes.
    out.reserve(kHeaderSize + samples + samples / 8 + 16);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(shift));
    std::array<Channel, kMaxChannels> state{};
    std::size_t next = 0;
    for (; next < samples && next < channelCount; ++next) {
        state[next].sample = LoadSample(pcm, 2 * next);
        AppendSample(out, state[next].sample);
    }
    std::size_t turn = 0;
    for (; next < samples; ++next) {
        Channel& channel = state[turn];
        turn = turn + 1 == channelCount ? 0 : turn + 1;
        const int difference = LoadSample(pcm, 2 * next) - channel.sample;
        const int distance = std::abs(difference);
        int step = StepSize(channel);
        // A change too small for any code repeats the sample; the step shrinks for the next.
        if (distance < (step >> bits)) {
            channel.index = std::max(channel.index - 1, 0);
            out.push_back(kRepeatCode);
            continue;
        }
        // A change beyond twice the step grows the step first, eight places at a time.
        while (distance > 2 * step && channel.index < kLastIndex) {
            channel.index = std::min(channel.index + kLargerStepJump, kLastIndex);
            step = StepSize(channel);
            out.push_back(kLargerStepCode);
        }
        // The magnitude bits from the largest part down, each taken while the sum stays
        // within the distance.
        std::uint8_t code = difference < 0 ? kNegative : 0;
        int covered = 0;
        for (int bit = 0; bit < shift; ++bit) {
            const int part = step >> bit;
            if (covered + part <= distance) {
                covered += part;
                code = static_cast<std::uint8_t>(code | (1u << bit));
            }
        }
        channel.sample = NextSample(channel.sample, code, step, static_cast<unsigned>(shift));
        channel.index = MovedIndex(channel.index, code);
        out.push_back(code);
    }
    return out;
}

} // namespace mpq
