// Builds: the engine's public interface is within reach of the program's libraries.
#include "mpq/api/Archive.h"
#include "mpq/api/ArchiveCreate.h"
#include "mpq/api/SFmpqapi.h"
#include "mpq/api/Transaction.h"
#include "mpq/base/Result.h"

int main() {
    return mpq::Archive::Open("").ok() ? 1 : 0;
}
