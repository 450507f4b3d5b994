// Makes the benchmark inputs with StormLib's archive API: maps shaped like Warcraft III maps and
// disk files to add. Contents are made to compress as map data does (script text, binary records,
// already-compressed textures), not runs of zeros; the same seed gives the same bytes.
//
//   make_archive map OUT MEGABYTES FILES [SEED]   a map of about MEGABYTES on disk and FILES
//       files, PKWARE-compressed, 4096-byte sectors, with (listfile) and (attributes), behind a
//       512-byte HM3W map header; it holds war3map.wtg and the other usual map files
//   make_archive data OUT BYTES [SEED]            a disk file of map-like data
//   make_archive folder OUT FILES [SEED]          a folder of FILES small files (64 to 1024
//       bytes of script text or records), a hundred to a subfolder, to add with --folder
#include <StormLib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds test inputs from a seeded generator: MakeContent turns a kind, a size and the generator
// into bytes, and the map, data and folder commands put such contents into an archive, one file or
// a folder tree. One generator is passed by reference through a whole command, so the order of the
// draws is part of the result: an added, dropped or moved draw changes what follows. A map is
// first written as a plain archive beside the output, then copied behind its header. Its file
// sizes are corrected along the way by how well the earlier files compressed.
enum class Kind { Script, Records, Packed };

// Words are drawn with equal chance. Adding, removing or reordering one changes the script text
// that a seed gives.
const char* const kWords[] = {"call",
                              "set",
                              "local",
                              "unit",
                              "integer",
                              "real",
                              "function",
                              "endfunction",
                              "if",
                              "then",
                              "else",
                              "endif",
                              "loop",
                              "endloop",
                              "exitwhen",
                              "return",
                              "takes",
                              "returns",
                              "nothing",
                              "boolean",
                              "trigger",
                              "player",
                              "location",
                              "group",
                              "GetTriggerUnit()",
                              "GetOwningPlayer",
                              "CreateUnit",
                              "SetUnitState",
                              "TriggerAddAction",
                              "udg_Hero",
                              "udg_Counter",
                              "gg_rct_Spawn",
                              "Player(0)",
                              "bj_MAX_PLAYERS",
                              "'hfoo'",
                              "'Hpal'",
                              "UNIT_STATE_LIFE",
                              "DisplayTextToForce",
                              "GetPlayersAll()",
                              "TRIGSTR_",
                              "null",
                              "true",
                              "false"};

// `bytes` is the length that `out` shall have at the end, not the amount to add. Whole lines are
// written until it is reached and the surplus is cut off, so the text may end in the middle of a
// word.
void AppendScript(std::string& out, std::size_t bytes, std::mt19937_64& random) {
    std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> number(0, 9999);
    std::uniform_int_distribution<int> lineLength(3, 12);
    while (out.size() < bytes) {
        out += "    ";
        const int words = lineLength(random);
        // After every fourth word of a line comes a number in parentheses, so a line of 12 words
        // has three of them and a line of 3 has none.
        for (int i = 0; i < words; ++i) {
            out += kWords[word(random)];
            // Appended piece by piece: "(" + text makes GCC 12 at -O3 warn of an overlap
            // that cannot happen (its bug 105329).
            if (i % 4 == 3) {
                out += '(';
                out += std::to_string(number(random));
                out += ") ";
            } else {
                out += ' ';
            }
        }
        out += "\r\n";
    }
    out.resize(bytes);
}

// Fixed-size records of a few ids, coordinates and small counters, as terrain and doodad files are.
void AppendRecords(std::string& out, std::size_t bytes, std::mt19937_64& random) {
    // A record takes 32 bytes: a 4-byte id, three floats and four 32-bit counters, in the
    // machine's byte order.
    const char* const ids[] = {"LTlt", "ATtr", "YTpb", "hfoo", "hkni", "ncop"};
    std::uniform_int_distribution<int> id(0, 5);
    std::normal_distribution<float> step(0.0f, 64.0f);
    std::uniform_int_distribution<int> small(0, 15);
    float x = 0;
    float y = 0;
    while (out.size() < bytes) {
        out.append(ids[id(random)], 4);
        // The coordinates walk in small random steps instead of jumping, so neighbouring records
        // resemble each other and compress as real ones would.
        x += step(random);
        y += step(random);
        const float record[3] = {x, y, 0.0f};
        out.append(reinterpret_cast<const char*>(record), sizeof record);
        const std::uint32_t counters[4] = {static_cast<std::uint32_t>(small(random)), 0x64,
                                           static_cast<std::uint32_t>(small(random)), 0xFFFFFFFF};
        out.append(reinterpret_cast<const char*>(counters), sizeof counters);
    }
    // As in AppendScript, `bytes` is the final length, and the last record may be cut.
    out.resize(bytes);
}

// The generator's raw output, 8 bytes to a draw, which a compressor can't shrink. It too fills
// `out` up to a length of `bytes` and keeps what is already there.
void AppendPacked(std::string& out, std::size_t bytes, std::mt19937_64& random) {
    while (out.size() < bytes) {
        const std::uint64_t value = random();
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    out.resize(bytes);
}

// Gives exactly `bytes` bytes for each kind, since the helpers cut their surplus.
std::string MakeContent(Kind kind, std::size_t bytes, std::mt19937_64& random) {
    std::string out;
    out.reserve(bytes);
    switch (kind) {
    case Kind::Script:
        AppendScript(out, bytes, random);
        break;
    case Kind::Records:
        AppendRecords(out, bytes, random);
        break;
    case Kind::Packed:
        // A texture: a header and palette-like part that compresses, then packed pixels.
        AppendRecords(out, bytes / 4, random);
        // The target is the whole length, so this adds the remaining three quarters: of 1000
        // bytes, 250 are records and 750 are random.
        AppendPacked(out, bytes, random);
        break;
    }
    return out;
}

struct PlannedFile {
    std::string name;
    Kind kind;
};

// The usual map files first, then imported models, textures and scripts.
std::vector<PlannedFile> PlanFiles(std::size_t count) {
    // The order matters for small counts, which keep the front of the list. crash_trials needs
    // war3map.j, war3map.wtg and war3map.doo, so its map must have at least 4 files.
    std::vector<PlannedFile> files = {
        {"war3map.j", Kind::Script},         {"war3map.wtg", Kind::Records},
        {"war3map.w3e", Kind::Records},      {"war3map.doo", Kind::Records},
        {"war3mapUnits.doo", Kind::Records}, {"war3map.w3i", Kind::Records},
        {"war3map.wts", Kind::Script},       {"war3map.wct", Kind::Script},
        {"war3map.shd", Kind::Records},      {"war3map.wpm", Kind::Records},
        {"war3map.mmp", Kind::Records},      {"war3mapMap.blp", Kind::Packed},
    };
    files.resize(std::min(files.size(), count));
    char name[64];
    // The index is part of the name, which keeps the names distinct. With the 12 usual files in
    // place, the first one here is model00012.mdx, then skin00013.blp and part00014.txt.
    for (std::size_t i = files.size(); i < count; ++i) {
        switch (i % 3) {
        case 0:
            std::snprintf(name, sizeof name, "war3mapImported\\Models\\model%05zu.mdx", i);
            files.push_back({name, Kind::Records});
            break;
        case 1:
            std::snprintf(name, sizeof name, "war3mapImported\\Textures\\skin%05zu.blp", i);
            files.push_back({name, Kind::Packed});
            break;
        default:
            std::snprintf(name, sizeof name, "war3mapImported\\Scripts\\part%05zu.txt", i);
            files.push_back({name, Kind::Script});
            break;
        }
    }
    return files;
}

// The smallest power of two that leaves 16 slots beyond the planned files, room that "(listfile)"
// and "(attributes)" also draw on. 12 files give 32 and 100 files give 128. MPQ hash tables need a
// power of two as their size.
std::uint32_t HashTableSize(std::size_t files) {
    std::uint32_t size = 16;
    while (size < files + 16) {
        size *= 2;
    }
    return size;
}

// The file time is passed as 0, not taken from the clock, so that it doesn't vary between runs.
// The size announced to SFileCreateFile must be the number of bytes then written.
bool AddBytes(HANDLE archive, const std::string& name, const std::string& bytes) {
    HANDLE file = nullptr;
    if (!SFileCreateFile(archive, name.c_str(), 0, static_cast<DWORD>(bytes.size()), 0,
                         MPQ_FILE_COMPRESS | MPQ_FILE_REPLACEEXISTING, &file)) {
        return false;
    }
    const bool written = SFileWriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                        MPQ_COMPRESSION_PKWARE);
    // SFileFinishFile stands first so that it is called after a failed write too; it ends the file
    // and releases the handle.
    return SFileFinishFile(file) && written;
}

// The file's compressed size in the archive, by which MakeMap steers. A file that can't be opened
// counts as 0.
std::uint64_t StoredSize(HANDLE archive, const std::string& name) {
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive, name.c_str(), 0, &file)) {
        return 0;
    }
    DWORD stored = 0;
    SFileGetFileInfo(file, SFileInfoCompressedSize, &stored, sizeof stored, nullptr);
    SFileCloseFile(file);
    return stored;
}

// The four zero bytes are built as a string of their own, because a literal with zeros in it would
// end at the first one. The fields take 21 bytes and replace as many, so the length stays 512, a
// multiple of the 512-byte steps at which readers look for an MPQ header.
std::string MapHeader() {
    std::string header(512, '\0');
    const std::string fields = std::string("HM3W") + std::string(4, '\0') + "Benchmark Map";
    header.replace(0, fields.size(), fields);
    return header;
}

int MakeMap(const std::string& out, double megabytes, std::size_t count, std::uint64_t seed) {
    // The standard fixes this generator's output but not that of the distributions, so another
    // standard library may give other bytes for the same seed.
    std::mt19937_64 random(seed);
    const std::string body = out + ".body";
    // Removes what an interrupted run may have left, so that the archive is created anew.
    std::remove(body.c_str());
    SFILE_CREATE_MPQ create = {};
    create.cbSize = sizeof create;
    create.dwMpqVersion = MPQ_FORMAT_VERSION_1;
    // StormLib takes these three as the flags of "(listfile)", "(attributes)" and "(signature)";
    // the 0 leaves the signature out.
    create.dwFileFlags1 = MPQ_FILE_DEFAULT_INTERNAL;
    create.dwFileFlags2 = MPQ_FILE_DEFAULT_INTERNAL;
    create.dwFileFlags3 = 0;
    create.dwAttrFlags = MPQ_ATTRIBUTE_CRC32 | MPQ_ATTRIBUTE_FILETIME | MPQ_ATTRIBUTE_MD5;
    create.dwSectorSize = 4096;
    create.dwMaxFileCount = HashTableSize(count);
    HANDLE archive = nullptr;
    if (!SFileCreateArchive2(body.c_str(), &create, &archive)) {
        std::fprintf(stderr, "make_archive: cannot create %s (error %d)\n", body.c_str(),
                     GetLastError());
        return 1;
    }
    // Sizes follow a log-normal spread; the mean is steered by the compression seen so far so
    // that the archive ends near the size asked for.
    const double target = megabytes * 1024 * 1024;
    std::normal_distribution<double> spread(0.0, 1.0);
    double stored = 0;
    double raw = 0;
    const std::vector<PlannedFile> files = PlanFiles(count);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The first file has nothing to go by and assumes that contents shrink to half. The lower
        // bound of 0.05 keeps very compressible files from blowing up the next sizes.
        const double ratio = raw > 0 ? std::max(stored / raw, 0.05) : 0.5;
        // What is left of the target is shared among the files still to come, this one included,
        // so the divisor is at least 1. Once the target is passed, the share is 0 and the files
        // get the minimum size.
        const double meanStored = std::max(target - stored, 0.0) / double(files.size() - i);
        // The factor has a mean of 1, as 0.32 is half the square of 0.8, so the spread doesn't
        // shift the total. For 10 MB and 100 files the first share is about 104858 stored bytes,
        // or 209715 before compression; a draw of 0 multiplies this by 0.726 and gives about
        // 152000.
        const double size = meanStored / ratio * std::exp(spread(random) * 0.8 - 0.32);
        // The upper bound of 64 MiB also keeps the size well within the DWORD that AddBytes passes
        // on.
        const std::size_t bytes = std::clamp<std::size_t>(std::size_t(size), 16, 64u << 20);
        if (!AddBytes(archive, files[i].name, MakeContent(files[i].kind, bytes, random))) {
            std::fprintf(stderr, "make_archive: cannot add %s (error %d)\n", files[i].name.c_str(),
                         GetLastError());
            SFileCloseArchive(archive);
            return 1;
        }
        raw += double(bytes);
        stored += double(StoredSize(archive, files[i].name));
    }
    // Closing writes the tables and the internal files, so the body is complete only after this
    // and must not be copied earlier.
    if (!SFileCloseArchive(archive)) {
        std::fprintf(stderr, "make_archive: cannot write %s\n", body.c_str());
        return 1;
    }
    // The map header goes in front, as World Editor writes maps.
    std::ifstream in(body, std::ios::binary);
    std::ofstream map(out, std::ios::binary | std::ios::trunc);
    map << MapHeader() << in.rdbuf();
    // Closed before the test below, so that an error in writing out the last buffered bytes is
    // noticed as well.
    map.close();
    in.close();
    std::remove(body.c_str());
    if (!map) {
        std::fprintf(stderr, "make_archive: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

int MakeData(const std::string& out, std::size_t bytes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string data;
    // A model file's mix: records with a packed texture inside.
    data = MakeContent(Kind::Records, bytes / 2, random);
    // The second size is what remains, so an odd `bytes` is still met exactly. Of 1000 bytes, 500
    // are records, and the packed half brings 125 more bytes of records and 375 random ones.
    data += MakeContent(Kind::Packed, bytes - data.size(), random);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << data;
    return file ? 0 : 1;
}

// Small imported files, as a map with many sounds' and units' data pieces holds.
int MakeFolder(const std::string& out, std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> size(64, 1024);
    std::error_code error;
    // An existing folder is accepted, and files in it under other names stay.
    std::filesystem::create_directories(out, error);
    if (error) {
        std::fprintf(stderr, "make_archive: cannot make %s: %s\n", out.c_str(),
                     error.message().c_str());
        return 1;
    }
    char name[64];
    for (std::size_t i = 0; i < count; ++i) {
        // Piece 250 goes to part002 as piece00250.dat: even numbers hold records, odd ones script
        // text. `folder` copies the name, so the buffer can be used again for the file.
        std::snprintf(name, sizeof name, "part%03zu", i / 100);
        const std::filesystem::path folder = std::filesystem::path(out) / name;
        if (i % 100 == 0) {
            // An error here isn't tested by itself; the file then can't be opened, and the check
            // after writing reports it.
            std::filesystem::create_directories(folder, error);
        }
        const Kind kind = i % 2 ? Kind::Script : Kind::Records;
        std::snprintf(name, sizeof name, "piece%05zu.%s", i, i % 2 ? "txt" : "dat");
        std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
        file << MakeContent(kind, size(random), random);
        if (!file) {
            std::fprintf(stderr, "make_archive: cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}

// Returns the exit status for wrong arguments, so that main can return the call itself.
int Usage() {
    std::fprintf(stderr, "usage: make_archive map OUT MEGABYTES FILES [SEED]\n"
                         "       make_archive data OUT BYTES [SEED]\n"
                         "       make_archive folder OUT FILES [SEED]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // "map" needs one argument more than the other two commands. argc is tested first, so argv[1]
    // is read only when it exists.
    if (argc < 5 &&
        !(argc == 4 && (std::string(argv[1]) == "data" || std::string(argv[1]) == "folder"))) {
        return Usage();
    }
    const std::string command = argv[1];
    // The last argument is an optional seed, with a different default for each command. Surplus
    // arguments match no command and lead to the usage text.
    if (command == "map" && argc <= 6) {
        const std::uint64_t seed = argc == 6 ? std::stoull(argv[5]) : 1;
        return MakeMap(argv[2], std::stod(argv[3]), std::stoul(argv[4]), seed);
    }
    if (command == "data" && argc <= 5) {
        const std::uint64_t seed = argc == 5 ? std::stoull(argv[4]) : 2;
        return MakeData(argv[2], std::stoul(argv[3]), seed);
    }
    if (command == "folder" && argc <= 5) {
        const std::uint64_t seed = argc == 5 ? std::stoull(argv[4]) : 3;
        return MakeFolder(argv[2], std::stoul(argv[3]), seed);
    }
    return Usage();
}
