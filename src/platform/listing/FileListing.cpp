/*
 * Tests the name's text before asking stat, where any failure counts as not found.
 */
#include "platform/listing/FileListing.h"

#include <cstring>
#include <sys/stat.h>

bool ListsOrdinaryFile(const char* path) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    // A trailing slash, as in "maps/", leaves the name empty.
    if (*name == '.' || *name == '\0') {
        return false;
    }
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}
