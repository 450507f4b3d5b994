#pragma once
// What a drop onto a text box offers: the first dropped file and the dropped text.
#include <QString>

#include <optional>

class QMimeData;

// The full path of the first local file in the drop's file list, if it has one.
std::optional<QString> FirstDroppedFile(const QMimeData& data);

// The dropped plain text, if any. A file manager puts the same file list beside the list as
// text; text that only repeats the dropped file list counts as no text, so that the box gets
// the file's path rather than its "file://" address.
std::optional<QString> DroppedText(const QMimeData& data);
