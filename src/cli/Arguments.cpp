#include "cli/Arguments.h"

#include "support/Text.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace {

constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

struct CommandShape {
    std::string_view name;
    std::int16_t choice; // the window's command, or 0
    std::size_t fewest;  // operands, the map included
    std::size_t most;
    std::initializer_list<std::string_view> flags;
    std::initializer_list<std::string_view> valued; // options followed by a value
    bool utf8;
};

const CommandShape kCommands[] = {
    {"add", 1, 3, 3, {"--no-compress"}, {}, true},
    {"rename", 2, 3, 3, {}, {}, true},
    {"delete", 3, 2, 2, {}, {}, true},
    {"protect", 4, 1, 1, {"--no-backup"}, {}, true},
    {"unprotect", 0, 1, 1, {}, {}, true},
    {"list", 0, 1, 1, {"--long", "--json"}, {"--names"}, false},
    {"cat", 0, 2, 2, {}, {}, false},
    {"extract", 0, 1, kAny, {"--all", "--force"}, {"-C", "--names"}, false},
    {"verify", 0, 1, 1, {}, {"--names"}, false},
    {"info", 0, 1, 1, {"--json"}, {"--names"}, false},
};

ParsedArguments Wrong(std::string problem) {
    ParsedArguments parsed;
    parsed.problem = std::move(problem);
    return parsed;
}

bool Holds(std::initializer_list<std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::string Operands(std::size_t count) {
    return std::to_string(count) + " operand" + (count == 1 ? "" : "s");
}

void FillWindowInputs(const CommandShape& shape, ParsedArguments& parsed) {
    CommandInputs& inputs = parsed.inputs;
    std::vector<Text> operands;
    for (const std::string& operand : parsed.operands) {
        operands.push_back(FromAnsi(operand));
    }
    inputs.MPQChoice = shape.choice;
    inputs.MPQFile = operands[0];
    switch (shape.choice) {
    case 1:
        inputs.Add1 = operands[1];
        inputs.Add2 = operands[2];
        inputs.AddCompress = parsed.Has("--no-compress") ? 0 : 1;
        break;
    case 2:
        inputs.Rename1 = operands[1];
        inputs.Rename2 = operands[2];
        break;
    case 3:
        inputs.Delete = operands[1];
        break;
    default:
        inputs.ProtectBackup = parsed.Has("--no-backup") ? 0 : 1;
        break;
    }
}

} // namespace

bool IsUtf8(std::string_view bytes) {
    return ToAnsi(FromAnsi(bytes)) == bytes;
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        ParsedArguments parsed;
        parsed.outcome = ParseOutcome::Help;
        return parsed;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        ParsedArguments parsed;
        parsed.outcome = ParseOutcome::Version;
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
    if (shape->utf8) {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (!IsUtf8(arguments[i])) {
                return Wrong("argument " + std::to_string(i + 1) + " is not valid UTF-8");
            }
        }
    }

    ParsedArguments parsed;
    parsed.command = arguments[0];
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool isOption =
            !optionsEnded && ((argument.size() > 2 && argument.compare(0, 2, "--") == 0) ||
                              Holds(shape->valued, argument));
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (isOption) {
            std::string option = argument;
            std::string value;
            bool valueGiven = false;
            if (const auto equals = argument.find('='); equals != std::string::npos) {
                option = argument.substr(0, equals);
                value = argument.substr(equals + 1);
                valueGiven = true;
            }
            if (Holds(shape->flags, option) && !valueGiven) {
                parsed.options[option];
            } else if (Holds(shape->valued, option)) {
                if (!valueGiven) {
                    if (i + 1 >= arguments.size()) {
                        return Wrong(option + " needs a value");
                    }
                    value = arguments[++i];
                }
                if (parsed.Has(option)) {
                    return Wrong(option + " given twice");
                }
                parsed.options[option] = value;
            } else {
                return Wrong("unknown option \"" + argument + "\" for " + arguments[0]);
            }
        } else {
            parsed.operands.push_back(argument);
        }
    }

    std::size_t fewest = shape->fewest;
    std::size_t most = shape->most;
    if (shape->name == "extract") {
        // The names to extract, or --all; not both.
        fewest = parsed.Has("--all") ? 1 : 2;
        most = parsed.Has("--all") ? 1 : kAny;
        if (parsed.Has("--names") && !parsed.Has("--all")) {
            return Wrong("--names goes with extract --all");
        }
    }
    const std::size_t count = parsed.operands.size();
    if (count < fewest || count > most) {
        if (shape->name == "extract") {
            return Wrong(parsed.Has("--all") ? "extract --all takes the map alone, " +
                                                   std::to_string(count) + " operands given"
                                             : "extract takes the map and one name or more, "
                                               "or --all");
        }
        return Wrong(arguments[0] + " takes " + Operands(fewest) + ", " + std::to_string(count) +
                     " given");
    }
    parsed.outcome = ParseOutcome::Command;
    if (shape->choice != 0) {
        FillWindowInputs(*shape, parsed);
    }
    return parsed;
}
