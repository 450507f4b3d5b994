#include "cli/ChangeCommands.h"

#include "cli/MapReading.h"
#include "cli/Progress.h"
#include "commands/ExecuteCommand.h"
#include "commands/ExtractPath.h"
#include "commands/FileBatch.h"
#include "commands/NamePattern.h"
#include "mpq/api/ArchiveCreate.h"
#include "support/Text.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <unordered_set>

using namespace cli;

namespace {

// `end` must be in lower case, since only the tail of `text` is lowered: "MAP.W3X" ends with
// ".w3x". Only A to Z are changed, whatever the locale.
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) {
        return false;
    }
    std::string tail = text.substr(text.size() - end.size());
    for (char& c : tail) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return tail == end;
}

AddPacking PackingOf(const ParsedArguments& arguments) {
    if (arguments.Has("--no-compress")) {
        return AddPacking::None;
    }
    const std::string method = arguments.Value("--compress");
    // ShapeProblem has refused other method names, so Default here means that --compress was not
    // given.
    return method == "zlib"     ? AddPacking::Zlib
           : method == "pkware" ? AddPacking::Pkware
           : method == "bzip2"  ? AddPacking::Bzip2
           : method == "none"   ? AddPacking::None
                                : AddPacking::Default;
}

} // namespace

int Report(const CommandOutcome& outcome, bool quiet) {
    if (!outcome.succeeded || !quiet) {
        std::printf("%s\n", ToAnsi(outcome.message).c_str());
    }
    if (outcome.succeeded) {
        return 0;
    }
    // Flushed so that the message comes before the reason when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "fenwright-cli: %s\n", outcome.reason.c_str());
    return 1;
}

int CreateCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    mpq::CreateOptions options;
    if (arguments.Has("--hash-size")) {
        options.hashEntries =
            static_cast<std::uint32_t>(std::stoul(arguments.Value("--hash-size")));
    }
    if (arguments.Has("--sector-size")) {
        options.sectorSize =
            static_cast<std::uint32_t>(std::stoul(arguments.Value("--sector-size")));
    }
    options.mapHeader = EndsWith(map, ".w3m") || EndsWith(map, ".w3x");
    if (const std::string problem = mpq::CreateOptionsProblem(options); !problem.empty()) {
        std::fprintf(stderr, "fenwright-cli: %s\n%s\n", problem.c_str(), UsageText().c_str());
        return 2;
    }
    if (auto created = mpq::CreateArchive(map, options); !created) {
        std::printf("Error Creating The Archive\n");
        std::fflush(stdout);
        std::fprintf(stderr, "fenwright-cli: %s: %s\n", map.c_str(),
                     created.error().message.c_str());
        return 1;
    }
    if (!arguments.Has("--quiet")) {
        std::printf("Archive created: %s (%u hash entries, sectors of %u bytes%s)\n", map.c_str(),
                    options.hashEntries, options.sectorSize,
                    options.mapHeader ? ", map header" : "");
    }
    return 0;
}

int AddManyCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    std::vector<FileToAdd> files;
    if (arguments.Has("--folder")) {
        FolderFiles found = FilesBelow(arguments.operands[1], arguments.Value("--prefix"));
        if (!found.problem.empty()) {
            std::printf("Error Adding Your Files To The Archive; nothing was changed\n");
            std::fflush(stdout);
            std::fprintf(stderr, "fenwright-cli: %s\n", found.problem.c_str());
            return 1;
        }
        files = std::move(found.files);
    } else {
        std::error_code error;
        const auto size = std::filesystem::file_size(arguments.operands[1], error);
        // A size that cannot be read is entered as 0 and raises no error at this point.
        files.push_back(FileToAdd{FromAnsi(arguments.operands[1]), FromAnsi(arguments.operands[2]),
                                  error ? 0 : size});
    }
    std::uint64_t total = 0;
    for (const FileToAdd& file : files) {
        total += file.size;
    }
    AddMethod method;
    method.packing = PackingOf(arguments);
    method.sectorChecksums = arguments.Has("--sector-crc");
    Progress progress(!arguments.Has("--quiet"), files.size(), total);
    const CommandOutcome outcome =
        AddFiles(FromAnsi(map), files, method,
                 [&](std::size_t done, std::uint64_t bytes) { progress.Update(done, bytes); });
    // The progress display is cleared first, so that the outcome is not printed into it.
    progress.Clear();
    return Report(outcome, arguments.Has("--quiet"));
}

int DeleteManyCommand(const ParsedArguments& arguments) {
    const std::string& map = arguments.operands[0];
    std::vector<std::string> wanted(arguments.operands.begin() + 1, arguments.operands.end());
    if (arguments.Has("--names")) {
        const std::string source = arguments.Value("--names");
        auto listed = ReadNamesFile(source);
        if (!listed) {
            return 1;
        }
        for (std::size_t i = 0; i < listed->size(); ++i) {
            const std::string what = "name " + std::to_string(i + 1) + " of " +
                                     (source == "-" ? std::string("standard input") : source);
            if (std::string problem = TextProblem(arguments, (*listed)[i], what);
                !problem.empty()) {
                return ReportWrongArguments(problem);
            }
        }
        wanted.reserve(wanted.size() + listed->size());
        std::move(listed->begin(), listed->end(), std::back_inserter(wanted));
    }
    std::vector<std::string> patterns;
    std::vector<Text> names;
    names.reserve(wanted.size());
    // Views of the names kept until the deletes begin: a list of thousands is held once as
    // given and once as the names to delete, not a third time here.
    std::unordered_set<std::string_view> taken;
    for (const std::string& name : wanted) {
        if (IsPattern(name)) {
            patterns.push_back(name);
        } else if (taken.insert(name).second) {
            names.push_back(FromAnsi(name));
        }
    }
    // Patterns match the names the map knows (its list and its own files), read by the
    // transaction that deletes them.
    auto choose = [&](const mpq::Archive& archive) -> mpq::Result<std::vector<Text>> {
        if (patterns.empty()) {
            return names;
        }
        std::vector<Text> chosen = names;
        const KnownNames known = FindKnownNames(archive, {});
        for (const std::string& pattern : patterns) {
            bool matched = false;
            for (const NamedFile& file : known.files) {
                if (MatchesPattern(pattern, file.name)) {
                    matched = true;
                    if (taken.insert(file.name).second) {
                        chosen.push_back(FromAnsi(file.name));
                    }
                }
            }
            if (!matched) {
                return mpq::Fail(mpq::ErrorCode::NotFound,
                                 map + ": no file whose name is known matches " +
                                     EscapedName(pattern));
            }
        }
        return chosen;
    };
    Progress progress(!arguments.Has("--quiet"), names.size());
    const CommandOutcome outcome = DeleteChosenFiles(
        FromAnsi(map), choose, [&](std::size_t done, std::uint64_t) { progress.Update(done, 0); });
    progress.Clear();
    return Report(outcome, arguments.Has("--quiet"));
}
