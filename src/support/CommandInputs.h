#pragma once
// The values of the window's inputs when "Execute Command" is pressed, each named after its
// control. The command-line program fills the same record.
#include "support/Text.h"

#include <cstdint>

struct CommandInputs {
    Text MPQFile;
    std::int16_t MPQChoice = 0; // 1 Add, 2 Rename, 3 Delete, 4 Protect; 0 none
    Text Add1;
    Text Add2;
    std::int16_t AddCompress = 0; // check state: 0 unticked, 1 ticked, 2 greyed
    Text Rename1;
    Text Rename2;
    Text Delete;
    Text Pass;
    std::int16_t ProtectBackup = 0; // check state: 0 unticked, 1 ticked, 2 greyed
};
