/*
 * Finds special folders through the shell and shows the open-file dialog, with an empty text
 * standing for failure as well as for cancelling. ShowOpenDialog converts its arguments to byte
 * strings kept in one static record, points the dialog structure at them and reads the chosen path
 * back from the same file buffer. Every call shares that record, so two dialogs must not run at
 * once.
 */
#include "support/OpenClose.h"

#include "platform/dialog/OpenFileDialog.h"
#include "platform/shell/Shell.h"
#include "support/StringsModule.h"

#include <string>

namespace {

constexpr DWORD kRecordSize = 76;
constexpr DWORD kFileBufferSize = 255; // 254 blanks and the terminating NUL

// The one dialog record of the run, with the texts it points to. Each dialog overwrites the
// fields it sets; the rest, the filter position among them, carry over to the next dialog.
struct DialogRecord {
    OPENFILENAMEA record;
    std::string filter;
    std::string file;
    std::string fileTitle;
    std::string initialFolder;
    std::string title;
};

DialogRecord& TheDialogRecord() {
    static DialogRecord dialog;
    return dialog;
}

} // namespace

Text SpecialFolderPath(std::int32_t folderNumber) {
    LPITEMIDLIST list = nullptr;
    if (SHGetSpecialFolderLocation(nullptr, folderNumber, &list) != S_OK || list == nullptr) {
        return Text();
    }
    std::string buffer(MAX_PATH, ' ');
    const BOOL found = SHGetPathFromIDListA(list, buffer.data());
    ILFree(list);
    if (!found) {
        return Text();
    }
    // The path was written over the blanks and ends at a NUL, so the text is cut there: "/home"
    // keeps 5 of the MAX_PATH characters.
    buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
    return FromAnsi(buffer) + u"/";
}

Text DesktopFolder() {
    Text folder = SpecialFolderPath(CSIDL_DESKTOPDIRECTORY);
    if (!folder.empty()) {
        folder.pop_back();
    }
    return folder;
}

Text ShowOpenDialog(HWND ownerWindow, const Text& filterList, const Text& startingFolder,
                    const Text& title) {
    DialogRecord& dialog = TheDialogRecord();
    OPENFILENAMEA& record = dialog.record;
    Text filter = filterList;
    if (filter == u"Default") {
        // The length is given because a plain literal would end at its first NUL. The 45
        // characters include the NUL after the last pattern, and c_str() adds the second NUL that
        // ends the list.
        filter = Text(u"Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0", 45);
    }
    const Text folder = startingFolder == u"%%DESKTOP%%" ? DesktopFolder() : startingFolder;

    dialog.filter = ToAnsi(filter);
    dialog.file.assign(kFileBufferSize - 1, ' ');
    dialog.fileTitle.assign(kFileBufferSize - 1, ' ');
    dialog.initialFolder = ToAnsi(folder);
    dialog.title = ToAnsi(title);

    record.lStructSize = kRecordSize;
    record.hwndOwner = ownerWindow;
    record.hInstance = 0; // nothing on this platform reads the instance handle
    // The pointers are set again for each dialog, since the assignments above may have moved the
    // strings' storage.
    record.lpstrFilter = dialog.filter.c_str();
    record.lpstrFile = dialog.file.data();
    record.nMaxFile = kFileBufferSize;
    record.lpstrFileTitle = dialog.fileTitle.data();
    record.nMaxFileTitle = kFileBufferSize;
    record.lpstrInitialDir = dialog.initialFolder.c_str();
    record.lpstrTitle = dialog.title.c_str();
    record.Flags = OFN_HIDEREADONLY;

    if (GetOpenFileNameA(&record) == 0) {
        return Text();
    }
    const std::string chosen(dialog.file.c_str());
    return TrimText(FromAnsi(chosen));
}
