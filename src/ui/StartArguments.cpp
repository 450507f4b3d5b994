/*
 * Turns the command line into a StartRequest and supplies the help and version texts.
 * ReadStartArguments lets Qt's parser separate the options from the map; when the parse fails,
 * MapAlone takes the first argument as it stands. Both ways end in MapFromArguments, which passes
 * paths through and converts file addresses. DescribeArguments sets up the parser for reading and
 * for the help text alike, so the two agree on the options.
 */
#include "ui/StartArguments.h"

#include "FenwrightVersion.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QUrl>

namespace {

// The program's own, not Qt's: its "--help-all" would list Qt's options, which this program
// does not take.
const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Print this help and exit."));
const QCommandLineOption kVersion({QStringLiteral("v"), QStringLiteral("version")},
                                  QStringLiteral("Print the version and exit."));
const QCommandLineOption kContents(QStringLiteral("contents"),
                                   QStringLiteral("Open the contents window of MAP as well."));

void DescribeArguments(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Add, rename and delete files in a Warcraft III map or MPQ archive, and "
                       "protect a map with a password."));
    parser.addOptions({kHelp, kVersion, kContents});
    parser.addPositionalArgument(
        QStringLiteral("MAP"),
        QStringLiteral("The archive for the \"MPQ File\" box: a path or a file:// address."),
        QStringLiteral("[MAP]"));
    // "fenwright MAP -x": everything after the map is the map's business, not an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
}

StartRequest MapAlone(const QStringList& arguments) {
    StartRequest request;
    request.map = MapFromArguments(arguments);
    return request;
}

} // namespace

std::optional<QString> MapFromArguments(const QStringList& arguments) {
    if (arguments.size() < 2 || arguments[1].isEmpty()) {
        return std::nullopt;
    }
    const QString& argument = arguments[1];
    // Plain paths leave here untouched, so a percent sign in a file's name is not decoded.
    if (!argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        return argument;
    }
    const QUrl address(argument, QUrl::StrictMode);
    if (!address.isValid() || !address.isLocalFile()) {
        return std::nullopt;
    }
    // A host other than this machine's names a file elsewhere, which no path here reaches.
    const QString host = address.host();
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QString path = address.path(QUrl::FullyDecoded);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

StartRequest ReadStartArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    DescribeArguments(parser);
    // An unknown option is a map's name that begins with "-", taken as it stands.
    if (arguments.size() < 2 || !parser.parse(arguments)) {
        // For "-odd.w3x" the parse fails and the raw argument becomes the map. The size test also
        // keeps arguments[0] below from being read out of an empty list.
        return MapAlone(arguments);
    }
    StartRequest request;
    // Help is tested before the version, so it wins when both are given.
    if (parser.isSet(kHelp)) {
        request.kind = StartRequest::Kind::PrintHelp;
        return request;
    }
    if (parser.isSet(kVersion)) {
        request.kind = StartRequest::Kind::PrintVersion;
        return request;
    }
    const QStringList positional = parser.positionalArguments();
    // value(0) is an empty string when no positional argument was given, and MapFromArguments
    // turns that into no map.
    request.map = MapFromArguments({arguments[0], positional.value(0)});
    // "--contents" without a usable map is dropped, leaving a request for the main window alone.
    request.showContents = parser.isSet(kContents) && request.map.has_value();
    return request;
}

QString StartHelpText() {
    QCommandLineParser parser;
    DescribeArguments(parser);
    return parser.helpText();
}

QString StartVersionText() {
    return QStringLiteral("fenwright ") + QStringLiteral(FENWRIGHT_VERSION) + QLatin1Char('\n');
}
