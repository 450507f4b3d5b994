/*
 * Runs the one command the inputs select and returns the message to show. A map that is not there
 * is refused first, then one holding a file named PROTECTED; only after that do the inputs reach
 * the chosen command.
 */
#include "ui/ExecuteCommand.h"

#include "archive/MPQModule.h"
#include "platform/listing/FileListing.h"
#include "protection/Protection.h"

namespace {

Text RenameCommand(const CommandInputs& inputs) {
    // Asked first, so that a missing file gets its own message instead of the general error.
    if (ArchiveContains(inputs.MPQFile, inputs.Rename1) == 0) {
        return u"The file you want to rename does not exist";
    }
    return RenameInArchive(inputs.MPQFile, inputs.Rename1, inputs.Rename2, true) != 0
               ? Text(u"File renamed OK")
               : Text(u"Error Renaming Your File");
}

Text DeleteCommand(const CommandInputs& inputs) {
    if (ArchiveContains(inputs.MPQFile, inputs.Delete) == 0) {
        return u"The file you want to delete does not exist";
    }
    return DeleteFromArchive(inputs.MPQFile, inputs.Delete, true) != 0
               ? Text(u"File deleted OK")
               : Text(u"Error Deleting Your File");
}

} // namespace

std::optional<Text> ExecuteCommand(const CommandInputs& inputs) {
    if (!ListsOrdinaryFile(ToAnsi(inputs.MPQFile).c_str())) {
        return u"This MPQ File Does Not Exist";
    }
    if (ArchiveContains(inputs.MPQFile, u"PROTECTED") != 0) {
        return u"This file is protected and may not be altered.";
    }
    // Both refusals come before the choice is looked at: with MPQChoice 0, a missing map still
    // gives a message.
    switch (inputs.MPQChoice) {
    case 1:
        return AddCommand(inputs);
    case 2:
        return RenameCommand(inputs);
    case 3:
        return DeleteCommand(inputs);
    case 4:
        return ProtectCommand(inputs);
    default:
        return std::nullopt;
    }
}
