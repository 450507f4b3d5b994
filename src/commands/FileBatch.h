#pragma once
// Changes of many files at once, each batch one transaction: every file changes, or none does
// and the map stays byte for byte as it was.
#include "commands/ExecuteCommand.h"
#include "mpq/base/Result.h"
#include "support/Text.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mpq {
class Archive;
}

// How added files are stored. Default is the window's way: PKWARE, WAV files as sound.
enum class AddPacking { Default, Zlib, Pkware, Bzip2, None };

struct AddMethod {
    AddPacking packing = AddPacking::Default;
    bool sectorChecksums = false; // with a packing other than None
};

struct FileToAdd {
    Text diskPath;
    Text archivedName;
    std::uint64_t size = 0; // the whole the progress counts toward
};

// Called after each file, and between the sectors of an added one, with the count of files done
// and the bytes read so far.
using BatchProgress = std::function<void(std::size_t files, std::uint64_t bytes)>;

// The refusals that every command of the window gives before it changes a map, in this order:
// no such map, then a protected one; nothing when the map may be changed. The second is asked
// inside the command's transaction, so that it reads the map the change will change.
std::optional<CommandOutcome> MissingMapRefusal(const Text& map);
std::optional<CommandOutcome> ProtectedMapRefusal(const Text& map);
// The refusal of a map that holds "PROTECTED".
CommandOutcome ProtectedRefusal();

// "N files added OK", or a failure whose reason names the file that failed.
CommandOutcome AddFiles(const Text& map, const std::vector<FileToAdd>& files,
                        const AddMethod& method, const BatchProgress& progress = {});

// "N files deleted OK", or a failure whose reason names the file that failed.
CommandOutcome DeleteFiles(const Text& map, const std::vector<Text>& names,
                           const BatchProgress& progress = {});
// The names to delete, chosen from the map as the transaction reads it (patterns matched against
// its names), or why there are none.
using NameChoice = std::function<mpq::Result<std::vector<Text>>(const mpq::Archive&)>;
// As DeleteFiles, the names chosen inside the transaction: the map is read once.
CommandOutcome DeleteChosenFiles(const Text& map, const NameChoice& choose,
                                 const BatchProgress& progress = {});

// The regular files below `folder`, each named by its path from there with "\" between the
// parts, after `prefix` (given with or without its closing "\"); sorted by name. Symbolic links
// to files count; links to folders are not followed. Fails on a name that is not UTF-8.
struct FolderFiles {
    std::vector<FileToAdd> files;
    std::string problem;
};
FolderFiles FilesBelow(const std::string& folder, const std::string& prefix);
