#include "ui/DragExtraction.h"

#include "commands/ExtractFile.h"
#include "commands/ExtractPath.h"
#include "mpq/api/Archive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

DragExtraction ExtractForDrag(const std::string& map, const std::vector<std::string>& names,
                              const std::string& folder) {
    DragExtraction taken;
    auto archive = mpq::Archive::Open(map);
    const int root = archive ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (!archive || root < 0) {
        const std::string why =
            archive ? folder + ": " + std::strerror(errno) : archive.error().message;
        for (const std::string& name : names) {
            taken.problems.push_back(name + ": " + why);
        }
        return taken;
    }
    std::set<std::string> offered;
    for (const std::string& name : names) {
        const ExtractPath landing = ExtractPathOf(name);
        if (!landing.refusal.empty()) {
            taken.problems.push_back(name + ": " + landing.refusal);
            continue;
        }
        const auto entry = archive->Find(name);
        if (!entry) {
            taken.problems.push_back(name + ": there is no file of that name in the archive");
            continue;
        }
        // Two names landing on one path (a file and a folder of the same name) keep the first.
        const ExtractOutcome outcome =
            ExtractFile(*archive, mpq::NamedEntry{name, *entry}, landing, root, false);
        if (!outcome.problem.empty()) {
            taken.problems.push_back(name + ": " + outcome.problem);
            continue;
        }
        const std::string top = (std::filesystem::path(folder) / landing.parts.front()).string();
        if (offered.insert(top).second) {
            taken.offered.push_back(top);
        }
    }
    ::close(root);
    return taken;
}
