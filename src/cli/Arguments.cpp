#include "cli/Arguments.h"

#include "support/Text.h"

#include <string_view>

namespace {

struct CommandShape {
    std::string_view name;
    std::int16_t choice;
    std::size_t operands;
    std::string_view option; // the one option it takes, or empty
};

constexpr CommandShape kCommands[] = {
    {"add", 1, 3, "--no-compress"},
    {"rename", 2, 3, ""},
    {"delete", 3, 2, ""},
    {"protect", 4, 1, "--no-backup"},
};

ParsedArguments Wrong(std::string problem) {
    ParsedArguments parsed;
    parsed.problem = std::move(problem);
    return parsed;
}

} // namespace

bool IsUtf8(std::string_view bytes) {
    return ToAnsi(FromAnsi(bytes)) == bytes;
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!IsUtf8(arguments[i])) {
            return Wrong("argument " + std::to_string(i + 1) + " is not valid UTF-8");
        }
    }
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        ParsedArguments parsed;
        parsed.outcome = ParseOutcome::Help;
        return parsed;
    }
    if (arguments.empty()) {
        return Wrong("no command given");
    }
    const CommandShape* shape = nullptr;
    for (const CommandShape& command : kCommands) {
        if (arguments[0] == command.name) {
            shape = &command;
        }
    }
    if (shape == nullptr) {
        return Wrong("unknown command \"" + arguments[0] + "\"");
    }

    std::vector<Text> operands;
    bool optionGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
            if (shape->option.empty() || argument != shape->option) {
                return Wrong("unknown option \"" + argument + "\" for " + arguments[0]);
            }
            optionGiven = true;
        } else {
            operands.push_back(FromAnsi(argument));
        }
    }
    if (operands.size() != shape->operands) {
        return Wrong(arguments[0] + " takes " + std::to_string(shape->operands) + " operand" +
                     (shape->operands == 1 ? "" : "s") + ", " + std::to_string(operands.size()) +
                     " given");
    }

    ParsedArguments parsed;
    parsed.outcome = ParseOutcome::Command;
    CommandInputs& inputs = parsed.inputs;
    inputs.MPQChoice = shape->choice;
    inputs.MPQFile = operands[0];
    switch (shape->choice) {
    case 1:
        inputs.Add1 = operands[1];
        inputs.Add2 = operands[2];
        inputs.AddCompress = optionGiven ? 0 : 1;
        break;
    case 2:
        inputs.Rename1 = operands[1];
        inputs.Rename2 = operands[2];
        break;
    case 3:
        inputs.Delete = operands[1];
        break;
    default:
        inputs.ProtectBackup = optionGiven ? 0 : 1;
        break;
    }
    return parsed;
}
