// "fenwright [MAP]": the map the program is started on fills the "MPQ File" box.
#include "FenwrightVersion.h"
#include "UiTestSupport.h"

#include "ui/StartArguments.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <optional>

namespace {

// Checks how the program's argument list becomes a request and what then reaches the window. Two
// tables feed lists, with the program name first, to MapFromArguments and ReadStartArguments and
// compare the results. Another test looks at the help and version texts, and the last opens a
// window on a map path and compares other inputs before and after.
struct ArgumentCase {
    QStringList arguments;
    std::optional<QString> map;
};

// The paths are only text here: no test step creates them, so the result cannot depend on a file
// being there.
TEST(MapFromArguments, TakesAPathAsGivenAndALocalFileAddressAsItsPath) {
    const QString program = QStringLiteral("fenwright");
    // No map is an empty optional, not an empty string, even for the argument "". In an address
    // the escapes are decoded: %20 becomes a space and %C3%BC the two UTF-8 bytes of one letter.
    const ArgumentCase cases[] = {
        {{program}, std::nullopt},
        {{program, ""}, std::nullopt},
        {{program, "/home/mapper/Maps/(2)Echo Isles.w3x"}, "/home/mapper/Maps/(2)Echo Isles.w3x"},
        {{program, "Maps/relative.w3m"}, "Maps/relative.w3m"},
        {{program, "-odd name.w3x"}, "-odd name.w3x"},
        // As file managers pass them: escaped, and with or without this machine's name.
        {{program, "file:///home/mapper/Maps/(4)%20Lost%20Temple%20%C3%BC.w3m"},
         QString::fromUtf8("/home/mapper/Maps/(4) Lost Temple \xC3\xBC.w3m")},
        {{program, "file:/maps/a.w3x"}, "/maps/a.w3x"},
        {{program, "FILE://localhost/maps/a.w3x"}, "/maps/a.w3x"},
        // Only the first argument is the map.
        {{program, "/maps/a.w3x", "/maps/b.w3x"}, "/maps/a.w3x"},
        // A file on another machine, or no file at all.
        {{program, "file://server/maps/a.w3x"}, std::nullopt},
        {{program, "file://"}, std::nullopt},
    };
    for (const ArgumentCase& c : cases) {
        EXPECT_EQ(MapFromArguments(c.arguments), c.map) << c.arguments.join(u' ').toStdString();
    }
}

// showContents is expected to be true only where a map follows --contents.
struct RequestCase {
    QStringList arguments;
    StartRequest::Kind kind;
    std::optional<QString> map;
    bool showContents;
};

TEST(ReadStartArguments, KnowsItsOwnOptionsAndTakesEverythingElseAsTheMap) {
    using Kind = StartRequest::Kind;
    const QString program = QStringLiteral("fenwright");
    // An option counts only as the whole first argument: after a map, --help changes nothing, and
    // --help-all is itself a map name. After "--" even --help is taken as the map. --contents
    // alone opens a plain window, with the flag false.
    const RequestCase cases[] = {
        {{program}, Kind::OpenWindow, std::nullopt, false},
        {{program, "--help"}, Kind::PrintHelp, std::nullopt, false},
        {{program, "-h"}, Kind::PrintHelp, std::nullopt, false},
        {{program, "--version"}, Kind::PrintVersion, std::nullopt, false},
        {{program, "/maps/a.w3x", "--help"}, Kind::OpenWindow, "/maps/a.w3x", false},
        {{program, "--contents", "/maps/a.w3x"}, Kind::OpenWindow, "/maps/a.w3x", true},
        {{program, "--contents", "file:///maps/b%20c.w3x"},
         Kind::OpenWindow,
         "/maps/b c.w3x",
         true},
        {{program, "--contents"}, Kind::OpenWindow, std::nullopt, false},
        // Not an option of the program: a map whose name starts with a dash.
        {{program, "-odd name.w3x"}, Kind::OpenWindow, "-odd name.w3x", false},
        {{program, "--helpful.w3x"}, Kind::OpenWindow, "--helpful.w3x", false},
        {{program, "--help-all"}, Kind::OpenWindow, "--help-all", false},
        {{program, "--", "--help"}, Kind::OpenWindow, "--help", false},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const StartRequest request = ReadStartArguments(c.arguments);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.map, c.map);
        EXPECT_EQ(request.showContents, c.showContents);
    }
}

TEST(ReadStartArguments, HelpNamesEveryOptionAndVersionTheRelease) {
    const QString help = StartHelpText();
    for (const char* option : {"--help", "--version", "--contents", "MAP"}) {
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    }
    EXPECT_EQ(StartVersionText(), "fenwright " FENWRIGHT_VERSION "\n");
}

using ui_testing::WindowTest;

TEST_F(WindowTest, TheMapItIsStartedOnFillsTheMpqFileBoxOnly) {
    // Taken before OpenWith as the baseline, so the test does not depend on what the window's
    // defaults are.
    const CommandInputs before = window->ReadCommandInputs();
    window->OpenWith(QStringLiteral("/maps/(2) Echo Isles.w3x"));
    const CommandInputs after = window->ReadCommandInputs();
    EXPECT_EQ(Find<QLineEdit>("MPQFile")->text(), "/maps/(2) Echo Isles.w3x");
    // The chosen command, the first Add box and the password stand for the inputs that must stay
    // as they were.
    EXPECT_EQ(after.MPQChoice, before.MPQChoice);
    EXPECT_EQ(after.Add1, before.Add1);
    EXPECT_EQ(after.Pass, before.Pass);
}

} // namespace
