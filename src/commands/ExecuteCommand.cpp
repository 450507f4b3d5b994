/*
 * Runs the one selected command on a map and turns the archive calls' results into a message and,
 * for a failure, a reason. ExecuteCommand asks MapRefusal first, so a map that is missing or
 * protected reaches no step; MPQChoice then picks the step. The engine keeps the reason of its
 * last failure only, so a step calls EngineFailure straight after the call that went wrong.
 */
#include "commands/ExecuteCommand.h"

#include "archive/MPQModule.h"
#include "commands/FileBatch.h"
#include "platform/mpq/SFmpqapi.h"
#include "protection/FileOperations.h"
#include "protection/Protection.h"

namespace {

CommandOutcome Success(const char16_t* message) {
    return CommandOutcome{true, message, ""};
}

// Fills in an empty reason, which keeps the rule that a failed outcome has one.
CommandOutcome Failure(const char16_t* message, std::string reason) {
    return CommandOutcome{false, message,
                          reason.empty() ? std::string("no reason was recorded") : reason};
}

// The engine's reason for the last call that failed.
CommandOutcome EngineFailure(const char16_t* message) {
    return Failure(message, sfmpq::MpqGetLastFailure());
}

// Ticked (1) and greyed (2) both count as on; WAV files go through the sound codec.
CommandOutcome AddStep(const CommandInputs& inputs) {
    const bool compress = inputs.AddCompress != 0;
    return AddDiskFile(inputs.MPQFile, inputs.Add1, inputs.Add2, true, compress, 0) != 0
               ? Success(u"File Added OK")
               : EngineFailure(u"Error Adding Your File To The Archive");
}

CommandOutcome RenameStep(const CommandInputs& inputs) {
    // Looked up first, so that a missing name gets its own message and not the general rename
    // error.
    if (ArchiveContains(inputs.MPQFile, inputs.Rename1) == 0) {
        return EngineFailure(u"The file you want to rename does not exist");
    }
    return RenameInArchive(inputs.MPQFile, inputs.Rename1, inputs.Rename2, true) != 0
               ? Success(u"File renamed OK")
               : EngineFailure(u"Error Renaming Your File");
}

CommandOutcome DeleteStep(const CommandInputs& inputs) {
    if (ArchiveContains(inputs.MPQFile, inputs.Delete) == 0) {
        return EngineFailure(u"The file you want to delete does not exist");
    }
    return DeleteFromArchive(inputs.MPQFile, inputs.Delete, true) != 0
               ? Success(u"File deleted OK")
               : EngineFailure(u"Error Deleting Your File");
}

CommandOutcome ProtectStep(const CommandInputs& inputs, FailedBackup onFailedBackup) {
    // Tested before the backup, so a refused password leaves no copy behind.
    if (const std::optional<Text> refusal = PasswordLengthRefusal(inputs.Pass)) {
        return CommandOutcome{false, *refusal,
                              "the password given has " + std::to_string(inputs.Pass.size()) +
                                  " characters"};
    }
    // The order of the tests matters: the copy is made only when ProtectBackup is exactly 1 (a 2
    // makes none, unlike AddCompress), and it is tried whatever onFailedBackup says. A nonzero
    // result is a failure; with GoOn the protect still runs after it.
    if (inputs.ProtectBackup == 1 && BackupCopy(inputs.MPQFile) != 0 &&
        onFailedBackup == FailedBackup::Stop) {
        return Failure(u"Error Protecting Your File",
                       "the backup copy could not be made; the map was not changed");
    }
    return ProtectMap(inputs.MPQFile, inputs.Pass) != 0
               ? Success(u"File Protected Sucessfully")
               : EngineFailure(u"Error Protecting Your File");
}

} // namespace

std::optional<CommandOutcome> ExecuteCommand(const CommandInputs& inputs,
                                             FailedBackup onFailedBackup) {
    if (auto refusal = MapRefusal(inputs.MPQFile)) {
        return refusal;
    }
    switch (inputs.MPQChoice) {
    case 1:
        return AddStep(inputs);
    case 2:
        return RenameStep(inputs);
    case 3:
        return DeleteStep(inputs);
    case 4:
        return ProtectStep(inputs, onFailedBackup);
    // Reached only when the map passed MapRefusal: a missing map is reported even with no command
    // selected.
    default:
        return std::nullopt;
    }
}
