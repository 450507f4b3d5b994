#pragma once
// The one window: the archive path, the frame "MPQ Functions" with the four commands and their
// inputs, the two command buttons and the credit lines. It only reads its inputs and shows
// results; the commands themselves run in ExecuteCommand.
//
// Every control's object name is its control name. The indexed groups carry the index in the
// name: the option buttons are "MPQChoice1" to "MPQChoice4", the browse buttons "Browse0" and
// "Browse1"; each also has the property "index".
#include "support/CommandInputs.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>

class ClickLabel;
class ContentsWindow;
class DropTextBox;
class MapNameCompletion;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QRadioButton;

class Form1 : public QWidget {
    Q_OBJECT

  public:
    explicit Form1(QWidget* parent = nullptr);

    // The values of the inputs, as "Execute Command" hands them on.
    CommandInputs ReadCommandInputs() const;

    // Fills the "MPQ File" box, as the program does with the map it is started on.
    void OpenWith(const QString& map);

    // Opens (or brings up) the contents window of the map in the "MPQ File" box.
    ContentsWindow* ShowContents();

  public slots:
    void Form_Load();
    void Go_Click();
    void Browse_Click(std::int16_t index);
    void RunWinMPQ_Click();
    void SFMPQCredit_Click();
    void MPQFile_OLEDragDrop(const QMimeData& dropped);
    void Add1_OLEDragDrop(const QMimeData& dropped);
    void Add2_OLEDragDrop(const QMimeData& dropped);
    void Rename1_OLEDragDrop(const QMimeData& dropped);
    void Rename2_OLEDragDrop(const QMimeData& dropped);
    void Delete_OLEDragDrop(const QMimeData& dropped);
    void MPQFile_ContextMenu(const QPoint& position);
    // A file chosen in the contents window, for the Rename or the Delete command.
    void Contents_RenameChosen(const QString& map, const QString& name);
    void Contents_DeleteChosen(const QString& map, const QString& name);

  protected:
    // Enter that no control took runs the default command, as in a dialog.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void CreateControls();
    void BindEvents();
    void SetTabOrder();
    void CentreOnScreen();
    // Only the selected option button is a Tab stop, as in a desktop option group.
    void UpdateOptionTabStops();

    QGroupBox* Frame1 = nullptr;
    QLineEdit* Pass = nullptr;
    QPushButton* Go = nullptr;
    std::array<QRadioButton*, 5> MPQChoice{}; // indices 1 to 4; [0] unused
    DropTextBox* Add1 = nullptr;
    std::array<QPushButton*, 2> Browse{};
    DropTextBox* Add2 = nullptr;
    QCheckBox* AddCompress = nullptr;
    QCheckBox* ProtectBackup = nullptr;
    DropTextBox* Delete = nullptr;
    DropTextBox* Rename2 = nullptr;
    DropTextBox* Rename1 = nullptr;
    QPushButton* RunWinMPQ = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    DropTextBox* MPQFile = nullptr;
    ClickLabel* SFMPQCredit = nullptr;
    QLabel* CreditLine = nullptr;
    QLabel* Label1 = nullptr;
    MapNameCompletion* MapNames = nullptr;
    QPointer<ContentsWindow> Contents;
};
