#include "commands/ExecuteCommand.h"

#include "archive/MPQModule.h"
#include "commands/FileBatch.h"
#include "mpq/api/SFmpqapi.h"
#include "mpq/api/TransactionBinding.h"
#include "protection/Protection.h"

namespace {

// The engine's reason for the last call that failed.
CommandOutcome EngineFailure(const char16_t* message) {
    return FailedWith(message, sfmpq::MpqGetLastFailure());
}

CommandOutcome RenameStep(const CommandInputs& inputs) {
    if (ArchiveContains(inputs.MPQFile, inputs.Rename1) == 0) {
        return EngineFailure(u"The file you want to rename does not exist");
    }
    return RenameInArchive(inputs.MPQFile, inputs.Rename1, inputs.Rename2, true) != 0
               ? Succeeded(u"File renamed OK")
               : EngineFailure(u"Error Renaming Your File");
}

CommandOutcome DeleteStep(const CommandInputs& inputs) {
    if (ArchiveContains(inputs.MPQFile, inputs.Delete) == 0) {
        return EngineFailure(u"The file you want to delete does not exist");
    }
    return DeleteFromArchive(inputs.MPQFile, inputs.Delete, true) != 0
               ? Succeeded(u"File deleted OK")
               : EngineFailure(u"Error Deleting Your File");
}

// The message of a change that its transaction failed to write.
const char16_t* WriteFailure(std::int16_t choice) {
    switch (choice) {
    case 1:
        return u"Error Adding Your File To The Archive";
    case 2:
        return u"Error Renaming Your File";
    case 3:
        return u"Error Deleting Your File";
    default:
        return u"Error Protecting Your File";
    }
}

CommandOutcome Run(const CommandInputs& inputs, FailedBackup onFailedBackup) {
    if (auto refusal = ProtectedMapRefusal(inputs.MPQFile)) {
        return *refusal;
    }
    switch (inputs.MPQChoice) {
    case 1:
        return AddCommand(inputs);
    case 2:
        return RenameStep(inputs);
    case 3:
        return DeleteStep(inputs);
    default:
        return ProtectCommand(inputs, onFailedBackup);
    }
}

} // namespace

std::optional<CommandOutcome> ExecuteCommand(const CommandInputs& inputs,
                                             FailedBackup onFailedBackup) {
    if (auto refusal = MissingMapRefusal(inputs.MPQFile)) {
        return refusal;
    }
    if (inputs.MPQChoice < 1 || inputs.MPQChoice > 4) {
        return ProtectedMapRefusal(inputs.MPQFile); // no command, but the refusals still show
    }
    // The map is opened, locked and read once: every archive operation below joins this
    // transaction through the binding. A map that can't be opened goes on without it: each step
    // then fails on its own open, with the message it has always given.
    auto transaction = mpq::Transaction::Begin(ToAnsi(inputs.MPQFile));
    if (!transaction) {
        return Run(inputs, onFailedBackup);
    }
    CommandOutcome outcome;
    {
        const sfmpq::TransactionBinding binding(*transaction);
        outcome = Run(inputs, onFailedBackup);
    }
    if (!outcome.succeeded) {
        return outcome; // given up with the transaction
    }
    if (auto committed = transaction->Commit(); !committed) {
        return FailedWith(WriteFailure(inputs.MPQChoice), committed.error().message);
    }
    return outcome;
}
