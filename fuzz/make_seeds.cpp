// Writes the fuzzer's starting archives into a folder: small ones, each showing one way the
// format stores files (compressed, imploded, encrypted with or without the key adjustment,
// single unit, sector checksums, audio, several sector sizes, no list, a map header in front,
// formats 2 to 4),
// so that mutations start from every path of the reader. StormLib writes them, independently
// of the engine under test.
//
//   fuzz_make_seeds OUTDIR
#include "common/StormArchive.h"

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
    return failed;
}
