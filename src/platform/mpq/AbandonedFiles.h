#pragma once
// Temporary files left beside the maps by a change, a copy or a protection that died midway.
#include <string>

namespace mpq {

// Every writer holds a lock on its temporary file from creation to rename, so one that can be
// locked and has not changed for ten minutes was left by a process that died midway (a kill, a
// power cut) and would otherwise lie beside the maps for good, as large as a map. `keep` is the
// file about to be changed: a protection's working copy, between two of its changes.
void RemoveAbandonedTemporaries(const std::string& folder, const std::string& keep);

} // namespace mpq
