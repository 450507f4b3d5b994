#include "ui/Form1.h"

#include "FenwrightVersion.h"
#include "commands/ExecuteCommand.h"
#include "platform/dialog/MessageBox.h"
#include "mpq/api/SFmpqapi.h"
#include "platform/process/ProcessStart.h"
#include "platform/shell/AboutPage.h"
#include "platform/shell/Shell.h"
#include "support/OpenClose.h"
#include "support/RegistryModule.h"
#include "support/Text.h"
#include "ui/AppIcon.h"
#include "ui/CaptionFrame.h"
#include "ui/ClickLabel.h"
#include "ui/ContentsWindow.h"
#include "ui/DropData.h"
#include "ui/DropTextBox.h"
#include "ui/MapNameCompletion.h"
#include "ui/WindowsProgramCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QUrl>

#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <variant>

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kPasswordMaxLength = 20;
constexpr const char* kViewerProgram = "C:\\WinMPQ\\WinMPQ.exe";

QRect Twips(int left, int top, int width, int height) {
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                 height / kTwipsPerPixel);
}

QString ToQString(const Text& text) {
    return QString::fromStdU16String(text);
}
Text ToText(const QString& text) {
    return text.toStdU16String();
}

// The layout was drawn for an 11-pixel desktop font. DejaVu Sans is wider than that font, so
// it is used semi-condensed: the condensed face where it is installed, else scaled by Qt. Pixel
// sizes, because the geometry is in pixels and must not grow with the screen's DPI setting.
QFont WindowFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setStretch(QFont::SemiCondensed);
    return font;
}

// "MS Sans Serif" 8.25 points is 11 pixels at 15 twips a pixel; where that font is absent the
// desktop's substitute is used at the same size.
QFont CreditFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setUnderline(true);
    return font;
}

std::int16_t CheckValue(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    }
    return 0;
}

// Each piece followed by one NUL, and one more NUL ends the list.
Text FilterList(std::initializer_list<const char16_t*> pieces) {
    Text list;
    for (const char16_t* piece : pieces) {
        list += piece;
        list += u'\0';
    }
    list += u'\0';
    return list;
}

Text ArchiveFilter() {
    // Both map kinds: with "*.w3m" alone the dialog hid the ".w3x" maps most users have.
    return FilterList({u"Warcraft III Maps (*.w3m, *.w3x)", u"*.w3m;*.w3x",
                       u"All MPQ Archives (*.mpq, *.scm, *.scx, *.w3m, *.w3x)",
                       u"*.mpq;*.scm;*.scx;*.w3m;*.w3x", u"All Files", u"*.*"});
}

Text AddFilter() {
    return FilterList({u"Common Files To Add", u"*.slk;*.tbl;*.txt;*.ai;*.wav;*.mp3;*.mdl;*.mdx",
                       u"All Files", u"*.*"});
}

// The busy pointer while a command runs; the window takes no input until it is done.
class BusyCursor {
  public:
    BusyCursor() {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The command blocks the event loop: hand the pointer change to the display now.
        QGuiApplication::sync();
    }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

void FillFromDrop(QLineEdit* box, const QMimeData& dropped) {
    if (const std::optional<QString> file = FirstDroppedFile(dropped)) {
        box->setText(*file);
    }
    // When a drop offers both, the text is what stays.
    if (const std::optional<QString> text = DroppedText(dropped)) {
        box->setText(*text);
    }
}

} // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral(FENWRIGHT_WINDOW_TITLE));
    setFont(WindowFont());
    setWindowIcon(FenwrightIcon());
    setFixedSize(7650 / kTwipsPerPixel, 3465 / kTwipsPerPixel);
    CreateControls();
    BindEvents();
    SetTabOrder();
    Form_Load();
    CentreOnScreen();
    MPQFile->setFocus(Qt::OtherFocusReason);
}

void Form1::CreateControls() {
    auto place = [](QWidget* control, const char* name, QRect geometry) {
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(geometry);
    };
    auto textBox = [&](QWidget* container, const char* name, QRect geometry) {
        auto* box = new DropTextBox(container);
        place(box, name, geometry);
        return box;
    };
    auto label = [&](QWidget* container, const char* name, const char* caption, QRect geometry) {
        auto* control = new QLabel(QString::fromLatin1(caption), container);
        place(control, name, geometry);
        return control;
    };
    auto option = [&](int index, const char* caption, QRect geometry) {
        auto* button = new QRadioButton(QString::fromLatin1(caption), Frame1);
        place(button, QByteArray("MPQChoice").append(QByteArray::number(index)).constData(),
              geometry);
        button->setProperty("index", index);
        MPQChoice[static_cast<std::size_t>(index)] = button;
    };
    auto browse = [&](QWidget* container, int index, QRect geometry) {
        auto* button = new QPushButton(QStringLiteral("Browse..."), container);
        place(button, QByteArray("Browse").append(QByteArray::number(index)).constData(), geometry);
        button->setProperty("index", index);
        button->setAutoDefault(true);
        Browse[static_cast<std::size_t>(index)] = button;
    };

    // In the order of creation; positions inside Frame1 are relative to the frame.
    Frame1 = new CaptionFrame(QStringLiteral("MPQ Functions"), this);
    place(Frame1, "Frame1", Twips(120, 480, 7455, 2415));

    Pass = new QLineEdit(Frame1);
    place(Pass, "Pass", Twips(2880, 1320, 855, 285));
    Pass->setEchoMode(QLineEdit::Password);
    Pass->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    Pass->setMaxLength(kPasswordMaxLength);
    Pass->setDragEnabled(false);
    Pass->setAcceptDrops(false);

    Go = new QPushButton(QStringLiteral("Execute Command"), Frame1);
    place(Go, "Go", Twips(4080, 1920, 1575, 375));
    // The default button: Enter on it, or in any input (keyPressEvent), runs the command.
    Go->setDefault(true);

    option(1, "Add", Twips(240, 240, 855, 255));
    Add1 = textBox(Frame1, "Add1", Twips(1320, 240, 1455, 285));
    browse(Frame1, 1, Twips(2880, 240, 855, 255));
    Add2 = textBox(Frame1, "Add2", Twips(4080, 240, 1815, 285));

    AddCompress = new QCheckBox(QStringLiteral("and compress"), Frame1);
    place(AddCompress, "AddCompress", Twips(6000, 240, 1335, 255));
    AddCompress->setChecked(true);

    ProtectBackup = new QCheckBox(QStringLiteral("but make backup first"), Frame1);
    place(ProtectBackup, "ProtectBackup", Twips(720, 1560, 1935, 255));
    ProtectBackup->setChecked(true);

    option(4, "Protect Map File with password", Twips(240, 1320, 2775, 255));
    MPQChoice[4]->setChecked(true);
    Delete = textBox(Frame1, "Delete", Twips(1320, 960, 2415, 285));
    option(3, "Delete", Twips(240, 960, 975, 255));
    option(2, "Rename", Twips(240, 600, 975, 255));
    Rename2 = textBox(Frame1, "Rename2", Twips(4080, 600, 3255, 285));
    Rename1 = textBox(Frame1, "Rename1", Twips(1320, 600, 2415, 285));

    RunWinMPQ = new QPushButton(QStringLiteral("Run WinMPQ"), Frame1);
    place(RunWinMPQ, "RunWinMPQ", Twips(5760, 1920, 1575, 375));
    // Enter on another focused button presses that one, as in a dialog.
    RunWinMPQ->setAutoDefault(true);

    Label4 = label(Frame1, "Label4",
                   "Password unprotect does not yet work, If you need a file unprotected contact "
                   "Orlwen with the map and your password. Correct Password REQUIRED!",
                   Twips(4080, 960, 3255, 855));
    Label4->setWordWrap(true);
    Label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2 = label(Frame1, "Label2", "as", Twips(3720, 240, 375, 255));
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label3 = label(Frame1, "Label3", "to", Twips(3840, 600, 255, 255));
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    MPQFile = textBox(this, "MPQFile", Twips(960, 120, 5535, 285));
    browse(this, 0, Twips(6600, 120, 975, 255));

    SFMPQCredit = new ClickLabel(this);
    place(SFMPQCredit, "SFMPQCredit", Twips(150, 3120, 7395, 195));
    SFMPQCredit->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SFMPQCredit->setFont(CreditFont());
    QPalette creditColours = SFMPQCredit->palette();
    creditColours.setColor(QPalette::WindowText, QColor(0, 0, 255));
    SFMPQCredit->setPalette(creditColours);
    SFMPQCredit->setCursor(Qt::PointingHandCursor);

    CreditLine = label(this, "CreditLine", "", Twips(135, 2940, 7455, 255));
    CreditLine->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1 = label(this, "Label1", "MPQ File:", Twips(120, 120, 855, 255));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Not a control: the map's names for the boxes that take a name inside it (Add's, for its
    // folders).
    MapNames = new MapNameCompletion(MPQFile, this);
    MapNames->setObjectName(QStringLiteral("MapNames"));
    MapNames->CompleteIn(Rename1, MapNameCompletion::Offer::Files);
    MapNames->CompleteIn(Delete, MapNameCompletion::Offer::Files);
    MapNames->CompleteIn(Add2, MapNameCompletion::Offer::FilesAndFolders);
}

void Form1::BindEvents() {
    connect(Go, &QPushButton::clicked, this, &Form1::Go_Click);
    for (std::int16_t index = 0; index < 2; ++index) {
        connect(Browse[static_cast<std::size_t>(index)], &QPushButton::clicked, this,
                [this, index] { Browse_Click(index); });
    }
    connect(RunWinMPQ, &QPushButton::clicked, this, &Form1::RunWinMPQ_Click);
    connect(SFMPQCredit, &ClickLabel::clicked, this, &Form1::SFMPQCredit_Click);
    connect(MPQFile, &DropTextBox::OLEDragDrop, this, &Form1::MPQFile_OLEDragDrop);
    connect(Add1, &DropTextBox::OLEDragDrop, this, &Form1::Add1_OLEDragDrop);
    connect(Add2, &DropTextBox::OLEDragDrop, this, &Form1::Add2_OLEDragDrop);
    connect(Rename1, &DropTextBox::OLEDragDrop, this, &Form1::Rename1_OLEDragDrop);
    connect(Rename2, &DropTextBox::OLEDragDrop, this, &Form1::Rename2_OLEDragDrop);
    connect(Delete, &DropTextBox::OLEDragDrop, this, &Form1::Delete_OLEDragDrop);
    // The box's own menu, and after it "Show Contents".
    MPQFile->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MPQFile, &QWidget::customContextMenuRequested, this, &Form1::MPQFile_ContextMenu);
    // Not an event handler: keeps the Tab stop on whichever option is selected.
    for (std::size_t index = 1; index < MPQChoice.size(); ++index) {
        connect(MPQChoice[index], &QRadioButton::toggled, this, &Form1::UpdateOptionTabStops);
    }
}

void Form1::SetTabOrder() {
    // Labels and the frame take no focus.
    // As the eye reads the window: each option, then its inputs left to right and below it;
    // then the command buttons.
    const std::initializer_list<QWidget*> order = {
        MPQFile,      Browse[0],    MPQChoice[1],  Add1,    Browse[1],    Add2,
        AddCompress,  MPQChoice[2], Rename1,       Rename2, MPQChoice[3], Delete,
        MPQChoice[4], Pass,         ProtectBackup, Go,      RunWinMPQ};
    QWidget* previous = nullptr;
    for (QWidget* control : order) {
        if (previous) {
            setTabOrder(previous, control);
        }
        previous = control;
    }
    UpdateOptionTabStops();
}

void Form1::keyPressEvent(QKeyEvent* event) {
    // Only what no control took: a text box passes Enter on, a focused push button keeps it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        Go->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form1::UpdateOptionTabStops() {
    for (std::size_t index = 1; index < MPQChoice.size(); ++index) {
        QRadioButton* option = MPQChoice[index];
        option->setFocusPolicy(option->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void Form1::CentreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    QRect placed = geometry();
    placed.moveCenter(screen->availableGeometry().center());
    move(placed.topLeft());
}

CommandInputs Form1::ReadCommandInputs() const {
    CommandInputs inputs;
    inputs.MPQFile = ToText(MPQFile->text());
    // The last selected of the group, in rising index; 0 when none is.
    for (std::int16_t index = 1; index <= 4; ++index) {
        if (MPQChoice[static_cast<std::size_t>(index)]->isChecked()) {
            inputs.MPQChoice = index;
        }
    }
    inputs.Add1 = ToText(Add1->text());
    inputs.Add2 = ToText(Add2->text());
    inputs.AddCompress = CheckValue(AddCompress);
    inputs.Rename1 = ToText(Rename1->text());
    inputs.Rename2 = ToText(Rename2->text());
    inputs.Delete = ToText(Delete->text());
    inputs.Pass = ToText(Pass->text());
    inputs.ProtectBackup = CheckValue(ProtectBackup);
    return inputs;
}

void Form1::OpenWith(const QString& map) {
    MPQFile->setText(map);
}

void Form1::Form_Load() {
    CreditLine->setText(QString());
    CreditLine->setText(CreditLine->text() + QStringLiteral("Fenwright created by Orlwen."));
    CreditLine->setText(CreditLine->text() + QStringLiteral("\r\n"));

    const char* version = sfmpq::SFMpqGetVersionString();
    SFMPQCredit->setText(QString());
    SFMPQCredit->setText(SFMPQCredit->text() + QStringLiteral("Uses "));
    SFMPQCredit->setText(SFMPQCredit->text() + ToQString(FromAnsi(version ? version : "")));
    SFMPQCredit->setText(SFMPQCredit->text() + QStringLiteral(" for MPQ alteration."));
}

void Form1::Go_Click() {
    const CommandInputs inputs = ReadCommandInputs();
    std::optional<CommandOutcome> outcome;
    {
        BusyCursor busy;
        outcome = ExecuteCommand(inputs);
    }
    if (outcome) {
        // The command's own message, and below it why a failure failed.
        MessageBoxOK(ToAnsi(outcome->message), outcome->succeeded ? "" : outcome->reason);
    }
}

void Form1::Browse_Click(std::int16_t index) {
    // Looked up at every click, so an install path set while the program runs is used.
    const Text desktop = DesktopFolder();
    SettingValue folder = desktop;
    ReadSetting(u"HKCU", u"Software\\Blizzard Entertainment\\Warcraft III", u"InstallPath", u"S",
                SettingValue(desktop), folder);
    const Text* read = std::get_if<Text>(&folder);
    const Text startingFolder = read ? *read : desktop;

    if (index == 0) {
        const Text chosen = ShowOpenDialog(static_cast<QWidget*>(this), ArchiveFilter(),
                                           startingFolder, u"Choose MPQ");
        if (!chosen.empty()) {
            MPQFile->setText(ToQString(chosen));
        }
    } else if (index == 1) {
        const Text chosen = ShowOpenDialog(static_cast<QWidget*>(this), AddFilter(), startingFolder,
                                           u"Choose file to add to MPQ");
        if (!chosen.empty()) {
            Add1->setText(ToQString(chosen));
        }
    }
}

void Form1::RunWinMPQ_Click() {
    ProcessStart start;
    try {
        // The path goes to the viewer as one argument, not spliced into a command line, so
        // blanks or quotes in it cannot change what is started.
        start = StartWindowsProgram(kViewerProgram, ToAnsi(ToText(MPQFile->text())));
    } catch (const std::exception& error) {
        start.error = error.what();
    }
    if (!start.Started()) {
        MessageBoxOK("WinMPQ is not installed, or not installed at C:\\WinMPQ\\WinMPQ.exe.",
                     WhyWindowsProgramDidNotStart(kViewerProgram, start.error));
    }
}

void Form1::SFMPQCredit_Click() {
    const HINSTANCE opened =
        ShellExecuteA(nullptr, nullptr, "res://sfmpq.dll/about", nullptr, nullptr, SW_SHOWNORMAL);
    if (opened > 32) {
        return;
    }
    // No handler could be started (no xdg-open): the page's address, to open by hand.
    const std::filesystem::path page = AboutPagePath();
    const std::string address =
        opened != SE_ERR_ACCESSDENIED && !page.empty()
            ? QUrl::fromLocalFile(QFile::decodeName(page.c_str())).toString().toStdString()
            : std::string("res://sfmpq.dll/about");
    MessageBoxOK("No web browser could be started for the MPQ library's page. Its address:",
                 address);
}

void Form1::MPQFile_OLEDragDrop(const QMimeData& dropped) {
    FillFromDrop(MPQFile, dropped);
}
void Form1::Add1_OLEDragDrop(const QMimeData& dropped) {
    FillFromDrop(Add1, dropped);
}
void Form1::Add2_OLEDragDrop(const QMimeData& dropped) {
    FillFromDrop(Add2, dropped);
}
void Form1::Rename1_OLEDragDrop(const QMimeData& dropped) {
    FillFromDrop(Rename1, dropped);
}
void Form1::Rename2_OLEDragDrop(const QMimeData& dropped) {
    FillFromDrop(Rename2, dropped);
}
void Form1::Delete_OLEDragDrop(const QMimeData& dropped) {
    FillFromDrop(Delete, dropped);
}

void Form1::MPQFile_ContextMenu(const QPoint& position) {
    std::unique_ptr<QMenu> menu(MPQFile->createStandardContextMenu());
    menu->setObjectName(QStringLiteral("MPQFileMenu"));
    menu->addSeparator();
    QAction* contents =
        menu->addAction(QStringLiteral("Show Contents"), this, [this] { ShowContents(); });
    contents->setObjectName(QStringLiteral("ShowContents"));
    contents->setEnabled(QFileInfo(MPQFile->text()).isFile());
    menu->exec(MPQFile->mapToGlobal(position));
}

ContentsWindow* Form1::ShowContents() {
    const QString map = MPQFile->text();
    // The guarded pointer is read once: the window it names may have closed and gone.
    ContentsWindow* window = Contents.data();
    if (!window || window->Map() != map) {
        if (window) {
            window->close();
        }
        window = new ContentsWindow(map, this);
        Contents = window;
        connect(window, &ContentsWindow::RenameChosen, this, &Form1::Contents_RenameChosen);
        connect(window, &ContentsWindow::DeleteChosen, this, &Form1::Contents_DeleteChosen);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void Form1::Contents_RenameChosen(const QString& map, const QString& name) {
    MPQFile->setText(map);
    MPQChoice[2]->setChecked(true);
    Rename1->setText(name);
    // The new name starts as the old one, to be edited.
    Rename2->setText(name);
    activateWindow();
    Rename2->setFocus(Qt::OtherFocusReason);
    Rename2->selectAll();
}

void Form1::Contents_DeleteChosen(const QString& map, const QString& name) {
    MPQFile->setText(map);
    MPQChoice[3]->setChecked(true);
    Delete->setText(name);
    activateWindow();
    Go->setFocus(Qt::OtherFocusReason);
}
