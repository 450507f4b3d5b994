#include "protection/FileOperations.h"

#include "platform/dialog/MessageBox.h"
#include "platform/listing/FileListing.h"
#include "mpq/io/AbandonedFiles.h"
#include "platform/shell/FileOperation.h"

#include <cstdio>
#include <string>

namespace {

constexpr int kBackupNumbers = 1000;

std::string BackupName(const std::string& filePath, int number) {
    char suffix[24]; // room for any int, so no compiler sees the suffix cut short
    std::snprintf(suffix, sizeof suffix, ".%03d.bak", number);
    return filePath + suffix;
}

} // namespace

std::int32_t BackupCopy(const Text& filePath) {
    const std::string path = ToAnsi(filePath);
    std::string target;
    for (int number = 0; number < kBackupNumbers && target.empty(); ++number) {
        std::string candidate = BackupName(path, number);
        if (!ListsOrdinaryFile(candidate.c_str())) {
            target = std::move(candidate);
        }
    }
    if (target.empty()) {
        MessageBoxOK("Holy Shit! You have 999 backup copies of this map! Better Go delete some, "
                     "This will now overwrite number 999.");
        target = BackupName(path, kBackupNumbers - 1);
    }
    // A copy or a change that died beside this map left its temporary file behind; it goes
    // before this copy adds its own.
    const std::size_t slash = target.rfind('/');
    mpq::RemoveAbandonedTemporaries(slash == std::string::npos ? "."
                                    : slash == 0               ? "/"
                                                               : target.substr(0, slash));
    // Each list holds one name and ends with an empty one: the string's own NUL is the second.
    const std::string from = path + '\0';
    const std::string to = target + '\0';
    SHFILEOPSTRUCTA request;
    request.hwnd = nullptr;
    request.wFunc = FO_COPY;
    request.pFrom = from.c_str();
    request.pTo = to.c_str();
    // The backup's own name: a link planted there is replaced, not written through, and a
    // folder there fails the backup with the shell's error box.
    request.fFlags = FOF_MULTIDESTFILES | FOF_SILENT | FOF_NOCONFIRMATION;
    request.fAnyOperationsAborted = 0;
    request.hNameMappings = nullptr;
    request.lpszProgressTitle = nullptr;
    return SHFileOperationA(&request);
}
