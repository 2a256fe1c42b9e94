#include "Unit1.h"

#include "platform/Accessible.h"
#include "platform/Application.h"
#include "platform/Ink.h"
#include "platform/MenuAccess.h"
#include "platform/MessageBoxes.h"
#include "platform/Placement.h"
#include "platform/StrToInt.h"
#include "platform/WindowManager.h"

#include <QApplication>
#include <QScreen>

int EntryTarget = 0;
TForm1* Form1 = nullptr;

namespace {

const QColor clNavy(0, 0, 128);

// Gives a control's text a colour of the form, as far as it stays readable on `ground`.
void setInk(QWidget* control, QPalette::ColorRole text, const QColor& ink, const QColor& ground)
{
    QPalette palette = control->palette();
    palette.setColor(text, platform::readableInk(ink, ground));
    control->setPalette(palette);
}

} // namespace

TForm1::TForm1(QWidget* parent, std::optional<player::ClipFactory> clips) : QMainWindow(parent)
{
    // The window font first, so the controls take it as they are made.
    setFont(platform::formFont(13));
    setupUi(this);
    if (clips) {
        // The form makes its player with the engine's clips: one made with these takes its
        // place, where the form put it.
        auto* player = new TAnimate(ClientArea, *std::move(clips));
        player->setObjectName(Animate1->objectName());
        player->setGeometry(Animate1->geometry());
        delete Animate1;
        Animate1 = player;
    }
    // A fixed frame that can be maximised: the client area is at least the form's and is not
    // resized by dragging (showEvent).
    OPt->menuAction()->setEnabled(false);
    setTabOrder(Edit1, Button1);
    UpDown1->setAssociate(Edit1);
    Label1->setBuddy(Edit1); // a screen reader reads the prompt with the field
    // 32 pixels, in a face that shows the up-down's largest number whole.
    Edit1->setFont(
        platform::fittingFont(platform::formFont(32), QStringLiteral("100"), Edit1->textRoom()));
    inkNavyTexts();
    sbPlay->setGlyph(QImage(QStringLiteral(":/buttons/play.bmp")));
    sbStop->setGlyph(QImage(QStringLiteral(":/buttons/stop.bmp")));
    Animate1->setPalette(palette());
    // A clip larger than the room left grows under the other controls, which stay usable; the
    // status bar and the prompt paint their own background over it.
    Animate1->lower();

    OpenDialog1.Filter = QStringLiteral("мультики|*.avi|все файлы|*.*");
    OpenDialog1.InitialDir = QStringLiteral(".");

    wire(FOpen, &TForm1::FOpenClick);
    wire(aviFindFile1, &TForm1::aviFindFile1Click);
    wire(aviFindFolder1, &TForm1::aviFindFolder1Click);
    wire(aviFindComputer1, &TForm1::aviFindComputer1Click);
    wire(aviCopyFiles1, &TForm1::aviCopyFiles1Click);
    wire(aviCopyFile1, &TForm1::aviCopyFile1Click);
    wire(aviRecycleFile1, &TForm1::aviRecycleFile1Click);
    wire(aviEmptyRecycle1, &TForm1::aviEmptyRecycle1Click);
    wire(aviDeleteFile1, &TForm1::aviDeleteFile1Click);
    wire(sbPlay, &TForm1::sbPlayClick);
    wire(sbStop, &TForm1::sbStopClick);
    wire(Count, &TForm1::CountClick);
    wire(begin1, &TForm1::begin1Click);
    wire(end1, &TForm1::end1Click);
    wire(Button1, &TForm1::Button1Click);
    wire(Trans, &TForm1::TransClick);
    wire(Quit, &TForm1::QuitClick);
    // The settings menu's own handler runs each time its drop-down is about to open.
    connect(OPt, &QMenu::aboutToShow, this,
            [this] { platform::Application->Dispatch([this] { OPtClick(OPt); }); });

    platform::installMenuKeyboard(MainMenu1);
}

TForm1::~TForm1() = default;

// Every handler runs through the application's one dispatch point, which reports what
// leaves it.
void TForm1::wire(QAction* item, Handler handler)
{
    connect(item, &QAction::triggered, this, [this, item, handler] {
        platform::Application->Dispatch([this, item, handler] { (this->*handler)(item); });
    });
}

void TForm1::wire(QAbstractButton* button, Handler handler)
{
    connect(button, &QAbstractButton::clicked, this, [this, button, handler] {
        platform::Application->Dispatch([this, button, handler] { (this->*handler)(button); });
    });
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    platform::offerMaximiseWithoutResize(this);
    // Centred on the primary screen by its outer size the first time it shows, in the frame
    // that answers the offer above.
    platform::placeByExactOuterSize(this, [](const QSizeF& outer) {
        const QRectF screen = QGuiApplication::primaryScreen()->geometry();
        return QPointF(std::max(0.0, screen.x() + (screen.width() - outer.width()) / 2),
                       std::max(0.0, screen.y() + (screen.height() - outer.height()) / 2));
    });
}

void TForm1::changeEvent(QEvent* event)
{
    // The status bar follows the system's font again until the next load sets its size.
    if (event->type() == QEvent::ApplicationFontChange)
        SB1->setFont(QFont());
    if (event->type() == QEvent::PaletteChange)
        inkNavyTexts();
    QMainWindow::changeEvent(event);
}

// The navy texts of the form stay navy where the palette's grounds are light; on dark grounds
// (a dark theme) they are lightened to a light blue that reads as well.
void TForm1::inkNavyTexts()
{
    // The grounds are the window's: a palette change reaches the window before its controls.
    for (QWidget* button : {static_cast<QWidget*>(sbPlay), static_cast<QWidget*>(sbStop),
                            static_cast<QWidget*>(Button1)})
        setInk(button, QPalette::ButtonText, clNavy, palette().color(QPalette::Button));
    setInk(Edit1, QPalette::Text, clNavy, palette().color(QPalette::Base));
}

// ---- Loading a clip ---------------------------------------------------------------------

void TForm1::FOpenClick(QObject*)
{
    if (!OpenDialog1.Execute(this))
        return;
    Animate1->SetActive(false);
    Animate1->SetFileName(OpenDialog1.FileName);
    Animate1->Reset();
    AnnounceClip();
}

void TForm1::aviFindFile1Click(QObject*) { LoadCommonAvi(aviFindFile1->property("Tag").toInt()); }
void TForm1::aviFindFolder1Click(QObject*) { LoadCommonAvi(aviFindFolder1->property("Tag").toInt()); }
void TForm1::aviFindComputer1Click(QObject*) { LoadCommonAvi(aviFindComputer1->property("Tag").toInt()); }
void TForm1::aviCopyFiles1Click(QObject*) { LoadCommonAvi(aviCopyFiles1->property("Tag").toInt()); }
void TForm1::aviCopyFile1Click(QObject*) { LoadCommonAvi(aviCopyFile1->property("Tag").toInt()); }
void TForm1::aviRecycleFile1Click(QObject*) { LoadCommonAvi(aviRecycleFile1->property("Tag").toInt()); }
void TForm1::aviEmptyRecycle1Click(QObject*) { LoadCommonAvi(aviEmptyRecycle1->property("Tag").toInt()); }
void TForm1::aviDeleteFile1Click(QObject*) { LoadCommonAvi(aviDeleteFile1->property("Tag").toInt()); }

void TForm1::LoadCommonAvi(int Value)
{
    Animate1->SetActive(false);
    Animate1->SetCommonAVI(Value);
    Animate1->Reset();
    AnnounceClip();
}

// The common end of a successful load.
void TForm1::AnnounceClip()
{
    OPt->menuAction()->setEnabled(true);
    sbPlay->setVisible(true);
    sbStop->setVisible(true);
    QFont font = QApplication::font(SB1);
    font.setPointSize(12);
    SB1->setFont(font);
    SB1->showMessage(QStringLiteral("  Всего: ") + QString::number(Animate1->FrameCount()) +
                     QStringLiteral(" кадров."));
}

// ---- Play and Stop ----------------------------------------------------------------------

void TForm1::sbPlayClick(QObject*)
{
    Animate1->SetActive(true);
}

void TForm1::sbStopClick(QObject*)
{
    Animate1->SetActive(false);
}

// ---- Settings before showing ------------------------------------------------------------

void TForm1::OPtClick(QObject*)
{
    sbPlay->setVisible(false);
    sbStop->setVisible(false);
}

void TForm1::ShowEntryPanel()
{
    Label1->setWordWrap(true);
    Label1->setVisible(true);
    UpDown1->setVisible(true);
    Edit1->setVisible(true);
    Button1->setVisible(true);
}

// The panel keeps off the focus as it shows: a screen reader hears that the window has it and
// what the panel asks, and the field and its arrows are read by the prompt shown now.
void TForm1::AnnounceEntryPrompt()
{
    if (!Edit1->hasFocus() && !Button1->hasFocus())
        platform::focusWindowItself(this);
    platform::announceRequest(this, Label1->text());
    platform::announceLabelled(Label1);
}

void TForm1::HideEntryPanel()
{
    // The focus goes back to the window itself, as at start, not on to another control. Taken
    // before the panel hides, it never passes through a hidden control.
    if (Edit1->hasFocus() || Button1->hasFocus())
        platform::focusWindowItself(this);
    Label1->setVisible(false);
    UpDown1->setVisible(false);
    Edit1->setVisible(false);
    Button1->setVisible(false);
    sbPlay->setVisible(true);
    sbStop->setVisible(true);
    platform::announceRequest(this, {});
}

void TForm1::CountClick(QObject*)
{
    ShowEntryPanel();
    Label1->resize(220, Label1->height());
    Label1->setText(QStringLiteral("Установите число повторов (0) - бесконечно"));
    EntryTarget = 1;
    AnnounceEntryPrompt();
}

void TForm1::begin1Click(QObject*)
{
    ShowEntryPanel();
    Label1->resize(185, Label1->height());
    Edit1->setText(QStringLiteral("1"));
    Label1->setText(QStringLiteral("Установите номер начального кадра"));
    EntryTarget = 2;
    AnnounceEntryPrompt();
}

void TForm1::end1Click(QObject*)
{
    ShowEntryPanel();
    Label1->resize(185, Label1->height());
    Edit1->setText(QStringLiteral("1"));
    Label1->setText(QStringLiteral("Установите номер кадра остановки"));
    EntryTarget = 3;
    AnnounceEntryPrompt();
}

void TForm1::Button1Click(QObject*)
{
    HideEntryPanel();
    switch (EntryTarget) {
    case 1:
        Animate1->SetRepetitions(platform::StrToInt(Edit1->text()));
        break;
    case 2:
        Animate1->SetStartFrame(platform::StrToInt(Edit1->text()));
        break;
    case 3:
        Animate1->SetStopFrame(platform::StrToInt(Edit1->text()));
        break;
    default:
        break;
    }
}

void TForm1::TransClick(QObject*)
{
    for (;;) {
        const int answer = platform::AskYesNo(QStringLiteral("Фон прозрачный? (Yes | No=Esc )"));
        if (answer == platform::mrYes) {
            Animate1->SetTransparent(true);
            break;
        }
        if (answer == platform::mrNo) {
            Animate1->SetTransparent(false);
            break;
        }
        // While the program is being ended the boxes answer at once; asking again would
        // never end.
        if (platform::Application->Terminated())
            break;
        platform::ShowMessage(QStringLiteral("Скажи: Да или нет !"));
    }
    sbStopClick(this);
    sbPlay->setVisible(true);
    sbStop->setVisible(true);
}

// ---- Quitting ---------------------------------------------------------------------------

void TForm1::QuitClick(QObject*)
{
    platform::Application->Terminate();
}
