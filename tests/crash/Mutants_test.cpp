// The four commands on mutants of real maps: header fields, hash entries and block entries
// changed one at a time (counts that are too large or no power of two, block indexes with high
// bits, other languages, two names for one block, lying flags and sizes, damaged list data).
// Every mutant that StormLib opens must see each command refused with the file as it was, or
// done with every file StormLib read before intact. FENWRIGHT_MUTANTS=long takes every real map,
// every mutation on each of its chosen files and random bit flips in its tables
// (FENWRIGHT_MUTANT_SEED sets their seed). FENWRIGHT_MUTANT_KEEP=FOLDER keeps there every mutant
// that a command broke the rule on, named by its number, for a closer look.
#include "ChangeJudge.h"

#include "common/Fixtures.h"
#include "mpq/base/Bytes.h"
#include "mpq/format/Crypt.h"
#include "mpq/format/Header.h"
#include "mpq/read/MpqArchive.h"
#include "mpq/format/Tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace change_judge;
using mpq::BlockEntry;
using mpq::HashEntry;
using testing_support::TempFolder;

// A map's bytes with its tables decoded, to make mutants of.
struct MapParts {
    std::string bytes;
    mpq::ArchiveLayout layout;
    std::vector<HashEntry> hash;
    std::vector<BlockEntry> blocks;

    static std::optional<MapParts> Read(const fs::path& map) {
        auto archive = mpq::MpqArchive::Open(map.string());
        if (!archive) {
            return std::nullopt;
        }
        return MapParts{testing_support::ReadWholeFile(map), archive->Layout(),
                        archive->HashTable(), archive->BlockTable()};
    }

    std::optional<std::uint32_t> Slot(const std::string& name) const {
        return mpq::FindInHashTable(hash, name);
    }
    std::optional<std::uint32_t> Block(const std::string& name) const {
        auto slot = Slot(name);
        if (!slot || hash[*slot].Block() >= blocks.size()) {
            return std::nullopt;
        }
        return hash[*slot].Block();
    }

    std::string WithBytes(std::uint64_t position, const std::vector<std::uint8_t>& data) const {
        std::string mutant = bytes;
        for (std::size_t i = 0; i < data.size() && position + i < mutant.size(); ++i) {
            mutant[position + i] = static_cast<char>(data[i]);
        }
        return mutant;
    }
    std::string WithHeaderWord(std::uint32_t at, std::uint32_t value, unsigned width = 4) const {
        std::vector<std::uint8_t> data(width);
        for (unsigned i = 0; i < width; ++i) {
            data[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return WithBytes(layout.archiveOffset + at, data);
    }
    std::uint32_t HeaderWord(std::uint32_t at) const {
        return mpq::Load32(reinterpret_cast<const std::uint8_t*>(bytes.data()) +
                           layout.archiveOffset + at);
    }
    std::string WithHash(const std::vector<HashEntry>& table) const {
        return WithBytes(mpq::FilePosition(layout, layout.hashTableOffset),
                         mpq::EncodeHashTable(table));
    }
    std::string WithBlocks(const std::vector<BlockEntry>& table) const {
        return WithBytes(mpq::FilePosition(layout, layout.blockTableOffset),
                         mpq::EncodeBlockTable(table));
    }
};

constexpr std::uint32_t kHashCount = 24;
constexpr std::uint32_t kBlockCount = 28;
constexpr std::uint32_t kHashOffset = 16;
constexpr std::uint32_t kBlockOffset = 20;
constexpr const char* kAlias = "judge-alias.txt";

using Make = std::function<std::optional<std::string>(const MapParts&, const std::string&)>;

struct Mutation {
    std::string what;
    bool onFile; // changes the entries or data of one chosen file
    Make make;
};

Mutation HeaderWord(std::string what, std::uint32_t at,
                    std::function<std::uint32_t(std::uint32_t)> change, unsigned width = 4) {
    return {std::move(what), false,
            [=](const MapParts& map, const std::string&) -> std::optional<std::string> {
                const std::uint32_t old =
                    width == 4 ? map.HeaderWord(at) : map.HeaderWord(at) & 0xFFFF;
                return map.WithHeaderWord(at, change(old), width);
            }};
}

Mutation OnHashEntry(std::string what, std::function<void(const MapParts&, HashEntry&)> change) {
    return {std::move(what), true,
            [=](const MapParts& map, const std::string& name) -> std::optional<std::string> {
                auto slot = map.Slot(name);
                if (!slot) {
                    return std::nullopt;
                }
                std::vector<HashEntry> table = map.hash;
                change(map, table[*slot]);
                return map.WithHash(table);
            }};
}

// A second hash entry for the file's block, under `alias` (or under its own name again).
Mutation SecondEntry(std::string what, bool sameName) {
    return {std::move(what), true,
            [=](const MapParts& map, const std::string& name) -> std::optional<std::string> {
                auto slot = map.Slot(name);
                const std::string second = sameName ? name : kAlias;
                std::vector<HashEntry> table = map.hash;
                // A duplicate goes after the original on its probe path, an alias where the
                // alias leads.
                auto free = slot ? mpq::FreeSlotFor(table, second) : std::nullopt;
                if (!free) {
                    return std::nullopt;
                }
                table[*free] = HashEntry{mpq::HashName(second, mpq::HashType::NameA),
                                         mpq::HashName(second, mpq::HashType::NameB), 0, 0,
                                         table[*slot].blockIndex};
                return map.WithHash(table);
            }};
}

Mutation OnBlock(std::string what,
                 std::function<bool(const MapParts&, std::uint32_t, BlockEntry&)> change) {
    return {std::move(what), true,
            [=](const MapParts& map, const std::string& name) -> std::optional<std::string> {
                auto index = map.Block(name);
                if (!index) {
                    return std::nullopt;
                }
                std::vector<BlockEntry> table = map.blocks;
                if (!change(map, *index, table[*index]) || table == map.blocks) {
                    return std::nullopt;
                }
                return map.WithBlocks(table);
            }};
}

Mutation FlagFlipped(std::string what, std::uint32_t flag) {
    return OnBlock(std::move(what), [=](const MapParts&, std::uint32_t, BlockEntry& block) {
        block.flags ^= flag;
        return true;
    });
}

// One byte of the file's stored data, `at` of the way into it, with its bits inverted.
Mutation DataByte(std::string what, double at) {
    return {std::move(what), true,
            [=](const MapParts& map, const std::string& name) -> std::optional<std::string> {
                auto index = map.Block(name);
                if (!index || map.blocks[*index].storedSize == 0) {
                    return std::nullopt;
                }
                const BlockEntry& block = map.blocks[*index];
                const std::uint64_t position =
                    mpq::FilePosition(map.layout, block.offset) +
                    static_cast<std::uint64_t>(at * (block.storedSize - 1));
                if (position >= map.bytes.size()) {
                    return std::nullopt;
                }
                const auto byte = static_cast<std::uint8_t>(map.bytes[position]);
                return map.WithBytes(position, {static_cast<std::uint8_t>(~byte)});
            }};
}

std::vector<Mutation> Catalogue() {
    using mpq::kFileAdjustKey;
    using mpq::kFileCompress;
    using mpq::kFileEncrypted;
    using mpq::kFileExists;
    using mpq::kFileImplode;
    using mpq::kFileSectorCrc;
    using mpq::kFileSingleUnit;
    return {
        HeaderWord("hash count with bit 28 set", kHashCount, [](auto n) { return n | 1u << 28; }),
        HeaderWord("hash count + 64", kHashCount, [](auto n) { return n + 64; }),
        HeaderWord("hash count - 1 (no power of two)", kHashCount, [](auto n) { return n - 1; }),
        HeaderWord("hash count doubled", kHashCount, [](auto n) { return n * 2; }),
        HeaderWord("block count + 1", kBlockCount, [](auto n) { return n + 1; }),
        HeaderWord("block count - 1", kBlockCount, [](auto n) { return n - 1; }),
        HeaderWord("block count with bit 28 set", kBlockCount, [](auto n) { return n | 1u << 28; }),
        HeaderWord("block count x 4096", kBlockCount, [](auto n) { return n * 4096; }),
        HeaderWord("hash table offset + 16", kHashOffset, [](auto n) { return n + 16; }),
        HeaderWord("block table offset + 16", kBlockOffset, [](auto n) { return n + 16; }),
        HeaderWord("block table offset beyond the file", kBlockOffset,
                   [](auto n) { return n | 1u << 30; }),
        HeaderWord(
            "sector shift + 1", 14, [](auto n) { return n + 1; }, 2),
        HeaderWord(
            "sector shift - 1", 14, [](auto n) { return n - 1; }, 2),
        HeaderWord(
            "format version 1", 12, [](auto) { return 1u; }, 2),

        OnHashEntry("block index with bit 28 set",
                    [](const MapParts&, HashEntry& e) { e.blockIndex |= 1u << 28; }),
        OnHashEntry("block index with its top four bits set",
                    [](const MapParts&, HashEntry& e) { e.blockIndex |= 0xF0000000u; }),
        OnHashEntry("block index past the block table",
                    [](const MapParts& map, HashEntry& e) {
                        e.blockIndex = static_cast<std::uint32_t>(map.blocks.size());
                    }),
        OnHashEntry("language 0x409", [](const MapParts&, HashEntry& e) { e.language = 0x409; }),
        OnHashEntry("platform 1", [](const MapParts&, HashEntry& e) { e.platform = 1; }),
        OnHashEntry("name hash A with bit 0 inverted",
                    [](const MapParts&, HashEntry& e) { e.nameA ^= 1; }),
        OnHashEntry("hash entry marked deleted",
                    [](const MapParts&, HashEntry& e) { e.blockIndex = mpq::kHashDeleted; }),
        OnHashEntry("hash entry marked empty",
                    [](const MapParts&, HashEntry& e) { e.blockIndex = mpq::kHashEmpty; }),
        SecondEntry("a second name for its block", false),
        SecondEntry("a second entry of its name for its block", true),

        FlagFlipped("single-unit flag inverted", kFileSingleUnit),
        FlagFlipped("compress flag inverted", kFileCompress),
        FlagFlipped("implode flag inverted", kFileImplode),
        FlagFlipped("encrypted flag inverted", kFileEncrypted),
        FlagFlipped("key-adjust flag inverted", kFileAdjustKey),
        FlagFlipped("exists flag inverted", kFileExists),
        FlagFlipped("sector checksum flag inverted", kFileSectorCrc),
        OnBlock("stored size 0",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.storedSize = 0;
                    return true;
                }),
        OnBlock("stored size halved",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.storedSize /= 2;
                    return true;
                }),
        OnBlock("stored size + 4096",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.storedSize += 4096;
                    return true;
                }),
        OnBlock("stored size 0xFFFFFFFF",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.storedSize = 0xFFFFFFFF;
                    return true;
                }),
        OnBlock("file size doubled",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.fileSize *= 2;
                    return true;
                }),
        OnBlock("file size - 1",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.fileSize -= 1;
                    return true;
                }),
        OnBlock("file size 0",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.fileSize = 0;
                    return true;
                }),
        OnBlock("file size 1000 times the stored size",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.fileSize = b.storedSize * 1000;
                    return true;
                }),
        OnBlock("file size 0x7FFFFFFF",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.fileSize = 0x7FFFFFFF;
                    return true;
                }),
        OnBlock("offset + 1",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.offset += 1;
                    return true;
                }),
        OnBlock("offset beyond the file",
                [](const MapParts&, std::uint32_t, BlockEntry& b) {
                    b.offset |= 1u << 30;
                    return true;
                }),
        OnBlock("offset of the next block",
                [](const MapParts& map, std::uint32_t index, BlockEntry& b) {
                    const BlockEntry& next = map.blocks[(index + 1) % map.blocks.size()];
                    b.offset = next.offset;
                    return next.storedSize > 0;
                }),
        DataByte("first stored byte inverted (a sector table's first word)", 0.0),
        DataByte("a stored byte half way inverted", 0.5),
    };
}

// The files a map's mutations change: the script, the terrain, an encrypted file, the list and
// the attributes, those of them it holds.
std::vector<std::string> ChosenFiles(const MapParts& map, const std::vector<std::string>& names) {
    std::vector<std::string> chosen;
    auto held = [&](const std::string& name) {
        return map.Block(name) && std::find(chosen.begin(), chosen.end(), name) == chosen.end();
    };
    for (const std::string name : {"war3map.j", "war3map.w3e", "staredit\\scenario.chk"}) {
        if (held(name)) {
            chosen.push_back(name);
        }
    }
    for (const std::string& name : names) {
        if (held(name) && (map.blocks[*map.Block(name)].flags & mpq::kFileEncrypted) &&
            name.front() != '(') {
            chosen.push_back(name);
            break;
        }
    }
    for (const std::string name : {"(listfile)", "(attributes)"}) {
        if (held(name)) {
            chosen.push_back(name);
        }
    }
    return chosen;
}

struct Mutant {
    std::string label;
    std::string bytes;
    std::size_t source = 0; // which map it comes from
};

// One bit of a decoded table entry or header word, drawn from `random`.
std::optional<Mutant> RandomFlip(const MapParts& map, std::mt19937& random) {
    const auto bit = static_cast<std::uint32_t>(random() % 32);
    switch (random() % 3) {
    case 0: {
        const auto word = static_cast<std::uint32_t>(1 + random() % 7); // past the signature
        return Mutant{"header word " + std::to_string(word) + " bit " + std::to_string(bit),
                      map.WithHeaderWord(4 * word, map.HeaderWord(4 * word) ^ (1u << bit))};
    }
    case 1: {
        if (map.hash.empty()) {
            return std::nullopt;
        }
        std::vector<HashEntry> table = map.hash;
        const std::size_t slot = random() % table.size();
        const std::size_t field = random() % 4;
        HashEntry& entry = table[slot];
        std::uint32_t* words[] = {&entry.nameA, &entry.nameB, nullptr, &entry.blockIndex};
        if (words[field]) {
            *words[field] ^= 1u << bit;
        } else if (bit < 16) {
            entry.language ^= static_cast<std::uint16_t>(1u << bit);
        } else {
            entry.platform ^= static_cast<std::uint16_t>(1u << (bit - 16));
        }
        return Mutant{"hash entry " + std::to_string(slot) + " word " + std::to_string(field) +
                          " bit " + std::to_string(bit),
                      map.WithHash(table)};
    }
    default: {
        if (map.blocks.empty()) {
            return std::nullopt;
        }
        std::vector<BlockEntry> table = map.blocks;
        const std::size_t index = random() % table.size();
        const std::size_t field = random() % 4;
        std::uint32_t* words[] = {&table[index].offset, &table[index].storedSize,
                                  &table[index].fileSize, &table[index].flags};
        *words[field] ^= 1u << bit;
        return Mutant{"block " + std::to_string(index) + " word " + std::to_string(field) +
                          " bit " + std::to_string(bit),
                      map.WithBlocks(table)};
    }
    }
}

bool LongForm() {
    const char* form = std::getenv("FENWRIGHT_MUTANTS");
    return form && std::string(form) == "long";
}

std::vector<fs::path> SourceMaps() {
    if (LongForm()) {
        return testing_support::FixtureArchives();
    }
    const fs::path fixtures = testing_support::FixturesFolder();
    return {fixtures / "inwc3__JMPQ3" / "normalMap.w3x", fixtures / "inwc3__JMPQ3" / "w3x2ini.w3x",
            fixtures / "inwc3__JMPQ3" / "implodedTest.w3x",
            fixtures / "sethmachine__pyw3x" / "Test.w3x"};
}

// The short form takes every other mutation of each map, in turns, and one chosen file for the
// mutations that change a file, a different one for each mutation; the long form all of them.
// A real map to make mutants of, and the names its mutants are read with: the original's listed
// names among them, so that a mutant's damaged list does not hide them.
struct Source {
    fs::path path;
    MapParts parts;
    std::vector<std::string> names;
};

std::optional<Source> LoadSource(const fs::path& path, const fs::path& work) {
    auto parts = MapParts::Read(path);
    if (!parts) {
        return std::nullopt;
    }
    Source source{path, std::move(*parts), LookupNames(path)};
    const StormView original = ReadWithStorm(path, source.names, work);
    source.names.insert(source.names.end(), original.listed.begin(), original.listed.end());
    source.names.push_back(kAlias);
    return source;
}

std::vector<Mutant> MakeMutants(const std::vector<Source>& sources) {
    const bool all = LongForm();
    const std::vector<Mutation> catalogue = Catalogue();
    std::vector<Mutant> mutants;
    for (std::size_t m = 0; m < sources.size(); ++m) {
        const MapParts& parts = sources[m].parts;
        const std::string map = sources[m].path.filename().string();
        const std::vector<std::string> files = ChosenFiles(parts, sources[m].names);
        for (std::size_t j = 0; j < catalogue.size(); ++j) {
            if (!all && (m + j) % 2 != 0) {
                continue;
            }
            const Mutation& mutation = catalogue[j];
            std::vector<std::string> targets = {""};
            if (mutation.onFile && all) {
                targets = files;
            } else if (mutation.onFile) {
                targets = files.empty()
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{files[(m + j / 2) % files.size()]};
            }
            for (const std::string& target : targets) {
                auto bytes = mutation.make(parts, target);
                if (bytes && *bytes != parts.bytes) {
                    mutants.push_back(Mutant{map + ": " + mutation.what +
                                                 (target.empty() ? "" : " (" + target + ")"),
                                             std::move(*bytes), m});
                }
            }
        }
        if (all) {
            const char* seedText = std::getenv("FENWRIGHT_MUTANT_SEED");
            std::mt19937 random(static_cast<std::uint32_t>(
                (seedText ? std::strtoul(seedText, nullptr, 10) : 1) * 1000003u + m));
            for (int flip = 0; flip < 64; ++flip) {
                if (auto mutant = RandomFlip(parts, random);
                    mutant && mutant->bytes != parts.bytes) {
                    mutant->label = map + ": random flip, " + mutant->label;
                    mutant->source = m;
                    mutants.push_back(std::move(*mutant));
                }
            }
        }
    }
    return mutants;
}

// What the four commands did on a set of mutants.
struct Tally {
    std::size_t opened = 0;  // mutants StormLib opens
    std::size_t leftOut = 0; // of them, with files it hangs, crashes or reads unwritten memory on
    std::size_t runs = 0, refused = 0, intact = 0;
    std::vector<std::string> violations, notes;
};

Tally RunMutants(const std::vector<Mutant>& mutants, const std::vector<Source>& sources,
                 const fs::path& folder) {
    std::mutex lock;
    Tally tally;
    ForEachInParallel(mutants.size(), [&](std::size_t i) {
        const Mutant& mutant = mutants[i];
        const std::vector<std::string>& names = sources[mutant.source].names;
        const fs::path work = folder / ("m" + std::to_string(i));
        fs::create_directory(work);
        const fs::path file = work / "mutant.w3x";
        testing_support::WriteWholeFile(file, mutant.bytes);
        const StormView before = ReadStableWithStorm(file, names, work);
        if (!before.opened) {
            return;
        }
        std::vector<std::string> found, noted;
        std::size_t refused = 0, intact = 0;
        for (Command command : kCommands) {
            const fs::path run = work / CommandName(command);
            fs::create_directory(run);
            const fs::path copy = run / "mutant.w3x";
            testing_support::WriteWholeFile(copy, mutant.bytes);
            const Outcome outcome =
                RunAndJudge(copy, before, names, ChooseChange(command, before), run);
            refused += outcome.kind == Outcome::RefusedUnchanged;
            intact += outcome.kind == Outcome::DoneIntact;
            const std::string line =
                mutant.label + ", " + CommandName(command) + ": " + outcome.Summary();
            if (outcome.kind == Outcome::Violation) {
                found.push_back(line);
            } else if (!outcome.notes.empty()) {
                noted.push_back(line);
            }
        }
        std::error_code ignored;
        if (const char* keep = std::getenv("FENWRIGHT_MUTANT_KEEP"); keep && !found.empty()) {
            fs::create_directories(keep, ignored);
            fs::copy_file(file, fs::path(keep) / ("mutant-" + std::to_string(i) + ".w3x"),
                          fs::copy_options::overwrite_existing, ignored);
            for (std::string& violation : found) {
                violation = "[mutant-" + std::to_string(i) + "] " + violation;
            }
        }
        fs::remove_all(work, ignored);
        std::lock_guard<std::mutex> held(lock);
        ++tally.opened;
        tally.leftOut += !before.notes.empty();
        tally.runs += std::size(kCommands);
        tally.refused += refused;
        tally.intact += intact;
        tally.violations.insert(tally.violations.end(), found.begin(), found.end());
        tally.notes.insert(tally.notes.end(), noted.begin(), noted.end());
    });
    std::sort(tally.violations.begin(), tally.violations.end());
    std::sort(tally.notes.begin(), tally.notes.end());
    return tally;
}

void PrintTally(const std::string& what, std::size_t mutants, const Tally& tally, double seconds) {
    std::printf("\n%s: %zu mutants, %zu that StormLib opens (%zu with files it hangs, crashes or "
                "reads unwritten memory on, left out); %zu runs: %zu refused unchanged, %zu done "
                "intact, %zu violations; %.1f s\n",
                what.c_str(), mutants, tally.opened, tally.leftOut, tally.runs, tally.refused,
                tally.intact, tally.violations.size(), seconds);
    for (const std::string& violation : tally.violations) {
        std::printf("  %s\n", violation.c_str());
    }
    if (!tally.notes.empty()) {
        std::printf("noted, within the rule:\n");
    }
    for (const std::string& note : tally.notes) {
        std::printf("  %s\n", note.c_str());
    }
    std::fflush(stdout);
}

TEST(FaithfulChange, MutantsOfRealMapsAreRefusedUnchangedOrChangedWithEveryFileIntact) {
    SKIP_WITHOUT_FIXTURES();
    const auto start = std::chrono::steady_clock::now();
    TempFolder folder;
    std::vector<Source> sources;
    for (const fs::path& path : SourceMaps()) {
        if (auto source = LoadSource(path, folder.path())) {
            sources.push_back(std::move(*source));
        }
    }
    ASSERT_FALSE(sources.empty()) << "none of the real maps to mutate is there";
    const std::vector<Mutant> mutants = MakeMutants(sources);
    const Tally tally = RunMutants(mutants, sources, folder.path());
    PrintTally(std::string(LongForm() ? "long" : "short") + " form, " +
                   std::to_string(sources.size()) + " maps",
               mutants.size(), tally,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(tally.violations.empty())
        << tally.violations.size() << " violations, the first: " << tally.violations.front();
}

// One mutant of a real map, named by the map, the mutation and the file it changes.
struct NamedMutant {
    const char* map;
    const char* mutation;
    const char* file;
};

void ExpectFaithfulOn(const std::vector<NamedMutant>& cases) {
    TempFolder folder;
    std::vector<Source> sources;
    std::vector<Mutant> mutants;
    const std::vector<Mutation> catalogue = Catalogue();
    for (const NamedMutant& test : cases) {
        auto source = LoadSource(testing_support::FixturesFolder() / test.map, folder.path());
        ASSERT_TRUE(source) << test.map;
        auto mutation = std::find_if(catalogue.begin(), catalogue.end(),
                                     [&](const Mutation& m) { return m.what == test.mutation; });
        ASSERT_NE(mutation, catalogue.end()) << test.mutation;
        auto bytes = mutation->make(source->parts, test.file);
        ASSERT_TRUE(bytes) << test.map << ": " << test.mutation << " (" << test.file << ")";
        mutants.push_back(
            Mutant{std::string(test.map) + ": " + test.mutation + " (" + test.file + ")",
                   std::move(*bytes), sources.size()});
        sources.push_back(std::move(*source));
    }
    const Tally tally = RunMutants(mutants, sources, folder.path());
    EXPECT_EQ(tally.opened, mutants.size()) << "StormLib no longer opens every one of them";
    for (const std::string& violation : tally.violations) {
        ADD_FAILURE() << violation;
    }
}

// Mutants on which a command once broke the rule.
TEST(FaithfulChange, MutantsThatOnceBrokeTheRuleNoLongerDo) {
    SKIP_WITHOUT_FIXTURES();
    ExpectFaithfulOn({
        // Encrypted but claiming no stored bytes: a rename gave it a new key and left its bytes
        // under the old one.
        {"bwapi__bwapi/EventTest.scm", "stored size 0", "staredit\\scenario.chk"},
        // The same, its key adjusted to its offset: a compaction moved it and kept the old key.
        {"inwc3__JMPQ3/wavTest.w3x", "stored size 0", "(attributes)"},
        // Stored whole, so read to its size past the stored size it claims: into the list and
        // the tables that a change rewrote and zeroed.
        {"sethmachine__pyw3x/Test.w3x", "compress flag inverted", "war3map.w3e"},
        {"bwapi__bwapi/caps.mpq", "compress flag inverted", "caps.dat"},
        // In a map with an HM3W header the readers take no file as a single unit: a rename
        // (here) or a compaction that moved such a file re-encrypted it as one unit.
        {"inwc3__JMPQ3/pkwareTest.w3x", "single-unit flag inverted", "war3map.w3e"},
        {"sethmachine__pyw3x/(2)EchoIsles.w3x", "single-unit flag inverted", "(listfile)"},
        // The damaged sector table points past the stored bytes, and StormLib hands back what
        // lies there (the list and the hash table), which every change rewrote and zeroed.
        {"bwapi__bwapi/caps.mpq", "first stored byte inverted (a sector table's first word)",
         "caps.dat"},
        // The header's block count runs past the file's end: StormLib renumbers the blocks and
        // reads the name whose block no longer exists as another file's bytes, which it stopped
        // doing once a change wrote the table with its true count.
        {"inwc3__JMPQ3/spazzledMap.w3x", "exists flag inverted", "war3map.j"},
    });
}

} // namespace
