// Writes the fuzzer's starting archives into a folder: small ones, each showing one way the
// format stores files (compressed, imploded, encrypted with or without the key adjustment,
// single unit, sector checksums, Huffman, audio in mono and stereo, several sector sizes, no
// list, a map header in front, header formats 2 to 4), so that mutations start from every path
// of the reader. StormLib writes them, independently of the engine under test; then the engine
// changes a few of them, so that the corpus holds maps with a note of free space, and maps in
// the protected layout (made by hand, with the password the fuzz target unprotects with).
//
//   fuzz_make_seeds OUTDIR
#include "common/StormArchive.h"
#include "mpq/api/SFmpqapi.h"
#include "protection/Protection.h"
#include "support/Text.h"

#include <StormLib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

std::string Script(std::size_t bytes) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line) {
        text += "    call SetUnitState(udg_Hero[" + std::to_string(line % 12) +
                "], UNIT_STATE_LIFE, " + std::to_string(line * 37 % 1000) + ")\r\n";
    }
    text.resize(bytes);
    return text;
}

std::string Binary(std::size_t bytes, std::uint32_t seed) {
    std::string data(bytes, '\0');
    for (auto& byte : data) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return data;
}

// A 16-bit stereo PCM WAV file of `frames` frames.
std::string Wave(std::uint32_t frames) {
    auto put32 = [](std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    auto put16 = [](std::string& out, std::uint16_t value) {
        out.push_back(static_cast<char>(value));
        out.push_back(static_cast<char>(value >> 8));
    };
    std::string wav = "RIFF";
    put32(wav, 36 + frames * 4);
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 2);
    put32(wav, 22050);
    put32(wav, 22050 * 4);
    put16(wav, 4);
    put16(wav, 16);
    wav += "data";
    put32(wav, frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto sample = static_cast<std::uint16_t>((i * 731) % 20000);
        put16(wav, sample);
        put16(wav, static_cast<std::uint16_t>(sample ^ 0x5A5A));
    }
    return wav;
}

// The password the fuzz target protects and unprotects with.
const char16_t kFuzzPassword[] = u"fuzz-password";

// A map in the protected layout, as the protect command leaves it: the list and the triggers
// under names made of a suffix, an empty trigger file, the marker, and the suffix under a name
// made of the password; no list.
std::vector<StormFile> ProtectedFiles(const std::string& script, const std::string& info) {
    const std::string suffix = "QfuzzSeedA";
    const std::string digest = ToAnsi(PasswordDigest(kFuzzPassword, 4));
    return {{"war3map.j", script, kStormCompress, kStormZlib},
            {"war3map.w3i", info, kStormCompress, kStormPkware},
            {"PROT_LIST_" + suffix, "war3map.j\r\nwar3map.w3i\r\nwar3map.wtg\r\n", kStormCompress,
             kStormPkware},
            {"PROTECTED", "", kStormCompress, kStormPkware},
            {"PROT_WTG_" + suffix, Binary(400, 21), kStormCompress, kStormZlib},
            {"war3map.wtg", "", kStormCompress, kStormPkware},
            {"PROT_" + digest, suffix, kStormCompress, kStormPkware}};
}

struct Seed {
    const char* name;
    std::vector<StormFile> files;
    StormOptions options;
    bool mapHeader = false;
};

std::vector<Seed> Seeds() {
    const std::string script = Script(6000);
    const std::string info = Binary(300, 7);
    std::vector<Seed> seeds;
    seeds.push_back(
        {"compressed.w3x",
         {{"war3map.j", script, kStormCompress, kStormZlib},
          {"war3map.w3i", info, kStormCompress, kStormPkware},
          {"war3map.wts", "STRING 1\r\n{\r\nHello\r\n}\r\n", kStormCompress, kStormZlib}},
         {},
         false});
    seeds.push_back({"map-header.w3m",
                     {{"war3map.j", script, kStormCompress, kStormPkware},
                      {"war3map.doo", Binary(2000, 3), kStormCompress, kStormZlib}},
                     {},
                     true});
    seeds.push_back({"imploded.w3x",
                     {{"war3map.j", script, kStormImplode, 0},
                      {"war3map.w3e", Binary(900, 11), kStormImplode, 0}},
                     {},
                     false});
    seeds.push_back(
        {"encrypted.w3x",
         {{"war3map.j", script, kStormCompress | kStormEncrypted | kStormFixKey, kStormZlib},
          {"war3map.w3i", info, kStormCompress | kStormEncrypted, kStormPkware},
          {"war3map.shd", Binary(700, 5), kStormEncrypted, 0}},
         {},
         false});
    seeds.push_back({"single-unit.w3x",
                     {{"war3map.j", script, kStormCompress | kStormSingleUnit, kStormZlib},
                      {"war3map.mmp", info, kStormSingleUnit, 0}},
                     {},
                     false});
    seeds.push_back(
        {"sector-crc.w3x",
         {{"war3map.j", script, kStormCompress | kStormSectorCrc, kStormZlib},
          {"war3map.wtg", Binary(1500, 9), kStormCompress | kStormSectorCrc, kStormBzip2}},
         {true, true, 16, 512},
         false});
    seeds.push_back({"small-sectors.mpq",
                     {{"staredit\\scenario.chk", Binary(3000, 13), kStormCompress, kStormZlib},
                      {"empty.txt", "", kStormCompress, kStormZlib},
                      {"one.txt", "x", 0, 0}},
                     {true, false, 8, 512},
                     false});
    seeds.push_back({"no-list.w3x",
                     {{"war3map.j", script, kStormCompress, kStormZlib},
                      {"war3map.w3i", info, kStormCompress | kStormEncrypted, kStormZlib}},
                     {false, false, 16, 4096},
                     false});
    StormFile sound{"war3mapImported\\sound.wav", Wave(3000), kStormCompress, 0, true, 1};
    seeds.push_back({"audio.w3x", {sound}, {}, false});
    // Huffman over ADPCM mono at StormLib's lowest quality, and Huffman alone.
    StormFile mono{"war3mapImported\\mono.wav", MakeWav(1, 5000, 3), kStormCompress, 0, true, 2};
    seeds.push_back({"audio-mono.w3x", {mono}, {}, false});
    seeds.push_back({"huffman.w3x",
                     {{"war3map.j", script, kStormCompress, kStormHuffman},
                      {"war3map.w3i", info, kStormCompress, kStormHuffman}},
                     {},
                     false});
    // Big enough that a change's dead space stays below a quarter of the file, so that the
    // engine changes them in place (and leaves its note) rather than compacting them.
    const StormFile minimap{"war3mapMap.blp", Binary(16000, 17), 0, 0};
    seeds.push_back({"large.w3x",
                     {minimap,
                      {"war3map.j", script, kStormCompress, kStormZlib},
                      {"war3map.w3i", info, kStormCompress, kStormPkware}},
                     {},
                     false});
    seeds.push_back(
        {"large-map-header.w3m",
         {minimap,
          {"war3map.j", script, kStormCompress | kStormEncrypted, kStormZlib},
          {"war3map.w3i", info, kStormCompress | kStormEncrypted | kStormFixKey, kStormPkware}},
         {},
         true});
    seeds.push_back({"protected.w3x", ProtectedFiles(script, info), {false, true, 16, 4096}, true});
    seeds.push_back({"empty.w3x", {}, {true, false, 4, 4096}, false});
    // The later formats: 44-, 68- and 208-byte headers, HET and BET tables in the last two.
    for (int format = 2; format <= 4; ++format) {
        static const char* const names[] = {"format2.mpq", "format3.mpq", "format4.mpq"};
        seeds.push_back(
            {names[format - 2],
             {{"war3map.j", script, kStormCompress, kStormZlib},
              {"war3map.w3i", info, kStormCompress | kStormEncrypted | kStormFixKey, kStormZlib}},
             {true, true, 16, 4096, format},
             false});
    }
    return seeds;
}

// Two sessions of the engine's changes: the first frees space and leaves its note, the second
// reads the note and reuses the space.
bool LeaveNote(const fs::path& path) {
    const std::uint32_t flags = sfmpq::kOpenExisting | sfmpq::kOpenKeepListFile;
    const char text[] = "added by the seed maker\r\n";
    bool changed = true;
    if (sfmpq::MpqHandle archive = sfmpq::MpqOpenArchiveForUpdate(path.c_str(), flags, 0)) {
        changed = sfmpq::MpqAddFileFromBufferEx(archive, text, sizeof text - 1, "seed\\added.txt",
                                                sfmpq::kAddCompress, sfmpq::kCompressZlib, 0) &&
                  sfmpq::MpqRenameFile(archive, "war3map.j", "scripts\\war3map.j");
        sfmpq::MpqCloseUpdatedArchive(archive, 0);
    } else {
        return false;
    }
    if (sfmpq::MpqHandle archive = sfmpq::MpqOpenArchiveForUpdate(path.c_str(), flags, 0)) {
        changed = sfmpq::MpqDeleteFile(archive, "seed\\added.txt") &&
                  sfmpq::MpqRenameFile(archive, "scripts\\war3map.j", "war3map.j") && changed;
        sfmpq::MpqCloseUpdatedArchive(archive, 0);
    } else {
        return false;
    }
    return changed;
}

// The fuzz target takes an input's last eight bytes as its choices: the path (reading 0 to 2,
// changes by calls 3, a transaction 4, protection 5), how the add stores its file, which file is
// renamed, and what becomes of the note of free space between two sessions.
constexpr int kPaths = 6;
constexpr int kNoteSpoils = 8;

bool AppendChoices(const fs::path& path, int mode, int spoil, int variety) {
    const char choices[8] = {static_cast<char>(mode),         static_cast<char>(variety),
                             static_cast<char>(variety),      static_cast<char>(spoil),
                             static_cast<char>(variety * 37), static_cast<char>(variety * 11),
                             static_cast<char>(variety),      0};
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(choices, sizeof choices);
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    int failed = 0;
    for (const Seed& seed : Seeds()) {
        const fs::path path = folder / seed.name;
        if (std::string error = StormCreate(path, seed.files, seed.options); !error.empty()) {
            std::fprintf(stderr, "%s: %s\n", seed.name, error.c_str());
            failed = 1;
            continue;
        }
        if (seed.mapHeader) {
            // Older maps carry a 512-byte "HM3W" header in front of the archive.
            std::ifstream in(path, std::ios::binary);
            std::string archive((std::istreambuf_iterator<char>(in)), {});
            in.close();
            std::string header(512, '\0');
            header.replace(0, 4, "HM3W");
            header.replace(8, 10, "Fuzz Seed\0", 10);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << header << archive;
        }
    }
    for (const char* base : {"large.w3x", "large-map-header.w3m"}) {
        const fs::path path = folder / ("noted-" + std::string(base));
        std::error_code error;
        fs::copy_file(folder / base, path, fs::copy_options::overwrite_existing, error);
        if (error || !LeaveNote(path)) {
            std::fprintf(stderr, "%s: the engine's changes failed\n", path.c_str());
            failed = 1;
        }
    }
    // Every archive once for each path, a map with a note once for each fate of its note too.
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(folder)) {
        archives.push_back(entry.path());
    }
    std::sort(archives.begin(), archives.end());
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const fs::path& archive = archives[i];
        const bool noted = archive.filename().string().rfind("noted-", 0) == 0;
        for (int mode = 0; mode < kPaths; ++mode) {
            for (int spoil = 0; spoil < (noted && mode >= 3 ? kNoteSpoils : 1); ++spoil) {
                fs::path copy = archive;
                copy.replace_filename(archive.stem().string() + "-p" + std::to_string(mode) +
                                      (spoil ? "s" + std::to_string(spoil) : "") +
                                      archive.extension().string());
                std::error_code error;
                fs::copy_file(archive, copy, fs::copy_options::overwrite_existing, error);
                if (error || !AppendChoices(copy, mode, spoil, static_cast<int>(i))) {
                    std::fprintf(stderr, "%s: cannot be written\n", copy.c_str());
                    failed = 1;
                }
            }
        }
        fs::remove(archive);
    }
    return failed;
}
