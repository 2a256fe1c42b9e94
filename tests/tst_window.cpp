// The main window driven through its real widgets, menus, dialogs and boxes.
#include "Unit1.h"

#include "platform/Application.h"
#include "support/Modal.h"
#include "support/NumberedClip.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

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
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Picks `name` in the real open dialog: typed into its file name field, then Enter.
    void openThroughDialog(const QString& name)
    {
        whenModal([name](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(field, nullptr);
            field->setText(name);
            QTest::keyClick(field, Qt::Key_Return);
        });
        form->FOpen->trigger();
    }

    // Answers the error report that the next action raises; gives its text.
    QString answerErrorReport(const std::function<void()>& action)
    {
        QString text;
        whenModal([&text](QWidget* modal) {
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

TEST_F(Window, QuitEndsTheMessageLoopWithExitCodeZeroEvenWhilePlaying)
{
    form->aviFindFile1->trigger();
    form->sbPlay->click();
    ASSERT_TRUE(form->Animate1->Active());
    QTimer::singleShot(20, form.get(), [this] { form->Quit->trigger(); });
    EXPECT_EQ(platform::Application->Run(form.get()), 0);
}

} // namespace
