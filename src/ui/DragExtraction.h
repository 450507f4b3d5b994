#pragma once
// Files of a map taken out below a folder for a drag to the file manager, where each name lands
// as fenwright-cli extract puts it (commands/ExtractPath): "Units\UnitData.slk" as
// Units/UnitData.slk. Free of Qt.
#include <string>
#include <vector>

struct DragExtraction {
    // What the drag offers, as full paths: each file or top folder written, once, in order.
    std::vector<std::string> offered;
    // "NAME: why" for each name not taken out.
    std::vector<std::string> problems;
};

// `folder` is new and empty: nothing in it is overwritten.
DragExtraction ExtractForDrag(const std::string& map, const std::vector<std::string>& names,
                              const std::string& folder);
