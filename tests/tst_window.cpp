// The main window driven through its real widgets, menus, dialogs and boxes.
#include "Unit1.h"

#include "engine/Clip.h"
#include "platform/Application.h"
#include "player/ClipFactory.h"
#include "player/EngineThreads.h"
#include "support/Modal.h"
#include "support/Fixtures.h"
#include "support/NumberedClip.h"

#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace {

const QString Count10 = QStringLiteral("  Всего: 10 кадров.");

class Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        write("ten.avi", numberedClip(10, 16, 12, 2000));
        write("bad.avi", QByteArray(300, 'x'));
        EntryTarget = 0;
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override { Form1 = nullptr; }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const char* name, const QByteArray& bytes) const
    {
        fixtures::writeFile(dir, QString::fromLatin1(name), bytes);
    }

    // Picks `name` in the real open dialog: written into its file name field, then accepted.
    // The dialog lists its folder on a thread of its own and selects the file chosen last time
    // once the list is in, so the name is written only after that.
    void openThroughDialog(const QString& name)
    {
        whenModal([name](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            auto* model = dialog->findChild<QFileSystemModel*>();
            ASSERT_NE(model, nullptr);
            const QModelIndex folder = model->index(dialog->directory().absolutePath());
            ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(folder) > 0; }, 10000));
            QCoreApplication::processEvents();
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(field, nullptr);
            field->setText(name);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        form->FOpen->trigger();
    }

    // Answers the error report that the next action raises; gives its text.
    QString answerErrorReport(const std::function<void()>& action)
    {
        QString text;
        whenModalOf("QMessageBox", [&text](QWidget* modal) {
            text = modalText(modal);
            QAbstractButton* ok = modalButton(modal, QStringLiteral("OK"));
            ASSERT_NE(ok, nullptr);
            ok->click();
        });
        action();
        return text;
    }

    bool entryPanelVisible() const
    {
        return form->Label1->isVisible() && form->Edit1->isVisible() &&
               form->UpDown1->isVisible() && form->Button1->isVisible();
    }
    bool entryPanelHidden() const
    {
        return !form->Label1->isVisible() && !form->Edit1->isVisible() &&
               !form->UpDown1->isVisible() && !form->Button1->isVisible();
    }
    bool transportVisible() const { return form->sbPlay->isVisible() && form->sbStop->isVisible(); }
    bool transportHidden() const { return !form->sbPlay->isVisible() && !form->sbStop->isVisible(); }

    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
};

TEST_F(Window, StartsWithNoClipAndOnlyFileAndQuitUsable)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("  Смотрим .avi"));
    EXPECT_EQ(form->centralWidget()->size(), QSize(407, 158));
    EXPECT_FALSE(form->OPt->menuAction()->isEnabled());
    EXPECT_TRUE(form->File1->menuAction()->isEnabled());
    EXPECT_TRUE(form->Quit->isEnabled());
    EXPECT_FALSE(form->MainMenu1->isNativeMenuBar()); // the menu stays in the window
    EXPECT_TRUE(entryPanelHidden());
    EXPECT_TRUE(transportHidden());
    EXPECT_TRUE(form->Animate1->isVisible());
    EXPECT_FALSE(form->Animate1->IsOpen());
    EXPECT_TRUE(form->SB1->isVisible());
    EXPECT_TRUE(form->SB1->currentMessage().isEmpty());
    EXPECT_EQ(EntryTarget, 0);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(form->Animate1->geometry(), QRect(4, 4, 118, 118));
}

TEST_F(Window, EachSystemClipItemLoadsTheClipOfItsOwnTag)
{
    struct Case {
        QAction* TForm1::*item;
        int clip;
    } const cases[] = {
        {&TForm1::aviFindFile1, 2},    {&TForm1::aviFindFolder1, 1},
        {&TForm1::aviFindComputer1, 3}, {&TForm1::aviCopyFiles1, 4},
        {&TForm1::aviCopyFile1, 5},     {&TForm1::aviRecycleFile1, 6},
        {&TForm1::aviEmptyRecycle1, 7}, {&TForm1::aviDeleteFile1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        (form.get()->*c.item)->trigger();
        EXPECT_EQ(form->Animate1->CommonAVI(), c.clip);
        EXPECT_TRUE(form->Animate1->IsOpen());
        EXPECT_TRUE(form->OPt->menuAction()->isEnabled());
        EXPECT_TRUE(transportVisible());
        EXPECT_EQ(form->SB1->currentMessage(),
                  QStringLiteral("  Всего: %1 кадров.").arg(form->Animate1->FrameCount()));
        EXPECT_EQ(form->SB1->font().pointSize(), 12);
        EXPECT_EQ(form->Animate1->pos(), QPoint(4, 4));
        EXPECT_EQ(form->Animate1->size(),
                  QSize(form->Animate1->FrameWidth(), form->Animate1->FrameHeight()));
    }
}

TEST_F(Window, AFilePickedInTheOpenDialogLoadsAndAnnounces)
{
    openThroughDialog(path("ten.avi"));
    EXPECT_EQ(form->Animate1->FileName(), path("ten.avi"));
    EXPECT_EQ(form->Animate1->CommonAVI(), 0);
    EXPECT_EQ(numberedFrame(form->Animate1->ShownFrame()), 1);
    EXPECT_EQ(form->SB1->currentMessage(), Count10);
    EXPECT_TRUE(transportVisible());

    // Choosing the same file again reloads it: the range is whole again, frame 1 shows.
    form->Animate1->SetStartFrame(4);
    openThroughDialog(path("ten.avi"));
    EXPECT_EQ(form->Animate1->StartFrame(), 1);
    EXPECT_EQ(numberedFrame(form->Animate1->ShownFrame()), 1);
}

TEST_F(Window, CancellingTheOpenDialogChangesNothing)
{
    form->aviFindFile1->trigger();
    form->Animate1->SetActive(true);
    whenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    form->FOpen->trigger();
    EXPECT_TRUE(form->Animate1->Active());
    EXPECT_EQ(form->Animate1->CommonAVI(), 2);
}

TEST_F(Window, AClipThatCannotOpenIsReportedAndTheWindowKeepsItsState)
{
    // Before any clip: the settings menu stays disabled and nothing is announced.
    EXPECT_EQ(answerErrorReport([&] { openThroughDialog(path("bad.avi")); }),
              QStringLiteral("Cannot open AVI."));
    EXPECT_FALSE(form->OPt->menuAction()->isEnabled());
    EXPECT_TRUE(transportHidden());
    EXPECT_TRUE(form->SB1->currentMessage().isEmpty());

    // With a clip loaded: the status text stays, the previous file is the source again.
    openThroughDialog(path("ten.avi"));
    EXPECT_EQ(answerErrorReport([&] { openThroughDialog(path("missing.avi")); }),
              QStringLiteral("Cannot open AVI."));
    EXPECT_EQ(form->SB1->currentMessage(), Count10);
    EXPECT_EQ(form->Animate1->FileName(), path("ten.avi"));
    EXPECT_TRUE(form->OPt->menuAction()->isEnabled());
}

TEST_F(Window, PlayAndStopButtonsDriveThePlayer)
{
    openThroughDialog(path("ten.avi"));
    form->Animate1->SetStartFrame(3);
    QTest::mouseClick(form->sbPlay, Qt::LeftButton);
    EXPECT_TRUE(form->Animate1->Active());
    QSignalSpy presented(form->Animate1, &TAnimate::framePresented);
    ASSERT_TRUE(presented.wait(5000));
    QTest::mouseClick(form->sbStop, Qt::LeftButton);
    EXPECT_FALSE(form->Animate1->Active());
    EXPECT_EQ(numberedFrame(form->Animate1->ShownFrame()), 3);
    EXPECT_EQ(QApplication::focusWidget(), nullptr); // the buttons never take the focus
}

// ---- Settings before showing ------------------------------------------------------------

// Opens "Настройка перед показом" with the mouse on the menu bar, then closes it unused.
void openAndLeaveSettingsMenu(TForm1& form)
{
    const QRect title = form.MainMenu1->actionGeometry(form.OPt->menuAction());
    QTest::mouseClick(form.MainMenu1, Qt::LeftButton, {}, title.center());
    if (form.OPt->isVisible())
        form.OPt->close();
}

TEST_F(Window, OpeningTheSettingsMenuHidesTheTransportButtonsEvenWhenNothingIsChosen)
{
    openAndLeaveSettingsMenu(*form); // disabled: does not open, runs nothing
    form->aviFindFile1->trigger();
    openAndLeaveSettingsMenu(*form);
    EXPECT_TRUE(form->sbPlay->isHidden() && form->sbStop->isHidden());
    EXPECT_TRUE(entryPanelHidden());
    EXPECT_EQ(EntryTarget, 0);
}

TEST_F(Window, EachNumericItemShowsItsPromptAndRemembersItsTarget)
{
    struct Case {
        QAction* TForm1::*item;
        int target;
        int labelWidth;
        const char* prompt;
        const char* field; // what the field shows afterwards
    } const cases[] = {
        {&TForm1::Count, 1, 220, "Установите число повторов (0) - бесконечно", "42"},
        {&TForm1::begin1, 2, 185, "Установите номер начального кадра", "1"},
        {&TForm1::end1, 3, 185, "Установите номер кадра остановки", "1"},
    };
    form->aviFindFile1->trigger();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        form->Edit1->setText(QStringLiteral("42"));
        (form.get()->*c.item)->trigger();
        EXPECT_TRUE(entryPanelVisible());
        EXPECT_EQ(form->Label1->text(), QString::fromUtf8(c.prompt));
        EXPECT_EQ(form->Label1->geometry(), QRect(128, 8, c.labelWidth, 41));
        EXPECT_TRUE(form->Label1->wordWrap());
        EXPECT_EQ(form->Edit1->text(), QString::fromUtf8(c.field));
        EXPECT_EQ(EntryTarget, c.target);
    }
}

TEST_F(Window, SetAppliesTheNumberToTheChosenSetting)
{
    openThroughDialog(path("ten.avi"));
    struct Case {
        QAction* TForm1::*item;
        const char* text;
        int (TAnimate::*read)() const;
        int expected;
    } const cases[] = {
        {&TForm1::Count, "3", &TAnimate::Repetitions, 3},
        {&TForm1::end1, "$8", &TAnimate::StopFrame, 8},
        {&TForm1::begin1, "  +5", &TAnimate::StartFrame, 5},
        {&TForm1::end1, "40000", &TAnimate::StopFrame, 40000}, // no range check, no narrowing
        {&TForm1::Count, "-1", &TAnimate::Repetitions, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        (form.get()->*c.item)->trigger();
        form->Edit1->setText(QString::fromUtf8(c.text));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        EXPECT_EQ((form->Animate1->*c.read)(), c.expected);
        EXPECT_TRUE(entryPanelHidden());
        EXPECT_TRUE(transportVisible());
    }
    // A changed start frame shows at once.
    EXPECT_EQ(numberedFrame(form->Animate1->ShownFrame()), 5);
    // "Число повторов" keeps what the field last held.
    form->Count->trigger();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("-1"));
}

TEST_F(Window, ABadNumberIsReportedAndChangesNothingButThePanel)
{
    openThroughDialog(path("ten.avi"));
    form->begin1->trigger();
    form->Edit1->setText(QStringLiteral("1.5"));
    EXPECT_EQ(answerErrorReport([&] { QTest::mouseClick(form->Button1, Qt::LeftButton); }),
              QStringLiteral("'1.5' is not a valid integer value."));
    EXPECT_EQ(form->Animate1->StartFrame(), 1);
    EXPECT_EQ(EntryTarget, 2);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("1.5"));
    EXPECT_TRUE(entryPanelHidden());
    EXPECT_TRUE(transportVisible());
}

TEST_F(Window, RepetitionsZeroPlaysUntilStop)
{
    openThroughDialog(path("ten.avi"));
    form->Count->trigger();
    form->Edit1->setText(QStringLiteral("0"));
    form->Button1->click();
    int presented = 0;
    QObject::connect(form->Animate1, &TAnimate::framePresented, [&] { ++presented; });
    form->sbPlay->click();
    while (presented < 35) // more than three passes through the clip
        ASSERT_TRUE(QSignalSpy(form->Animate1, &TAnimate::framePresented).wait(5000));
    EXPECT_TRUE(form->Animate1->Active());
    form->sbStop->click();
    EXPECT_FALSE(form->Animate1->Active());
}

TEST_F(Window, TheEntryPanelTakesTheKeyboardAndGivesItBack)
{
    form->aviFindFile1->trigger();
    form->begin1->trigger();
    form->Edit1->setText(QStringLiteral("7"));
    form->Edit1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Edit1, Qt::Key_Return); // Enter in the field presses nothing
    EXPECT_TRUE(entryPanelVisible());
    QTest::keyClick(form->Edit1, Qt::Key_Up); // the arrows step from the field's number
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("8"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit1);
    EXPECT_EQ(form->Edit1->selectedText(), QStringLiteral("8")); // entered by keyboard
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(form->Button1, Qt::Key_Space);
    EXPECT_EQ(form->Animate1->StartFrame(), 8);
    EXPECT_TRUE(entryPanelHidden());
    EXPECT_EQ(QApplication::focusWidget(), form.get()); // back to the window itself, no control
}

// ---- Transparency -----------------------------------------------------------------------

// Answers the confirmation box with a key, or closes it when key is 0.
void answerConfirmation(Qt::Key key)
{
    whenModal([key](QWidget* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
        EXPECT_EQ(modalText(box), QStringLiteral("Фон прозрачный? (Yes | No=Esc )"));
        if (key == Qt::Key_unknown)
            box->close();
        else
            QTest::keyClick(box, key);
    });
}

TEST_F(Window, TheTransparencyQuestionSetsTheBackgroundAndLeavesTheClipStopped)
{
    struct Case {
        Qt::Key key;
        bool transparent;
    } const cases[] = {{Qt::Key_Escape, false}, {Qt::Key_Return, true}, {Qt::Key_N, false},
                       {Qt::Key_Y, true}};
    openThroughDialog(path("ten.avi"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        form->sbPlay->click();
        openAndLeaveSettingsMenu(*form);
        answerConfirmation(c.key);
        form->Trans->trigger();
        EXPECT_EQ(form->Animate1->Transparent(), c.transparent);
        EXPECT_FALSE(form->Animate1->Active());
        EXPECT_TRUE(transportVisible());
        const QRgb corner = form->Animate1->ShownFrame().pixel(0, 0);
        EXPECT_EQ(corner == form->Animate1->palette().color(QPalette::Window).rgb(),
                  c.transparent);
    }
}

TEST_F(Window, KeepingTransparencyKeepsTheRangeAndChangingItDiscardsIt)
{
    openThroughDialog(path("ten.avi"));
    form->Animate1->SetStopFrame(8);
    form->Animate1->SetStartFrame(4);
    answerConfirmation(Qt::Key_Return); // yes: still the initial value
    form->Trans->trigger();
    EXPECT_EQ(form->Animate1->StartFrame(), 4);
    EXPECT_EQ(form->Animate1->StopFrame(), 8);

    answerConfirmation(Qt::Key_Escape); // no: a change
    form->Trans->trigger();
    EXPECT_EQ(form->Animate1->StartFrame(), 1);
    EXPECT_EQ(form->Animate1->StopFrame(), 10);
    EXPECT_EQ(numberedFrame(form->Animate1->ShownFrame()), 1);
}

TEST_F(Window, ClosingTheQuestionInsistsOnAnAnswer)
{
    form->aviFindFile1->trigger();
    QStringList notices;
    answerConfirmation(Qt::Key_unknown);
    whenModal([&](QWidget* notice) {
        notices << notice->windowTitle() + QLatin1Char('|') + modalText(notice);
        answerConfirmation(Qt::Key_Escape);
        QTest::keyClick(notice, Qt::Key_Escape);
    });
    form->Trans->trigger();
    EXPECT_EQ(notices, QStringList{platform::Application->Title() +
                                   QStringLiteral("|Скажи: Да или нет !")});
    EXPECT_FALSE(form->Animate1->Transparent());
}

// On a file system where case matters, names that differ only in case are two files.
TEST_F(Window, ANameDifferingOnlyInCaseLoadsTheOtherFile)
{
    write("blue.avi", numberedClip(13, 16, 12, 2000));
    write("Blue.avi", numberedClip(5, 20, 10, 2000));
    openThroughDialog(path("blue.avi"));
    EXPECT_EQ(form->SB1->currentMessage(), QStringLiteral("  Всего: 13 кадров."));
    openThroughDialog(path("Blue.avi"));
    EXPECT_EQ(form->Animate1->FileName(), path("Blue.avi"));
    EXPECT_EQ(form->SB1->currentMessage(), QStringLiteral("  Всего: 5 кадров."));
    EXPECT_EQ(form->Animate1->size(), QSize(20, 10));
}

// ---- Ending the program (these leave the application terminating, so they come last) -----

TEST_F(Window, QuitEndsTheMessageLoopWithExitCodeZeroEvenWhilePlaying)
{
    form->aviFindFile1->trigger();
    form->sbPlay->click();
    ASSERT_TRUE(form->Animate1->Active());
    QTimer::singleShot(20, form.get(), [this] { form->Quit->trigger(); });
    EXPECT_EQ(platform::Application->Run(form.get()), 0);
}

// An opening of a system clip held for good, as a read from a hung disk holds it, until it is
// given up.
std::unique_ptr<clip::ClipDecoder> heldOpening(const QByteArray&, std::stop_token stop,
                                               clip::Confinement)
{
    std::mutex mutex;
    std::unique_lock lock(mutex);
    std::condition_variable_any().wait(lock, stop, [] { return false; });
    return nullptr;
}
std::unique_ptr<clip::ClipDecoder> fileOpening(const QString& path, std::stop_token stop,
                                               clip::Confinement confinement)
{
    return engine::openFile(path, nullptr, std::move(stop), confinement);
}

// Keys and clicks as the window system hands them to the window.
void press(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window, key, modifiers);
}
void type(QWindow* window, char16_t letter, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QString text(QChar{letter});
    const auto key = Qt::Key(text.toUpper().at(0).unicode());
    QTest::sendKeyEvent(QTest::Press, window, key, text, modifiers);
    QTest::sendKeyEvent(QTest::Release, window, key, text, modifiers);
}
void clickItem(TForm1& form, QAction* item)
{
    const QPoint place = form.MainMenu1->actionGeometry(item).center();
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.MainMenu1->mapTo(&form, place));
}

// "Выход" chosen while an opening is waited for ends the program, by each of the menu's ways
// to it, though the read never ends. The rest of the menu stays shut meanwhile, as under a
// modal box. Each case runs in a child process of its own, the program being the child.
TEST_F(Window, QuitWhileAnOpeningIsWaitedForEndsTheProgram)
{
    struct Case
    {
        const char* what;
        std::function<void(TForm1&)> quit;
    } const cases[] = {
        {"Alt+В", [](TForm1& f) { type(f.windowHandle(), u'в', Qt::AltModifier); }},
        {"F10, В",
         [](TForm1& f) {
             press(f.windowHandle(), Qt::Key_F10);
             type(f.windowHandle(), u'в');
         }},
        {"Alt, В",
         [](TForm1& f) {
             press(f.windowHandle(), Qt::Key_Alt, Qt::AltModifier);
             type(f.windowHandle(), u'В');
         }},
        {"F10, Left, Enter",
         [](TForm1& f) {
             press(f.windowHandle(), Qt::Key_F10);
             press(f.windowHandle(), Qt::Key_Left);
             press(f.windowHandle(), Qt::Key_Return);
         }},
        {"a click", [](TForm1& f) { clickItem(f, f.Quit); }},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                form = std::make_unique<TForm1>(nullptr,
                                                player::ClipFactory{fileOpening, heldOpening, {}});
                Form1 = form.get();
                form->show();
                if (!QTest::qWaitForWindowExposed(form.get()))
                    std::exit(3);
                bool menuOpened = false;
                QTimer::singleShot(0, form.get(), [&] { form->aviFindFile1->trigger(); });
                QTimer::singleShot(100, form.get(), [&] {
                    QWindow* window = form->windowHandle();
                    type(window, u'ф', Qt::AltModifier);
                    press(window, Qt::Key_F10);
                    type(window, u'ф');
                    press(window, Qt::Key_Down);
                    press(window, Qt::Key_Escape);
                    clickItem(*form, form->File1->menuAction());
                    menuOpened = QApplication::activePopupWidget() != nullptr;
                    c.quit(*form);
                });
                // A quit that is lost leaves the program waiting for the read.
                QTimer::singleShot(10000, [] { std::exit(1); });
                platform::Application->Run(form.get());
                // Ends as the program does: the engine's threads that have ended are joined,
                // and the held one, which never ends, is left behind by a quick exit.
                player::EngineThreads::finish(menuOpened ? 2 : 0, QDeadlineTimer(0));
                std::exit(menuOpened ? 2 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(Window, TheQuestionStopsAskingWhileTheProgramEnds)
{
    form->aviFindFile1->trigger();
    platform::Application->Terminate();
    form->Trans->trigger(); // returns at once instead of asking for ever
    EXPECT_TRUE(form->Animate1->Transparent());
    EXPECT_TRUE(transportVisible());
}

// ---- A clip larger than the room left -------------------------------------------------------

// Whether `control` shows over whatever lies beneath it: the window's picture there is the
// control's own.
bool paintsItsOwnPicture(QWidget* window, QWidget* control)
{
    const QRect place(control->mapTo(window, QPoint(0, 0)), control->size());
    return window->grab(place).toImage().convertToFormat(QImage::Format_RGB32) ==
           control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(Window, ALargeClipGrowsUnderTheControlsWhichStayUsableAndReadable)
{
    write("big.avi",
          fixtures::writeAvi(fixtures::patternClip(aviwriter::Compression::Rle8, 720, 528, 3)));
    openThroughDialog(path("big.avi"));
    ASSERT_EQ(form->Animate1->size(), QSize(720, 528));
    ASSERT_EQ(form->ClientArea->size(), QSize(407, 158)); // the window keeps its size

    QWidget* window = form.get();
    for (QWidget* control :
         {static_cast<QWidget*>(form->sbPlay), static_cast<QWidget*>(form->sbStop),
          static_cast<QWidget*>(form->SB1)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(form->ClientArea->childAt(control->geometry().center()), control);
        EXPECT_TRUE(paintsItsOwnPicture(window, control));
    }
    EXPECT_EQ(form->SB1->currentMessage(), QStringLiteral("  Всего: 3 кадров."));

    // Play and Stop work with the mouse over the picture, found by the window's own hit test.
    const auto clickInWindow = [window](QWidget* control) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          control->mapTo(window, control->rect().center()));
    };
    clickInWindow(form->sbPlay);
    EXPECT_TRUE(form->Animate1->Active());
    clickInWindow(form->sbStop);
    EXPECT_FALSE(form->Animate1->Active());

    form->OPtClick(form->OPt);
    form->CountClick(form->Count);
    for (QWidget* control :
         {static_cast<QWidget*>(form->Label1), static_cast<QWidget*>(form->Edit1),
          static_cast<QWidget*>(form->UpDown1), static_cast<QWidget*>(form->Button1)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        QWidget* hit = form->ClientArea->childAt(control->geometry().center());
        EXPECT_TRUE(hit == control || control->isAncestorOf(hit));
    }
    EXPECT_TRUE(paintsItsOwnPicture(window, form->Label1));
    form->Edit1->setText(QStringLiteral("3"));
    clickInWindow(form->Button1);
    EXPECT_TRUE(entryPanelHidden());
    EXPECT_EQ(form->Animate1->Repetitions(), 3);
}

TEST_F(Window, MaximisedAClipShowsWholeAndRestoringBringsTheFormBack)
{
    write("big.avi",
          fixtures::writeAvi(fixtures::patternClip(aviwriter::Compression::Rle8, 720, 528, 3)));
    openThroughDialog(path("big.avi"));
    const QRect normal = form->geometry();
    const QRect play = form->sbPlay->geometry();
    const QRect stop = form->sbStop->geometry();
    form->sbPlay->click();
    ASSERT_TRUE(form->Animate1->Active());

    form->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return form->ClientArea->width() > 724 && form->ClientArea->height() > 557; },
        10000));
    const QSize client = form->ClientArea->size();
    // The controls keep their places, the status bar lies along the bottom, the player shows
    // the clip at its own size from 4, 4.
    EXPECT_EQ(form->sbPlay->geometry(), play);
    EXPECT_EQ(form->sbStop->geometry(), stop);
    EXPECT_EQ(form->SB1->geometry(), QRect(0, client.height() - 25, client.width(), 25));
    EXPECT_EQ(form->Animate1->geometry(), QRect(4, 4, 720, 528));
    EXPECT_TRUE(form->Animate1->Active());

    // On screen, the whole clip is the player's picture except where Play and Stop stand.
    form->sbStop->click();
    const QImage own = form->Animate1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = form->grab(form->Animate1->geometry().translated(form->ClientArea->pos()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), own.size());
    int differing = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            const QPoint at = QPoint(x, y) + form->Animate1->pos();
            if (!play.contains(at) && !stop.contains(at) && own.pixel(x, y) != shown.pixel(x, y))
                ++differing;
        }
    EXPECT_EQ(differing, 0);

    // Restored while playing, the play goes on in the form's own size.
    form->sbPlay->click();
    form->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->geometry() == normal; }, 10000));
    EXPECT_EQ(form->ClientArea->size(), QSize(407, 158));
    EXPECT_EQ(form->SB1->geometry(), QRect(0, 133, 407, 25));
    EXPECT_TRUE(form->Animate1->Active());
    QSignalSpy presented(form->Animate1, &TAnimate::framePresented);
    EXPECT_TRUE(presented.wait(5000));
}

TEST_F(Window, TheFieldShowsTheLargestNumberWhole)
{
    form->CountClick(form->Count);
    // Columns of the field's picture holding the caption's navy ink, anti-aliasing included.
    const auto inked = [this](const QString& text) {
        form->Edit1->setText(text);
        const QImage shot = form->Edit1->grab().toImage();
        int left = shot.width(), right = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.blue() > c.red() + 40 && c.blue() > c.green() + 40) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        return std::pair{left, right};
    };
    const auto [oneLeft, oneRight] = inked(QStringLiteral("1"));
    const auto [left, right] = inked(QStringLiteral("100"));
    ASSERT_GE(oneRight, 0);
    EXPECT_EQ(left, oneLeft); // not scrolled: the first digit is where a lone one is
    EXPECT_GT(right, oneRight + 10);
    EXPECT_LT(right, form->Edit1->width() - 1); // inside the border
}

} // namespace
