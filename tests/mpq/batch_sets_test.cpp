// The sets a change of many files keeps: stretches of the file and archived names. Each is run
// against a plain model through long random sequences of edits, as a batch makes them.
#include "mpq/format/ArchivedNames.h"
#include "mpq/format/Regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using mpq::ArchivedNames;
using mpq::Region;
using mpq::RegionSet;

// Offsets in these tests run from 0 to 599. The model has one flag for each, so a range reaching
// past this would write outside it.
constexpr std::uint64_t kSpan = 600;

using Bits = std::vector<bool>;

// Flattens the ranges to one flag per offset. Split, touching or overlapping ranges give the same
// flags as one merged range, so comparing these shows coverage only; the form of the ranges is
// left to ExpectCanonical.
Bits BitsOf(const RegionSet& set) {
    Bits bits(kSpan, false);
    for (const Region& r : set.Ranges()) {
        for (std::uint64_t at = r.offset; at < r.End(); ++at) {
            bits[at] = true;
        }
    }
    return bits;
}

// Sorted, apart (touching ranges are one), none empty.
void ExpectCanonical(const RegionSet& set) {
    const auto& ranges = set.Ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_GT(ranges[i].length, 0u);
        if (i > 0) {
            // Strictly greater, as End() is one past the last offset: {10, 5} and {15, 3} touch at
            // 15 and fail here, since they should be held as {10, 8}.
            EXPECT_GT(ranges[i].offset, ranges[i - 1].End()) << "ranges " << i - 1 << ", " << i;
        }
    }
}

// Stays inside the model without clamping: with longest 40 the offset is at most 559 and the
// length at most 39, so End() is at most 598. A length of 0 can come up, so empty regions are
// tried as well.
Region RandomRegion(std::mt19937& random, std::uint64_t longest) {
    const std::uint64_t offset = random() % (kSpan - longest);
    return Region{offset, random() % longest};
}

// The ranges may overlap, repeat or be empty, and a count of 0 gives an empty set; the constructor
// has to bring them into canonical form.
RegionSet RandomSet(std::mt19937& random, int count, std::uint64_t longest) {
    std::vector<Region> ranges;
    for (int i = 0; i < count; ++i) {
        ranges.push_back(RandomRegion(random, longest));
    }
    return RegionSet(std::move(ranges)); // in any order
}

TEST(BatchSets, RegionSetOperationsMatchAModel) {
    // A fixed seed repeats the same edits on each run, so the round and step in a failure message
    // lead back to it.
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        // Lengths up to 7 leave many separate ranges, while lengths up to 39 often overlap and
        // merge.
        const std::uint64_t longest = round % 2 ? 40 : 8;
        RegionSet set = RandomSet(random, int(random() % 30), longest);
        Bits model = BitsOf(set);
        for (int step = 0; step < 40; ++step) {
            switch (random() % 4) {
            case 0: {
                const Region r = RandomRegion(random, longest);
                set.Add(r);
                std::fill(model.begin() + std::ptrdiff_t(r.offset),
                          model.begin() + std::ptrdiff_t(r.End()), true);
                break;
            }
            case 1: {
                const Region r = RandomRegion(random, longest);
                set.Remove(r);
                std::fill(model.begin() + std::ptrdiff_t(r.offset),
                          model.begin() + std::ptrdiff_t(r.End()), false);
                break;
            }
            case 2: {
                const RegionSet other = RandomSet(random, int(random() % 20), longest);
                const Bits bits = BitsOf(other);
                set.Add(other);
                for (std::size_t i = 0; i < kSpan; ++i) {
                    model[i] = model[i] || bits[i];
                }
                break;
            }
            default: {
                const RegionSet other = RandomSet(random, int(random() % 20), longest);
                const Bits bits = BitsOf(other);
                set.Remove(other);
                for (std::size_t i = 0; i < kSpan; ++i) {
                    model[i] = model[i] && !bits[i];
                }
                break;
            }
            }
            // Stops at the first difference, as later steps would only build on a set that has
            // already gone wrong.
            ASSERT_EQ(BitsOf(set), model) << "round " << round << ", step " << step;
            ExpectCanonical(set);
        }
    }
}

TEST(BatchSets, ArchivedNamesMatchAModel) {
    // Spellings of few names, so that most edits meet a name held in another spelling.
    const std::vector<std::string> spellings = {"a\\b.txt",  "A/B.TXT", "a/b.txt", "war3map.j",
                                                "WAR3MAP.J", "x",       "X",       "(listfile)"};
    // Gives the key that spellings of one name share: "a/b.txt" and "a\b.txt" both become
    // "A\B.TXT". The eight spellings above come down to four keys.
    auto folded = [](std::string name) {
        for (char& c : name) {
            c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return name;
    };
    std::mt19937 random(11);
    ArchivedNames names;
    // The model: each name held, folded and as first spelled, in the order they came.
    std::vector<std::pair<std::string, std::string>> order;
    std::map<std::string, bool> held;
    for (int step = 0; step < 20000; ++step) {
        // Mostly many distinct names, so the table grows, sheds erased slots and shrinks.
        std::string name = random() % 4 == 0
                               ? spellings[random() % spellings.size()]
                               : "war3mapImported\\f" + std::to_string(random() % 3000) +
                                     (random() % 2 ? ".mdx" : ".MDX");
        const std::string key = folded(name);
        // A key not met before starts as false. The reference lets both branches below update the
        // entry in place.
        bool& isHeld = held[key];
        if (random() % 3 == 0) {
            EXPECT_EQ(names.Erase(name), isHeld) << name;
            if (isHeld) {
                // Dropping the entry loses its place and spelling: after "x", "a/b.txt", an erase
                // of "X" and an insert of "X", the order is "a/b.txt", "X".
                std::erase_if(order, [&](const auto& o) { return o.first == key; });
            }
            isHeld = false;
        } else {
            EXPECT_EQ(names.Insert(std::string_view(name)), !isHeld) << name;
            // Inserting a held name again must change neither its place nor its first spelling, so
            // the model is left alone.
            if (!isHeld) {
                order.emplace_back(key, name);
            }
            isHeld = true;
        }
        ASSERT_EQ(names.Size(), order.size());
        // Listing takes time in proportion to the names held, so the order is compared only now
        // and then, the size at each step.
        if (step % 1000 == 0) {
            std::vector<std::string> listed;
            names.ForEach([&](const std::string& n) { listed.push_back(n); });
            ASSERT_EQ(listed.size(), order.size());
            for (std::size_t i = 0; i < listed.size(); ++i) {
                ASSERT_EQ(listed[i], order[i].second) << "step " << step << ", name " << i;
            }
        }
    }
    std::vector<std::string> spelled;
    for (const auto& [key, name] : order) {
        // Looks up by the folded key, which often differs from the spelling held. This has to come
        // before Take, which empties the set.
        EXPECT_TRUE(names.Contains(key));
        spelled.push_back(name);
    }
    EXPECT_EQ(names.Take(), spelled);
    EXPECT_EQ(names.Size(), 0u);
}

} // namespace
