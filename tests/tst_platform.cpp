/*
 * Exercises the platform layer with Google Test, from text conversions and menu letters to modal
 * boxes, the open dialog and custom drawn controls. Plain functions are checked against tables of
 * inputs and expected results; widgets are driven with synthetic key and mouse events and judged
 * by their text, geometry or pixels. Calls that block in a modal box follow one order: a callback
 * is handed to whenModal first, the blocking call comes next, and the callback inspects the box
 * and closes it so that the call returns. Tests in one process share the QApplication and the
 * global Application, so popups, override cursors and termination must not leak from one test to
 * the next.
 */
#include "platform/Accessible.h"
#include "platform/Application.h"
#include "platform/MenuAccess.h"
#include "platform/MessageBoxes.h"
#include "platform/ModalWait.h"
#include "platform/OpenDialog.h"
#include "platform/SpeedButton.h"
#include "platform/StatusBar.h"
#include "platform/StrToInt.h"
#include "platform/UpDown.h"
#include "support/Modal.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <malloc.h>
#include <optional>
#include <stdexcept>

using namespace platform;

namespace {


} // namespace

// --- application title and the error report's text ---------------------------------------

TEST(ApplicationTitle, FileNameCutAtFirstDotRestLowered)
{
    // The name starts after the last '/', ends before its first dot, keeps the case of its first
    // character and has the rest lowered: "MyApp.Exe.old" gives "Myapp", and ".hidden" gives
    // nothing because its first dot is at position 0. A backslash is no separator here, so
    // "C:\X\MyApp.Exe" is one name: C stays and the rest becomes ":\x\myapp".
    const struct
    {
        const char* path;
        const char* title;
    } cases[] = {
        {"/usr/bin/smotrim", "smotrim"},
        {"build/smotrim", "smotrim"},
        {"/opt/x/SMOTRIM.bin", "Smotrim"},
        {"/a.b/MyApp.Exe.old", "Myapp"},
        {"smotrim", "smotrim"},
        {"/home/u/Смотрим.exe", "Смотрим"},
        {"/home/u/ПРОГРАММА", "Программа"},
        {"/home/u/.hidden", ""},
        {"/dir/", ""},
        {"", ""},
        {"C:\\X\\MyApp.Exe", "C:\\x\\myapp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title))
            << c.path;
}

TEST(ApplicationTitle, IsTheRunningProgramsTitle)
{
    ASSERT_NE(Application, nullptr);
    EXPECT_EQ(Application->Title(), applicationTitle(QCoreApplication::applicationFilePath()));
    // This ties the test to its executable's name: building it under another name fails here.
    EXPECT_EQ(Application->Title(), QStringLiteral("tst_platform"));
}

TEST(FormFont, MsSansSerifFallsBackToASansWithCyrillic)
{
    const QFont font = formFont(16, true);
    EXPECT_EQ(font.pixelSize(), 16);
    EXPECT_TRUE(font.bold());
    // QFont reports what was asked for; QFontInfo reports the font that was really matched, so the
    // Cyrillic check has to use the latter's family.
    const QFontInfo info(font);
    EXPECT_TRUE(QFontDatabase::writingSystems(info.family()).contains(QFontDatabase::Cyrillic))
        << info.family().toStdString();
    // A family listed for a writing system is one thing, a glyph in this very font is another, so
    // one Cyrillic letter is looked up as well.
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'Ж'));
}

TEST(ErrorReportText, PeriodUnlessEmptyOrEndsAtOrBelow0x2E)
{
    // Only the last character's code decides, not whether it ends a sentence: '!' is 0x21 and a
    // line feed 0x0A, so nothing is added, while '?' is 0x3F and gets a period after it. Cyrillic
    // letters lie far above 0x2E and get one too.
    const struct
    {
        const char* message;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"Cannot open AVI", "Cannot open AVI."},
        {"a.", "a."},
        {"a ", "a "},
        {"a!", "a!"},
        {"a-", "a-"},
        {"a/", "a/."}, // '/' is 0x2F
        {"a?", "a?."},
        {"AVI", "AVI."},
        {"'x' is not a valid integer value", "'x' is not a valid integer value."},
        {"Ошибка", "Ошибка."},
        {"a\n", "a\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorReportText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

// --- StrToInt ------------------------------------------------------------------------------

TEST(StrToInt, AcceptedForms)
{
    // The accepted shape is leading blanks, one optional sign, an optional hex prefix ($, x, X, 0x
    // or 0X) and digits. Decimal values must fit an int, while hex may fill 32 bits and is read as
    // two's complement: $FFFFFFFF is -1, and a minus sign then negates it to 1. Negating $80000000
    // wraps back to INT_MIN. Leading zeros do not count towards the length, so nine of them before
    // FFFFFFFF are fine.
    const struct
    {
        const char* text;
        int value;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {"   12", 12},
        {"+12", 12},
        {"-12", -12},
        {"  -7", -7},
        {"-0", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"0000000000002147483647", INT_MAX},
        {"$10", 16},
        {"x10", 16},
        {"X1f", 31},
        {"0x10", 16},
        {"0XaB", 171},
        {"-0x10", -16},
        {"+$10", 16},
        {"  $ff", 255},
        {"$7FFFFFFF", INT_MAX},
        {"$80000000", INT_MIN},
        {"$FFFFFFFF", -1},
        {"-$1", -1},
        {"-$FFFFFFFF", 1},
        {"-$80000000", INT_MIN},
        {"$000000000FFFFFFFF", -1},
    };
    for (const auto& c : cases) {
        // This start value is expected by no row, so a conversion that throws fails the comparison
        // below too and can't pass by accident.
        int value = 12345;
        EXPECT_NO_THROW(value = StrToInt(QString::fromUtf8(c.text))) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(StrToInt, RejectedFormsRaiseTheConversionError)
{
    // Rows cover the limits of the accepted shape: blanks may lead but not follow, a tab or
    // no-break space is not a blank, the sign must come before the prefix, and the prefix takes
    // exactly one zero, so "00x1" fails. Decimal stops at the int range and hex at 32 bits. Digits
    // outside ASCII are refused. "%1" and "'%s'" also show that the input enters the message
    // verbatim and is not taken as a format.
    const char* cases[] = {
        "",
        "   ",
        "+",
        "-",
        "$",
        "x",
        "0x",
        "-0x",
        "--1",
        "+-1",
        "-+1",
        "12 ",
        "\t12",
        "\u00a012",
        "1 2",
        "1.5",
        "1,5",
        "1e3",
        "abc",
        "12a",
        "2147483648",
        "-2147483649",
        "$100000000",
        "0x1FFFFFFFF",
        "99999999999999999999",
        "$-1",
        "0x-1",
        "$ 1",
        "00x1",
        "１２",
        "\u0661\u0662",
        "%1",
        "'%s'",
    };
    for (const char* text : cases) {
        const QString input = QString::fromUtf8(text);
        try {
            StrToInt(input);
            // This failure is not fatal, so the remaining inputs are still tried. An exception of
            // another type is not caught here and fails the test through Google Test.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EConvertError& e) {
            // The message quotes the input untrimmed: "12 " is reported as '12 ' with its trailing
            // blank.
            EXPECT_EQ(e.Message(), u'\'' + input + QStringLiteral("' is not a valid integer value"))
                << text;
        }
    }
}

TEST(StrToInt, MessageIsExactAndGetsThePeriodInTheReport)
{
    try {
        StrToInt(QStringLiteral("1.5"));
        // Reached only when nothing was thrown; it returns from the test.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'1.5' is not a valid integer value"));
        // The Exception base has to offer the same text through what(), for code that knows only
        // std::exception.
        EXPECT_STREQ(e.what(), "'1.5' is not a valid integer value");
        EXPECT_EQ(errorReportText(e.Message()),
                  QStringLiteral("'1.5' is not a valid integer value."));
    }
}

// --- menu access letters -------------------------------------------------------------------

TEST(MenuAccess, LettersPerLevel)
{
    // Within one level, each caption in turn takes its first Latin letter or digit that no earlier
    // caption holds, ignoring case; -1 means none was left. In the second row "Открыть файл .avi"
    // takes the a at 14, so "Системные .avi" moves on to the v at 12. In the fifth row "Aa" takes
    // a, which leaves "aA" without a letter, "a1" takes the 1, and "1" gets nothing.
    const struct
    {
        QStringList captions;
        std::vector<int> positions;
    } cases[] = {
        {{"Файл", "Настройка перед показом", "Выход"}, {-1, -1, -1}},
        {{"Открыть файл .avi", "Системные .avi"}, {14, 12}},
        {{"aviFindFile", "aviFindFolder", "aviFindComputer", "aviCopyFiles", "aviCopyFile",
          "aviRecycleFile", "aviEmptyRecycle", "aviDeleteFile"},
         {0, 1, 2, 3, 4, 3, 3, 3}},
        {{"Число повторов", "Номер стартового кадра", "Номер кадра остановки", "Прозрачность"},
         {-1, -1, -1, -1}},
        {{"Aa", "aA", "a1", "1"}, {0, -1, 1, -1}},
        {{"", "&x", "Ä x", "Ä y"}, {-1, 1, -1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accessLetterPositions(c.captions), c.positions)
            << c.captions.join('|').toStdString();

    // The letters the system clip level gets: a, v, i, C, o, R, E, D.
    const QStringList clips = {"aviFindFile", "aviFindFolder",  "aviFindComputer", "aviCopyFiles",
                               "aviCopyFile", "aviRecycleFile", "aviEmptyRecycle", "aviDeleteFile"};
    // Indexing a caption by these positions needs them to be real, not -1, which holds because all
    // eight clip names find a free letter.
    const std::vector<int> at = accessLetterPositions(clips);
    QString letters;
    for (qsizetype i = 0; i < clips.size(); ++i)
        letters += clips.at(i).at(at[i]);
    EXPECT_EQ(letters, QStringLiteral("aviCoRED"));
}

TEST(MenuAccess, MarkerRoundTripsCaptionsWithAmpersands)
{
    // The position counts characters of the plain caption, before any marker is added. The marker
    // goes in front of that character and a literal '&' is doubled, so "R&D" with position 2
    // becomes R, two ampersands for the literal one, one marker, then D.
    EXPECT_EQ(withAccessLetter("Открыть файл .avi", 14), QStringLiteral("Открыть файл .&avi"));
    EXPECT_EQ(withAccessLetter("R&D", 0), QStringLiteral("&R&&D"));
    EXPECT_EQ(withAccessLetter("R&D", 2), QStringLiteral("R&&&D"));
    EXPECT_EQ(withAccessLetter("Выход", -1), QStringLiteral("Выход"));
    // Access letters are letters or digits, never a '&' itself.
    const struct
    {
        // The captions are plain text in which '&' has no special meaning, so "a&&b&" holds three
        // literal ampersands. With position 3 it is marked up as "a&&&&&b&&": four for the first
        // two, one marker before b, two for the last. plainCaption must halve the doubled ones and
        // drop the marker.
        const char* caption;
        int position;
    } cases[] = {{"R&D", 0}, {"R&D", 2}, {"a&&b&", 3}, {"a&&b&", -1}, {"x", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(plainCaption(withAccessLetter(c.caption, c.position)), QString(c.caption))
            << c.caption << ' ' << c.position;
}

// The window's menu, built as the form has it.
// What assistive technology reads of a bar's items: the Alt+letter that chooses each, as the
// menu keyboard decides it (the captions carry no '&' for Qt to find one in).
TEST(MenuAccess, BarItemsTellTheAltLetterThatChoosesThem)
{
    // This has to run before a bar is queried, because Qt keeps the accessible interface it has
    // once made for an object.
    installAccessibleControls();
    const struct
    {
        const char* bar;
        QStringList captions; // the first is a menu, the others commands
        QStringList keys;
        // Without the menu keyboard only an '&' in the caption gives a key, so in the last row
        // "&Edit" tells Alt+E while "Файл" tells none.
        bool menuKeyboard;
    } cases[] = {
        {"the window's",
         {"Файл", "Настройка перед показом", "Выход"},
         {"Alt+Ф", "Alt+Н", "Alt+В"},
         true},
        // Alt+Ф only moves between the two that share it; a Latin access letter counts first.
        {"shared first characters",
         {"Файл", "Фото", "Edit", "выход"},
         {"", "", "Alt+E", "Alt+В"},
         true},
        {"Qt's own", {"Файл", "Выход", "&Edit"}, {"", "", "Alt+E"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bar);
        QMenuBar bar;
        bar.addMenu(c.captions.first());
        for (const QString& caption : c.captions.mid(1))
            bar.addAction(caption);
        if (c.menuKeyboard)
            installMenuKeyboard(&bar);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&bar);
        ASSERT_NE(face, nullptr);
        // The loop below uses the child index for the captions and keys as well, so a differing
        // count has to stop the test here.
        ASSERT_EQ(face->childCount(), c.captions.size());
        for (int i = 0; i < face->childCount(); ++i) {
            QAccessibleInterface* item = face->child(i);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->role(), QAccessible::MenuItem);
            EXPECT_EQ(item->parent()->object(), &bar);
            EXPECT_EQ(face->indexOfChild(item), i);
            // Assistive technology must read the caption without its marker: "&Edit" is named
            // "Edit".
            EXPECT_EQ(item->text(QAccessible::Name), plainCaption(c.captions.at(i)));
            EXPECT_EQ(item->text(QAccessible::Accelerator), c.keys.at(i)) << i;
            QAccessibleActionInterface* actions = item->actionInterface();
            ASSERT_NE(actions, nullptr);
            ASSERT_EQ(actions->actionNames().size(), 1);
            // Item 0 was added as a menu, so its single action opens it; the others are commands
            // that are pressed.
            EXPECT_EQ(actions->actionNames().first(),
                      i == 0 ? QAccessibleActionInterface::showMenuAction()
                             : QAccessibleActionInterface::pressAction());
            const QStringList bindings =
                actions->keyBindingsForAction(actions->actionNames().first());
            // An item without a key must give an empty list, not a list holding one empty string.
            EXPECT_EQ(bindings, c.keys.at(i).isEmpty() ? QStringList() : QStringList{c.keys.at(i)})
                << i;
        }
        // The menu hangs below its title, and knows its way back.
        QAccessibleInterface* menu = face->child(0)->child(0);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
        EXPECT_EQ(menu->parent()->object(), face->child(0)->object());
    }
}

// Fixture with a live window whose bar holds a menu with a submenu of eight clips, a second menu
// that starts disabled, and one plain command. Keys are sent in by altKey and type, and the
// actions that fire are collected in triggered for the tests to compare.
class MenuKeyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(407, 200);
        file = window.menuBar()->addMenu("Файл");
        open = file->addAction("Открыть файл .avi");
        sys = file->addMenu("Системные .avi");
        for (const char* name :
             {"aviFindFile", "aviFindFolder", "aviFindComputer", "aviCopyFiles", "aviCopyFile",
              "aviRecycleFile", "aviEmptyRecycle", "aviDeleteFile"})
            clips << sys->addAction(name);
        opt = window.menuBar()->addMenu("Настройка перед показом");
        count = opt->addAction("Число повторов");
        begin = opt->addAction("Номер стартового кадра");
        end = opt->addAction("Номер кадра остановки");
        trans = opt->addAction("Прозрачность");
        // Tests that need this menu open must enable it first; the others rely on its refusing to
        // open.
        opt->menuAction()->setEnabled(false);
        quit = window.menuBar()->addAction("Выход");
        installMenuKeyboard(window.menuBar());
        // Only actions that exist by now are connected, so an action added by a test later would
        // not be recorded. The search is recursive and therefore covers the submenu's clips as
        // well.
        for (QAction* action : window.findChildren<QAction*>())
            QObject::connect(action, &QAction::triggered, [this, action] { triggered << action; });
        window.show();
        window.activateWindow();
        // Focus and popups depend on the window being active. A fatal failure in SetUp keeps the
        // test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void TearDown() override
    {
        // Popups are tracked for the whole application and can be nested, so they are closed one
        // by one until none is active; a menu left open would take the next test's input.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    // Sends Alt plus a character to the window. The key code is unknown on purpose of the checks
    // made here: the character travels only in the event's text, which lets Cyrillic letters be
    // sent without a matching keyboard layout.
    void altKey(const QString& letter)
    {
        QTest::sendKeyEvent(QTest::Press, &window, Qt::Key_unknown, letter, Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Release, &window, Qt::Key_unknown, letter, Qt::AltModifier);
    }

    // Sends a character to an open menu as a press alone, with no release; the tests look at the
    // effect straight after the press.
    static void type(QMenu* menu, const QString& letter)
    {
        QTest::sendKeyEvent(QTest::Press, menu, Qt::Key_unknown, letter, Qt::NoModifier);
    }

    // Owns the menus and actions below through Qt's parent links, so the plain pointers stay valid
    // as long as the fixture does.
    QMainWindow window;
    QMenu* file = nullptr;
    QMenu* sys = nullptr;
    QMenu* opt = nullptr;
    QAction* open = nullptr;
    QList<QAction*> clips;
    QAction *count = nullptr, *begin = nullptr, *end = nullptr, *trans = nullptr;
    QAction* quit = nullptr;
    // Actions in the order they fired. Tests compare the whole list, which also catches an action
    // that ran twice or an unexpected one beside it.
    QList<QAction*> triggered;
};

TEST_F(MenuKeyboard, AccessLettersAppliedFromTheCaptions)
{
    // The bar captions are wholly Cyrillic and so get no access letter and no marker; they are
    // chosen by their first character instead.
    EXPECT_EQ(file->menuAction()->text(), QStringLiteral("Файл"));
    EXPECT_EQ(opt->menuAction()->text(), QStringLiteral("Настройка перед показом"));
    EXPECT_EQ(quit->text(), QStringLiteral("Выход"));
    EXPECT_EQ(open->text(), QStringLiteral("Открыть файл .&avi"));
    EXPECT_EQ(sys->menuAction()->text(), QStringLiteral("Системные .a&vi"));
    EXPECT_EQ(clips[0]->text(), QStringLiteral("&aviFindFile"));
    EXPECT_EQ(clips[5]->text(), QStringLiteral("avi&RecycleFile"));
    EXPECT_EQ(clips[7]->text(), QStringLiteral("avi&DeleteFile"));
    EXPECT_EQ(count->text(), QStringLiteral("Число повторов"));
}

TEST_F(MenuKeyboard, AltLetterOpensOrRunsBarItems)
{
    // Sent in lower case while the caption begins with a capital: matching must ignore case.
    altKey("ф");
    EXPECT_TRUE(file->isVisible());
    EXPECT_EQ(file->activeAction(), open); // opened by keyboard: first item highlighted
    file->close();

    altKey("Н"); // disabled: nothing opens, nothing runs
    EXPECT_FALSE(opt->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // The same letter now works, which shows that the item's disabled state was what stopped it
    // before.
    opt->menuAction()->setEnabled(true);
    altKey("н");
    EXPECT_TRUE(opt->isVisible());
    opt->close();

    altKey("в");
    EXPECT_EQ(triggered, QList<QAction*>{quit});
}

TEST_F(MenuKeyboard, LoneAltOrF10ActivatesTheBarWhereTypingChooses)
{
    // A press of Alt arrives with its own modifier already set, while F10 arrives with none, so
    // the modifier is paired with the key.
    for (const auto& [key, modifier] : {std::pair{Qt::Key_Alt, Qt::AltModifier},
                                        std::pair{Qt::Key_F10, Qt::NoModifier}}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        // The list lives as long as the fixture, so what the first key's pass collected must go
        // before the second pass.
        triggered.clear();
        QMenuBar* bar = window.menuBar();
        const QRect first = bar->actionGeometry(file->menuAction());
        // Taken before keyboard mode starts, so that the later picture of the same rectangle can
        // only differ by the highlight.
        const QImage before = bar->grab(first).toImage();
        QTest::keyClick(&window, key, modifier);
        ASSERT_TRUE(bar->hasFocus());
        EXPECT_NE(bar->grab(first).toImage(), before); // the chosen item shows highlighted
        // The bar holds the focus now, so the bare letter goes to it directly and without Alt.
        QTest::sendKeyEvent(QTest::Press, window.menuBar(), Qt::Key_unknown, "н", Qt::NoModifier);
        // Disabled: does not open, and keyboard mode ends, so Enter opens nothing either.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(bar->activeAction(), nullptr);
        EXPECT_FALSE(bar->hasFocus());
        // Had an item remained chosen, Enter would open or run it.
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_TRUE(triggered.isEmpty());

        QTest::keyClick(&window, key, modifier);
        ASSERT_TRUE(bar->hasFocus());
        QTest::sendKeyEvent(QTest::Press, window.menuBar(), Qt::Key_unknown, "В", Qt::NoModifier);
        EXPECT_EQ(triggered, QList<QAction*>{quit});
        EXPECT_FALSE(window.menuBar()->hasFocus());

        // Esc leaves keyboard mode; letters then are the window's again.
        triggered.clear();
        QTest::keyClick(&window, key, modifier);
        ASSERT_TRUE(window.menuBar()->hasFocus());
        QTest::keyClick(window.menuBar(), Qt::Key_Escape);
        // Lets queued events run, so that a focus change still pending has taken effect before it
        // is checked.
        QTest::qWait(0);
        EXPECT_FALSE(window.menuBar()->hasFocus());
        QTest::sendKeyEvent(QTest::Press, window.menuBar(), Qt::Key_unknown, "в", Qt::NoModifier);
        EXPECT_TRUE(triggered.isEmpty());
    }
}

TEST_F(MenuKeyboard, TypedCharactersOnAnOpenLevel)
{
    altKey("ф");
    ASSERT_TRUE(file->isVisible());

    type(file, "ж"); // no match: beeps, the menu stays
    EXPECT_TRUE(file->isVisible());
    EXPECT_TRUE(triggered.isEmpty());

    // The item is found by the first character of its caption, Cyrillic С, although its access
    // letter is v.
    type(file, "С"); // one match with a submenu: it opens
    EXPECT_TRUE(sys->isVisible());
    type(sys, "d"); // access letter of aviDeleteFile
    EXPECT_EQ(triggered, QList<QAction*>{clips[7]});
    // Choosing a clip has to close the whole chain of menus, not only the submenu it was chosen
    // from.
    EXPECT_FALSE(file->isVisible());
    EXPECT_FALSE(sys->isVisible());

    triggered.clear();
    altKey("Ф");
    // This is the Cyrillic о that begins the caption; the item's access letter, a Latin a, is not
    // involved.
    type(file, "о"); // one enabled match by its first letter: chosen
    EXPECT_EQ(triggered, QList<QAction*>{open});
    EXPECT_FALSE(file->isVisible());
}

TEST_F(MenuKeyboard, SeveralMatchesCycleDisabledMatchCloses)
{
    opt->menuAction()->setEnabled(true);
    altKey("н");
    ASSERT_TRUE(opt->isVisible());
    // Opening by keyboard highlights the first item, which is where the cycling below starts from.
    EXPECT_EQ(opt->activeAction(), count);
    // Two captions begin with this letter, so typing it only moves the highlight to the next match
    // and runs nothing. From count it goes to begin, then to end, then wraps round to begin again.
    type(opt, "Н");
    EXPECT_EQ(opt->activeAction(), begin);
    type(opt, "н");
    EXPECT_EQ(opt->activeAction(), end);
    type(opt, "н");
    EXPECT_EQ(opt->activeAction(), begin);
    EXPECT_TRUE(opt->isVisible());
    EXPECT_TRUE(triggered.isEmpty());

    // A lone match that is disabled closes the menu without firing, unlike a letter that matches
    // nothing, which leaves the menu open.
    trans->setEnabled(false);
    type(opt, "п");
    EXPECT_FALSE(opt->isVisible());
    EXPECT_TRUE(triggered.isEmpty());
}

// --- the boxes -----------------------------------------------------------------------------

// Counts the key releases that reach what it is installed on.
class KeyReleases : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::KeyRelease;
        // Returning false lets the event go on to its target, so counting does not change what the
        // widget receives.
        return false;
    }
};

// While a modal wait lasts, presses go nowhere and releases pass; the wait cursor shows once
// its delay is over, not before, and is gone when the wait ends. What is done already is not
// waited for.
TEST(ModalWait, PressesGoNowhereAndTheWaitCursorComesAfterItsDelayAndGoes)
{
    using namespace std::chrono_literals;
    QLineEdit edit;
    QPushButton button;
    QSignalSpy presses(&button, &QPushButton::pressed);
    QTimer end; // what is waited for
    end.setSingleShot(true);
    struct Case
    {
        // Zero makes the cursor due as soon as the wait begins; an hour is far longer than the
        // wait lasts, so the cursor must not appear.
        std::chrono::milliseconds waitCursorAfter;
        bool waitCursor;
    } const cases[] = {{0ms, true}, {1h, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waitCursor);
        // Left empty until the callback has run, which tells "never ran" apart from "ran and saw
        // no wait cursor".
        std::optional<bool> waitCursorShown;
        KeyReleases releases;
        edit.installEventFilter(&releases);
        // Scheduled before the blocking call and run by the event loop inside it. It tries the
        // input, notes the cursor and only then starts the timer whose timeout ends the wait; that
        // timer must come last, as nothing else here ends the wait.
        QTimer::singleShot(10, &edit, [&] {
            QTest::keyClick(&edit, Qt::Key_A);
            QTest::mouseClick(&button, Qt::LeftButton);
            const QCursor* cursor = QApplication::overrideCursor();
            waitCursorShown = cursor && cursor->shape() == Qt::WaitCursor;
            end.start(0);
        });
        // The predicate tells whether the awaited thing has already happened. False here means
        // that the call has to wait for the signal.
        platform::waitModally(
            &end, &QTimer::timeout, [] { return false; }, c.waitCursorAfter);
        ASSERT_TRUE(waitCursorShown.has_value());
        EXPECT_EQ(*waitCursorShown, c.waitCursor);
        // Just the key's release is counted: the mouse release goes to the button, which this
        // filter does not watch.
        EXPECT_EQ(releases.count, 1);
        EXPECT_TRUE(edit.text().isEmpty());
        EXPECT_EQ(presses.count(), 0);
        // Override cursors are a stack shared by the application, so one left behind would show
        // everywhere afterwards.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // With the predicate true the call must return without running an event loop. The queued zero
    // timer is the probe: had the loop run, it would have set this flag.
    bool waited = false;
    QTimer::singleShot(0, &edit, [&] { waited = true; });
    platform::waitModally(
        &end, &QTimer::timeout, [] { return true; }, 0ms);
    EXPECT_FALSE(waited);
    // Presses must work again after a wait; this is the same key that was swallowed above.
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(edit.text(), QStringLiteral("a"));
}

TEST(ConfirmBox, LooksAsAskedYesLeftOfNoYesDefault)
{
    // The callback is registered first because AskYesNo blocks until the box is answered; the
    // click at its end is what lets the call return.
    whenModal([](QWidget* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
        QPushButton* yes = qobject_cast<QPushButton*>(modalButton(box, "&Yes"));
        QPushButton* no = qobject_cast<QPushButton*>(modalButton(box, "&No"));
        ASSERT_TRUE(yes && no);
        // Positions are taken relative to the box, so the comparison holds even if the buttons sit
        // in nested containers.
        EXPECT_LT(yes->mapTo(box, QPoint()).x(), no->mapTo(box, QPoint()).x());
        EXPECT_TRUE(yes->isDefault());
        EXPECT_EQ(box->focusWidget(), yes);
        auto* text = box->findChild<QLabel*>("text");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(), QStringLiteral("<b>Фон</b> прозрачный? (Yes | No=Esc )"));
        // As plain text the tags in the question are shown literally and not turned into bold
        // type.
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        EXPECT_TRUE(box->isModal());
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        yes->click();
    });
    EXPECT_EQ(AskYesNo("<b>Фон</b> прозрачный? (Yes | No=Esc )"), mrYes);
}

TEST(ConfirmBox, ResultsByKeyAndByClosing)
{
    // Esc and the window's close box differ: Esc answers No, while closing gives mrCancel. The
    // letters work with and without Alt, and in either case.
    const struct
    {
        const char* what;
        std::function<void(QWidget*)> answer;
        int result;
    } cases[] = {
        {"Enter", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); }, mrYes},
        {"Esc", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); }, mrNo},
        {"y", [](QWidget* box) { QTest::keyClick(box, 'y'); }, mrYes},
        {"N", [](QWidget* box) { QTest::keyClick(box, Qt::Key_N, Qt::ShiftModifier); }, mrNo},
        {"Alt+N", [](QWidget* box) { QTest::keyClick(box, Qt::Key_N, Qt::AltModifier); }, mrNo},
        {"click No",
         [](QWidget* box) { QTest::mouseClick(qobject_cast<QPushButton*>(modalButton(box, "&No")), Qt::LeftButton); }, mrNo},
        {"close box", [](QWidget* box) { box->close(); }, mrCancel},
    };
    for (const auto& c : cases) {
        whenModal(c.answer);
        EXPECT_EQ(AskYesNo("Фон прозрачный? (Yes | No=Esc )"), c.result) << c.what;
        // A box that is still modal here would block the next row's input.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.what;
    }
}

TEST(NoticeBox, TitleNoIconOkByEnterAndEsc)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        // The checks sit in a callback, so without this flag a box that never appeared would pass
        // unnoticed.
        bool seen = false;
        whenModal([&seen, key](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_TRUE(box);
            seen = true;
            EXPECT_EQ(box->windowTitle(), Application->Title());
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->text(), QStringLiteral("Скажи: Да или нет !"));
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            ASSERT_EQ(box->buttons().size(), 1);
            EXPECT_EQ(box->buttons().constFirst()->text(), QStringLiteral("OK").toUpper());
            QTest::keyClick(box, key);
        });
        ShowMessage("Скажи: Да или нет !");
        EXPECT_TRUE(seen);
    }
}

TEST(ErrorReport, DispatchShowsOneStopBoxAndSwallows)
{
    // The handlers raise the platform's exceptions and a standard one, and all must end in the
    // same box. The texts follow the period rule: '>' is 0x3E, so the rich text row gains a
    // period, while the blank at the end of the last row is 0x20 and gains none.
    const struct
    {
        std::function<void()> handler;
        const char* text;
    } cases[] = {
        {[] { throw Exception("Cannot open AVI"); }, "Cannot open AVI."},
        {[] { StrToInt("abc"); }, "'abc' is not a valid integer value."},
        {[] { throw std::runtime_error("<b>rich?</b>"); }, "<b>rich?</b>."},
        {[] { throw Exception("ends in blank "); }, "ends in blank "},
    };
    for (const auto& c : cases) {
        QString shown;
        whenModal([&shown](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_TRUE(box);
            shown = box->text();
            EXPECT_EQ(box->windowTitle(), Application->Title());
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            EXPECT_EQ(box->buttons().size(), 1);
            QTest::keyClick(box, Qt::Key_Return);
        });
        bool after = false;
        Application->Dispatch([&] {
            c.handler();
            // Not reached when the handler throws. It staying false shows that the exception
            // really left the handler, while the return from Dispatch shows that it went no
            // further.
            after = true;
        });
        EXPECT_FALSE(after);
        EXPECT_EQ(shown, QString::fromUtf8(c.text));
    }

    // A handler that does not throw runs normally and brings up no box.
    bool ran = false;
    Application->Dispatch([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ErrorReport, AHugeMessageIsShownWholeInABoxThatFitsTheScreen)
{
    // A megabyte of words and one long run without blanks, as pasted into a field.
    const QString message = QStringLiteral("слово 12345 ").repeated(80000) + QString(40000, u'x');
    bool seen = false;
    whenModal([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_TRUE(box);
        seen = true;
        const QRect free = box->screen()->availableGeometry();
        // The frame geometry includes the title bar, and the available geometry leaves out panels,
        // so the whole window has to be reachable.
        EXPECT_TRUE(free.contains(box->frameGeometry()))
            << box->frameGeometry().width() << 'x' << box->frameGeometry().height();
        QAbstractButton* ok = modalButton(box, QStringLiteral("OK"));
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isVisible());
        EXPECT_TRUE(free.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both million-character
        // strings on a failure.
        EXPECT_TRUE(box->text() == message + u'.');
        // Shown exactly, as plain text, in a view that scrolls.
        auto* view = box->findChild<QPlainTextEdit*>();
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->isVisible());
        EXPECT_TRUE(view->toPlainText() == message + u'.');
        EXPECT_TRUE(view->isReadOnly());
        ok->click();
    });
    Application->Dispatch([&] { throw Exception(message); });
    EXPECT_TRUE(seen);
}

TEST(Terminating, BoxesReturnAtOnce)
{
    // Terminating cannot be undone, so it runs in a child process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code carries the verdict: 0 needs the terminated flag set, an answer of 0
    // from AskYesNo and no modal widget left. Nothing answers the boxes here, so one that did open
    // would keep the child from exiting.
    EXPECT_EXIT(
        {
            Application->Terminate();
            const bool terminated = Application->Terminated();
            const int answer = AskYesNo("?");
            ShowMessage("!");
            std::exit(terminated && answer == 0 && !QApplication::activeModalWidget() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// --- open dialog ---------------------------------------------------------------------------

class OpenDialog : public ::testing::Test
{
protected:
    // Builds a temporary folder with a clip at the top and, in clips, another clip and a file
    // without an extension. The subfolder has to be made first, since opening a QFile does not
    // create folders.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("clips"));
        for (const char* name : {"a.avi", "clips/b.avi", "clips/README"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // Labels and patterns alternate, separated by '|', so this is two file types.
        dialog.Filter = "мультики|*.avi|все файлы|*.*";
        dialog.InitialDir = dir.path();
    }

    // The object names used here and in typeBox belong to Qt's own file dialog; with a native
    // dialog there would be no such child and the result would be null.
    static QLineEdit* nameEdit(QFileDialog* box)
    {
        return box->findChild<QLineEdit*>("fileNameEdit");
    }
    static QComboBox* typeBox(QFileDialog* box)
    {
        return box->findChild<QComboBox*>("fileTypeCombo");
    }
    // Types into the name field once the folder's list is in (the dialog selects the file
    // chosen last time then), so that the completion list shows; the field, or null when the
    // list never came.
    static QLineEdit* typeOnceListed(QFileDialog* box, const QString& text)
    {
        auto* model = box->findChild<QFileSystemModel*>();
        if (!model)
            return nullptr;
        // The file system model reads folders in the background, so rows appear only after a
        // while; the wait has an upper limit of ten seconds.
        const QModelIndex folder = model->index(box->directory().absolutePath());
        if (!QTest::qWaitFor([&] { return model->rowCount(folder) > 0; }, 10000))
            return nullptr;
        // Handles what the finished listing has queued, such as the dialog's own selection, before
        // the field is cleared; otherwise that could overwrite the typed text.
        QCoreApplication::processEvents();
        QLineEdit* field = nameEdit(box);
        field->clear();
        // Typed key by key, because a completer opens its list for edits made by the user, not for
        // text set by the program.
        QTest::keyClicks(field, text);
        return field;
    }

    // Declared before the dialog and so destroyed after it; its destructor removes the folder.
    QTemporaryDir dir;
    TOpenDialog dialog;
};

TEST_F(OpenDialog, FiltersShowOnlyTheirNamesStarDotStarIsEveryFile)
{
    // "*.*" has to become "*", since as a Qt wildcard it would demand a dot and hide a file such
    // as README.
    EXPECT_EQ(dialog.nameFilters(),
              QStringList({QStringLiteral("мультики (*.avi)"), QStringLiteral("все файлы (*)")}));
    dialog.Filter = "two|*.avi;*.AVI|all|*.*";
    EXPECT_EQ(dialog.nameFilters(),
              QStringList({QStringLiteral("two (*.avi *.AVI)"), QStringLiteral("all (*)")}));
}

TEST_F(OpenDialog, TypedMissingFileIsAcceptedAndRememberedCancelChangesNothing)
{
    // This file is never created: a name that does not exist must be accepted.
    const QString missing = dir.filePath("clips/missing.avi");
    whenModal([&](QWidget* widget) {
        auto* box = qobject_cast<QFileDialog*>(widget);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->directory().absolutePath(), QDir(dir.path()).absolutePath());
        EXPECT_EQ(box->fileMode(), QFileDialog::AnyFile);
        EXPECT_TRUE(box->testOption(QFileDialog::DontUseNativeDialog));
        QComboBox* types = typeBox(box);
        ASSERT_TRUE(types);
        ASSERT_EQ(types->count(), 2);
        EXPECT_EQ(types->itemText(0), QStringLiteral("мультики"));
        EXPECT_EQ(types->itemText(1), QStringLiteral("все файлы"));
        EXPECT_EQ(types->currentIndex(), 0);
        box->selectNameFilter(box->nameFilters().at(1));
        QLineEdit* edit = nameEdit(box);
        ASSERT_TRUE(edit);
        edit->setText(missing);
        QMetaObject::invokeMethod(box, "accept"); // not Enter, which a late completer popup could take

    });
    ASSERT_TRUE(dialog.Execute(nullptr));
    EXPECT_EQ(dialog.FileName, QFileInfo(missing).absoluteFilePath());
    // The filter index counts from 1, so the second type, index 1 in the combo box, is 2 here.
    EXPECT_EQ(dialog.FilterIndex, 2);

    // The next opening starts at the chosen file and type; cancel leaves both alone.
    whenModal([&](QWidget* widget) {
        auto* box = qobject_cast<QFileDialog*>(widget);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->directory().absolutePath(), QDir(dir.filePath("clips")).absolutePath());
        EXPECT_EQ(nameEdit(box)->text(), QStringLiteral("missing.avi"));
        EXPECT_EQ(typeBox(box)->currentIndex(), 1);
        // Cancels the second opening; Execute then returns false, and the name and type from the
        // first must still be there.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_FALSE(dialog.Execute(nullptr));
    EXPECT_EQ(dialog.FileName, QFileInfo(missing).absoluteFilePath());
    EXPECT_EQ(dialog.FilterIndex, 2);
}

TEST_F(OpenDialog, TheKeptDialogLeavesNoCompletionListBehind)
{
    // The second opening lists the folder at once, so typing brings up the completion list;
    // Enter there closes the dialog.
    for (int opening = 1; opening <= 2; ++opening) {
        bool listed = false;
        whenModal([&](QWidget* widget) {
            auto* box = qobject_cast<QFileDialog*>(widget);
            ASSERT_TRUE(box);
            QLineEdit* edit = nameEdit(box);
            edit->clear();
            QTest::keyClicks(edit, "a.av");
            listed = edit->completer() && edit->completer()->popup()->isVisible();
            // Invoked by name because accept is a protected slot of QFileDialog.
            QMetaObject::invokeMethod(box, "accept");
        });
        ASSERT_TRUE(dialog.Execute(nullptr));
        // At the first opening the folder may not have been read when the text is typed, so the
        // list is required only at the second.
        if (opening == 2) {
            EXPECT_TRUE(listed);
        }
        // Also once the dialog's folder reading has come in.
        QTest::qWait(50);
        // A completion list is a top-level window of its own, so one that outlived the dialog
        // shows up here.
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
    }
}

// Keys typed fast into the completion list can still be queued for its window when Enter has
// closed the dialog; the window system hands them to that window after the dialog is gone.
// They reach nothing: no crash, no list coming back, no text in the hidden name field.
TEST_F(OpenDialog, KeysQueuedForTheCompletionListAfterTheDialogClosedReachNothing)
{
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        // Guarded pointers turn null if their widget is deleted, so they can be tested after
        // Execute has returned.
        QPointer<QWidget> list;
        QPointer<QLineEdit> field;
        whenModal([&](QWidget* widget) {
            auto* box = qobject_cast<QFileDialog*>(widget);
            ASSERT_TRUE(box);
            field = typeOnceListed(box, QStringLiteral("a.avi"));
            ASSERT_TRUE(field);
            ASSERT_TRUE(field->completer() && field->completer()->popup()->isVisible());
            list = field->completer()->popup();
            QMetaObject::invokeMethod(box, "accept");
        });
        ASSERT_TRUE(dialog.Execute(nullptr));
        EXPECT_EQ(dialog.FileName.toStdString(),
                  QFileInfo(dir.filePath("a.avi")).absoluteFilePath().toStdString());
        // A widget has a window handle only once its native window exists. Sending the keys to
        // that handle takes the window's own route for input and not a direct call on the widget.
        if (list && list->windowHandle()) {
            for (const Qt::Key key : {Qt::Key_I, Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape})
                QTest::keyClick(list->windowHandle(), key);
        }
        QTest::qWait(20);
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
        // The field must still exist after the dialog has closed, since the dialog is kept between
        // openings.
        ASSERT_TRUE(field);
        // The first queued key was an I, so any key that got through to the field would have
        // changed this text.
        EXPECT_EQ(field->text().toStdString(), "a.avi");
    }
}

// Enter on a typed folder's path (a folder named like a clip) goes into the folder, and the
// completion list of what was typed goes with it, also once the folder has been read.
TEST_F(OpenDialog, EnteringATypedFolderLeavesNoCompletionList)
{
    // The folder's name matches the *.avi filter, so only its being a folder tells it apart from a
    // clip.
    ASSERT_TRUE(QDir(dir.path()).mkpath("x.avi"));
    const QString folder = QDir(dir.filePath("x.avi")).absolutePath();
    whenModal([&](QWidget* widget) {
        auto* box = qobject_cast<QFileDialog*>(widget);
        ASSERT_TRUE(box);
        QLineEdit* field = typeOnceListed(box, folder);
        ASSERT_TRUE(field);
        QAbstractItemView* list = field->completer()->popup();
        ASSERT_TRUE(list->isVisible());
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(box->directory().absolutePath().toStdString(), folder.toStdString());
        // Gives the entered folder time to be read, since its arriving entries could bring the
        // completion list back.
        QTest::qWait(300);
        EXPECT_FALSE(list->isVisible());
        box->reject();
    });
    EXPECT_FALSE(dialog.Execute(nullptr));
}

// At the dialog's first size its detail view shows every column, and sizes (the widest one
// just under a MiB among them) and dates whole, however wide their items ask to be.
TEST_F(OpenDialog, DetailColumnsReadWholeAtTheFirstSize)
{
    QFile large(dir.filePath("large.avi"));
    // Resizing sets the length without writing the data: 1024 x 1024 - 1 = 1048575 bytes.
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(1024 * 1024 - 1));
    large.close();
    whenModal([&](QWidget* widget) {
        auto* box = qobject_cast<QFileDialog*>(widget);
        ASSERT_TRUE(box);
        auto* model = box->findChild<QFileSystemModel*>();
        ASSERT_TRUE(model);
        const QModelIndex listed = model->index(box->directory().absolutePath());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(listed) > 0; }, 10000));
        QCoreApplication::processEvents();
        auto* view = box->findChild<QTreeView*>("treeView");
        ASSERT_TRUE(view && view->isVisible());
        const QAbstractItemView* items = view; // QTreeView hides its public sizeHintForColumn
        // Starts at 1 because column 0 holds the file name, whose length has no limit and which is
        // not required to fit.
        for (int column = 1; column < model->columnCount(); ++column)
            EXPECT_LE(items->sizeHintForColumn(column), view->columnWidth(column))
                << model->headerData(column, Qt::Horizontal).toString().toStdString();
        // The columns together must not be wider than the view, or the last would need scrolling
        // to be seen.
        EXPECT_LE(view->header()->length(), view->viewport()->width());
        box->reject();
    });
    EXPECT_FALSE(dialog.Execute(nullptr));
}

// --- up-down -------------------------------------------------------------------------------

class UpDown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The arrows stand directly against the edit's right side, 128 + 57 = 185, and both belong
        // to the form, which deletes them.
        form.resize(300, 150);
        edit = new QLineEdit("0", &form);
        edit->setGeometry(128, 64, 57, 45);
        arrows = new TUpDown(&form);
        arrows->setGeometry(185, 64, 20, 45);
        arrows->setAssociate(edit);
        form.show();
    }

    void clickArrow(bool up)
    {
        // The control is 20 x 45, so x = 10 is its middle, y = 5 falls in the upper arrow and y =
        // 40 in the lower one.
        QTest::mouseClick(arrows, Qt::LeftButton, {}, QPoint(10, up ? 5 : 40));
    }

    QWidget form;
    QLineEdit* edit = nullptr;
    TUpDown* arrows = nullptr;
};

TEST_F(UpDown, StepsWithinZeroToHundredWithoutWrapNeverTakingFocus)
{
    EXPECT_EQ(arrows->Min(), 0);
    EXPECT_EQ(arrows->Max(), 100);
    EXPECT_EQ(arrows->Position(), 0);
    EXPECT_EQ(arrows->focusPolicy(), Qt::NoFocus);
    // Associating the edit must leave the arrows where SetUp placed them.
    EXPECT_EQ(arrows->geometry(), QRect(185, 64, 20, 45));

    clickArrow(false);
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
    clickArrow(true);
    clickArrow(true);
    EXPECT_EQ(edit->text(), QStringLiteral("2"));
    EXPECT_EQ(arrows->Position(), 2);
    EXPECT_FALSE(arrows->hasFocus());

    // Setting the position also writes the number into the associated edit.
    arrows->setPosition(100);
    EXPECT_EQ(edit->text(), QStringLiteral("100"));
    clickArrow(true);
    EXPECT_EQ(edit->text(), QStringLiteral("100"));
    // A position above the maximum is clamped, not refused.
    arrows->setPosition(500);
    EXPECT_EQ(arrows->Position(), 100);
}

TEST_F(UpDown, ArrowsAndKeysStepFromTheEditsNumber)
{
    // The step starts from the edit's number when that is a value from 0 to 100, blanks around it
    // allowed, and otherwise from the stored position. "50" with position 3 steps up to 51, while
    // "500" and "abc" with position 5 both step to 6. The result stays within the range, so "100"
    // stepped up remains 100.
    const struct
    {
        const char* text;
        int position;
        bool up;
        const char* after;
    } cases[] = {
        {"50", 3, true, "51"},   {"50", 3, false, "49"}, {" 7 ", 0, true, "8"},
        {"100", 0, true, "100"}, {"0", 40, false, "0"},  {"abc", 5, true, "6"},
        {"500", 5, true, "6"},   {"-3", 5, false, "4"},  {"", 0, false, "0"},
    };
    for (bool byKey : {false, true}) {
        for (const auto& c : cases) {
            // The order matters: setting the position rewrites the edit, so the row's text has to
            // be put in afterwards.
            arrows->setPosition(c.position);
            edit->setText(c.text);
            if (byKey)
                QTest::keyClick(edit, c.up ? Qt::Key_Up : Qt::Key_Down);
            else
                clickArrow(c.up);
            EXPECT_EQ(edit->text(), QString::fromUtf8(c.after))
                << c.text << (byKey ? " key" : " arrow");
        }
    }
}

// --- speed button --------------------------------------------------------------------------

namespace {

// 2 x (8 x 8): a red square on olive for the enabled image, grey for the disabled one.
QImage twoGlyphs()
{
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 0));
    QPainter painter(&image);
    painter.fillRect(2, 2, 4, 4, Qt::red);
    painter.fillRect(10, 2, 4, 4, Qt::gray);
    return image;
}

// Gives the smallest rectangle around the pixels of exactly this colour, or a null rectangle when
// there are none, which the tests use to tell that something was not drawn. Blended edge pixels do
// not count.
QRect boundsOf(const QImage& image, QRgb colour)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

TEST(SpeedButton, GlyphSplitTransparentFromBottomLeft)
{
    TSpeedButton button;
    button.setGlyph(twoGlyphs(), 2);
    const QImage enabled = button.glyph(true).toImage();
    const QImage disabled = button.glyph(false).toImage();
    ASSERT_EQ(enabled.size(), QSize(8, 8));
    // The bottom-left pixel names the transparent colour, here olive, so the top-left pixel of the
    // same olive must vanish as well.
    EXPECT_EQ(qAlpha(enabled.pixel(0, 7)), 0);
    EXPECT_EQ(qAlpha(enabled.pixel(0, 0)), 0);
    EXPECT_EQ(enabled.pixel(3, 3), QColor(Qt::red).rgba());
    EXPECT_EQ(disabled.pixel(3, 3), QColor(Qt::gray).rgba());
}

TEST(SpeedButton, PictureCentredShiftedWhenPressedClickOnReleaseOverIt)
{
    QWidget form;
    form.resize(200, 100);
    auto* button = new TSpeedButton(&form);
    button->setGeometry(10, 10, 40, 30);
    button->setGlyph(twoGlyphs(), 2);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    form.show();

    const QRect up = boundsOf(button->grab().toImage(), QColor(Qt::red).rgb());
    // The picture starts at (40 - 8) / 2 = 16 across and (30 - 8) / 2 = 11 down, and its red
    // square lies 2 pixels further in, which gives 18 and 13.
    EXPECT_EQ(up, QRect(18, 13, 4, 4)); // 8-pixel picture centred in 40 x 30

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_TRUE(button->isDown());
    EXPECT_EQ(clicks.count(), 0);
    const QRect down = boundsOf(button->grab().toImage(), QColor(Qt::red).rgb());
    // While pressed the picture moves one pixel right and down.
    EXPECT_EQ(down, up.translated(1, 1));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(button->hasFocus());
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);

    // Released away from the button: no click.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 15));
    QTest::mouseMove(button, QPoint(120, 60));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(120, 60));
    EXPECT_EQ(clicks.count(), 1);

    button->setEnabled(false);
    // A disabled button draws the second glyph, whose square is grey, so no red may remain.
    EXPECT_TRUE(boundsOf(button->grab().toImage(), QColor(Qt::red).rgb()).isNull());
}

TEST(SpeedButton, CaptionRightOfPictureFourPixelsApartPairCentred)
{
    TSpeedButton button;
    button.setFont(formFont(16, true));
    button.setText("Play");
    button.setGlyph(twoGlyphs(), 2);
    QPalette palette = button.palette();
    // A colour that occurs nowhere in the glyph, so the caption's ink can be told from the picture
    // by colour alone.
    palette.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    button.setPalette(palette);
    button.resize(81, 49);
    const QImage shot = button.grab().toImage();
    const QRect picture = boundsOf(shot, QColor(Qt::red).rgb());
    const QRect caption = boundsOf(shot, QColor(0, 0, 128).rgb());
    ASSERT_FALSE(picture.isNull());
    ASSERT_FALSE(caption.isNull());
    EXPECT_GT(caption.left(), picture.right());
    // The pair (8-pixel glyph + 4 + caption advance) is centred: equal room either side,
    // within a pixel of rounding and the ink's side bearing.
    const int pairWidth = 8 + 4 + QFontMetrics(button.font()).horizontalAdvance("Play");
    // The red square begins 2 pixels inside the glyph, so this steps back to the glyph's own left
    // edge.
    const int left = picture.left() - 2;
    EXPECT_NEAR(left, (81 - pairWidth) / 2, 1);
}

TEST(SpeedButton, KeptPictureFollowsEveryChange)
{
    // One button taken through a run of changes, each time against a new button made in that
    // state: what it keeps must be what it would draw afresh.
    TSpeedButton kept;
    kept.setGlyph(twoGlyphs(), 2);
    kept.setFont(formFont(16, true));
    kept.setText("Play");
    kept.resize(81, 49);
    // The starting values repeat what kept was just given, so the first step compares the two
    // buttons without any change.
    struct State
    {
        QString text = "Play";
        QSize size{81, 49};
        bool down = false;
        bool enabled = true;
        int pixels = 16;
        QColor ink = Qt::black;
    } state;
    // The steps build on each other, as the state is carried along: "disabled" is therefore a
    // button that is still pressed and already says "Stop".
    const struct
    {
        const char* what;
        std::function<void(State&)> change;
    } steps[] = {
        {"up", [](State&) {}},
        {"pressed", [](State& s) { s.down = true; }},
        {"released", [](State& s) { s.down = false; }},
        {"caption", [](State& s) { s.text = "Stop"; }},
        {"pressed again", [](State& s) { s.down = true; }},
        {"disabled", [](State& s) { s.enabled = false; }},
        {"enabled, released", [](State& s) { s.enabled = true, s.down = false; }},
        {"font", [](State& s) { s.pixels = 13; }},
        {"ink", [](State& s) { s.ink = QColor(0, 0, 128); }},
        {"size", [](State& s) { s.size = QSize(60, 41); }},
    };
    // Sets every property of the state on either button through the same calls, so a difference in
    // the pictures can only come from what was kept.
    const auto apply = [](TSpeedButton& button, const State& s) {
        button.setText(s.text);
        button.resize(s.size);
        button.setDown(s.down);
        button.setEnabled(s.enabled);
        button.setFont(formFont(s.pixels, true));
        QPalette palette = button.palette();
        palette.setColor(QPalette::ButtonText, s.ink);
        button.setPalette(palette);
    };
    for (const auto& step : steps) {
        step.change(state);
        apply(kept, state);
        // New in each step and never drawn before, so it can hold no outdated picture.
        TSpeedButton fresh;
        fresh.setGlyph(twoGlyphs(), 2);
        apply(fresh, state);
        EXPECT_EQ(kept.grab().toImage(), fresh.grab().toImage()) << step.what;
    }
}

TEST(SpeedButton, EveryPixelIsDrawnWhateverTheMemoryHeld)
{
    // Drawn twice, with the memory malloc hands out filled with different bytes each time
    // (glibc's M_PERTURB): a pixel not drawn over, or drawn over translucently, differs.
    // Adwaita-Dark draws the bevel's outer shadow in black at alpha 25.
    QStyle* adwaitaDark = QStyleFactory::create("Adwaita-Dark");
    ASSERT_NE(adwaitaDark, nullptr) << "no Adwaita-Dark style (adwaita-qt6)";
    QPalette translucentShades = QApplication::palette();
    // With these shades at alpha 25 whatever lies under the bevel shows through, which makes a
    // background left undrawn visible.
    for (const QPalette::ColorRole role : {QPalette::Shadow, QPalette::Dark, QPalette::Light})
        translucentShades.setColor(role, QColor(0, 0, 0, 25));
    const struct
    {
        const char* what;
        QStyle* style;
        QPalette palette;
        bool down;
    } cases[] = {
        {"Adwaita-Dark, up", adwaitaDark, adwaitaDark->standardPalette(), false},
        {"Adwaita-Dark, pressed", adwaitaDark, adwaitaDark->standardPalette(), true},
        {"translucent shades, up", QApplication::style(), translucentShades, false},
        {"translucent shades, pressed", QApplication::style(), translucentShades, true},
    };
    // Builds and draws a button while malloc fills its blocks with a given pattern, then switches
    // the filling off again so that the rest of the process is not affected.
    const auto draw = [](const auto& c, int perturb) {
        mallopt(M_PERTURB, perturb);
        QWidget form;
        form.setStyle(c.style);
        form.setPalette(c.palette);
        auto* button = new TSpeedButton(&form);
        // A style set on a widget does not pass to its children, so the button needs it set
        // directly; the palette does pass down from the form.
        button->setStyle(c.style);
        button->setGeometry(0, 0, 81, 49);
        button->setFont(formFont(16, true));
        button->setText("Play");
        button->setGlyph(twoGlyphs(), 2);
        button->setDown(c.down);
        const QImage shot = button->grab().toImage();
        mallopt(M_PERTURB, 0);
        return shot;
    };
    for (const auto& c : cases)
        EXPECT_EQ(draw(c, 0x55), draw(c, 0xaa)) << c.what;
    // The factory hands over ownership and setStyle does not take it. The widgets that used the
    // style were destroyed when draw returned, so it can go now.
    delete adwaitaDark;
}

// --- status bar ----------------------------------------------------------------------------

TEST(StatusBar, KeptPictureIsQtsOwnOverItsOwnBackground)
{
    TStatusBar kept;
    QStatusBar plain;
    EXPECT_TRUE(kept.autoFillBackground());
    const struct
    {
        const char* what;
        // Takes the base class, so both bars are changed through the very same QStatusBar calls.
        std::function<void(QStatusBar&)> change;
    } steps[] = {
        {"empty", [](QStatusBar&) {}},
        {"message",
         [](QStatusBar& bar) { bar.showMessage(QStringLiteral("  Всего: 10 кадров.")); }},
        {"font",
         [](QStatusBar& bar) {
             QFont font = bar.font();
             font.setPointSize(12);
             bar.setFont(font);
         }},
        {"another message",
         [](QStatusBar& bar) { bar.showMessage(QStringLiteral("  Всего: 7 кадров.")); }},
        {"ink",
         [](QStatusBar& bar) {
             QPalette palette = bar.palette();
             palette.setColor(QPalette::WindowText, Qt::darkRed);
             bar.setPalette(palette);
         }},
        {"size", [](QStatusBar& bar) { bar.resize(300, 30); }},
    };
    // Both bars need the same size, or their pictures could never be equal.
    kept.resize(407, 25);
    plain.resize(407, 25);
    for (const auto& step : steps) {
        step.change(kept);
        step.change(plain);
        // Grabbed after every step, so that the kept picture exists before the next change and
        // would show up as outdated if it were not renewed.
        EXPECT_EQ(kept.grab().toImage(), plain.grab().toImage()) << step.what;
    }
}
