// The program on a desktop: its icon and launcher id, the check for a display, Qt's dialogs
// in the user's language, its texts readable in light and dark themes, and what assistive
// technology reads of the window.
#include "Unit1.h"

#include "platform/Accessible.h"
#include "platform/Application.h"
#include "platform/Ink.h"
#include "platform/OpenDialog.h"
#include "player/AccessibleAnimate.h"
#include "support/Fixtures.h"
#include "support/Modal.h"
#include "support/NumberedClip.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QMenuBar>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

// Drives the main form and the platform helpers through menu actions, clicks, typed keys, palette
// changes and Qt's accessibility interfaces, and checks what a user would see or hear read out.
// The language test needs a fresh start for each locale, so it runs this same executable as a
// child process. Readability is measured on rendered pixels: paletteOf builds the themes and
// textContrast compares two renderings of a control. The accessibility tests share a fixture that
// builds and shows the form, and PlayerEvents extends it with a handler that records events in a
// static list. The application's palette and the update handler belong to the whole process, so
// they are put back after use.
TEST(Desktop, WindowsCarryTheProgramsIconAndLauncherId)
{
    // The launcher entry is installed as share/applications/<id>.desktop.
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("io.github.smotrim.Smotrim"));

    TForm1 form;
    const QIcon icon = form.windowIcon();
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    // A picture, not an empty square: the film strip crosses the middle.
    const QImage picture = icon.pixmap(48).toImage();
    EXPECT_GT(qAlpha(picture.pixel(24, 24)), 0);
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
}

TEST(Desktop, MissingDisplayIsToldBeforeQtStarts)
{
    struct Case
    {
        QStringList arguments;
        QStringList environment; // NAME=value
        bool refused;
    };
    // The rows fix the order of precedence: a -platform argument outranks QT_QPA_PLATFORM, and an
    // empty DISPLAY counts as none. In a list of platforms one that needs no display is enough, so
    // "wayland;offscreen" passes where "wayland;xcb" is refused. Options after a colon do not
    // change the answer.
    const Case cases[] = {
        {{"smotrim"}, {}, true},
        {{"smotrim"}, {"DISPLAY=:0"}, false},
        {{"smotrim"}, {"WAYLAND_DISPLAY=wayland-0"}, false},
        {{"smotrim"}, {"DISPLAY="}, true},
        {{"smotrim"}, {"QT_QPA_PLATFORM=xcb"}, true},
        {{"smotrim"}, {"QT_QPA_PLATFORM=wayland;xcb"}, true},
        {{"smotrim"}, {"QT_QPA_PLATFORM=offscreen"}, false},
        {{"smotrim"}, {"QT_QPA_PLATFORM=vnc:size=800x600"}, false},
        {{"smotrim"}, {"QT_QPA_PLATFORM=wayland;offscreen"}, false},
        {{"smotrim", "-platform", "offscreen"}, {}, false},
        {{"smotrim", "-platform", "xcb"}, {"QT_QPA_PLATFORM=offscreen"}, true},
    };
    for (const Case& c : cases) {
        // Starts empty instead of from the system environment, so a DISPLAY set where the tests
        // run cannot change a result.
        QProcessEnvironment environment;
        // Splits at the first equals sign only: "QT_QPA_PLATFORM=vnc:size=800x600" gives the value
        // "vnc:size=800x600", its own equals sign kept.
        for (const QString& pair : c.environment)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        const QString message = platform::missingDisplayMessage(c.arguments, environment);
        EXPECT_EQ(!message.isEmpty(), c.refused) << c.arguments.join(u' ').toStdString() << " "
                                                 << c.environment.join(u' ').toStdString();
        if (c.refused) {
            EXPECT_TRUE(message.contains(QStringLiteral("DISPLAY")));
        }
    }
}

// Qt's dialogs follow the locale the program starts in, which is read once at start: each
// locale is tried in a fresh copy of this test program, which reports the open dialog's
// cancel button.
TEST(Language, QtDialogsFollowTheLocaleTheProgramStartsIn)
{
    // This variable tells the two roles apart. The parent finds it unset and goes on to start the
    // children; a child finds it set, checks the dialog and returns before the loop, or it would
    // start children of its own without end.
    const QString expected = qEnvironmentVariable("SMOTRIM_EXPECTED_CANCEL");
    if (!expected.isEmpty()) {
        QString cancel;
        // Has to be arranged before Execute, because the click on Cancel made in here is what ends
        // the dialog.
        whenModal([&cancel](QWidget* modal) {
            auto* buttons = modal->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            cancel = buttons->button(QDialogButtonBox::Cancel)->text();
            buttons->button(QDialogButtonBox::Cancel)->click();
        });
        platform::TOpenDialog dialog;
        EXPECT_FALSE(dialog.Execute());
        EXPECT_EQ(cancel, expected);
        return;
    }

    const struct
    {
        const char* locale;
        const char* cancel;
    } cases[] = {{"ru_RU.UTF-8", "Отмена"}, {"C.UTF-8", "Cancel"}};
    for (const auto& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LANGUAGE outranks LC_ALL when the language of messages is chosen, so a value inherited
        // from the tester's session would defeat the locale set next.
        environment.remove(QStringLiteral("LANGUAGE"));
        environment.insert(QStringLiteral("LC_ALL"), QString::fromUtf8(c.locale));
        environment.insert(QStringLiteral("SMOTRIM_EXPECTED_CANCEL"), QString::fromUtf8(c.cancel));
        QProcess child;
        child.setProcessEnvironment(environment);
        // Error output joins standard output, so a failing child's whole report appears in the
        // parent's message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=Language.QtDialogsFollowTheLocale*")});
        ASSERT_TRUE(child.waitForFinished(60000)) << c.locale;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << c.locale;
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << c.locale << "\n" << output.toStdString();
        // Exit code 0 alone is not enough: a run whose filter matches no test can end with it too.
        // The summary line proves that the one test ran and passed.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test.")))
            << output.toStdString();
    }
}

// A palette from the 21 colours of each group in QPalette::ColorRole's order, as qt6ct writes
// them; the inactive group is the active one.
QPalette paletteOf(const char* active, const char* disabled)
{
    QPalette palette;
    const auto fill = [&palette](QPalette::ColorGroup group, const char* colours) {
        const QStringList names = QString::fromLatin1(colours).split(u' ');
        // A colour's place in the string is its role's number, so the order must not change: the
        // second word, at index 1, becomes Button.
        for (int role = 0; role < names.size(); ++role)
            palette.setColor(group, QPalette::ColorRole(role), QColor(names.at(role)));
    };
    fill(QPalette::Active, active);
    fill(QPalette::Inactive, active);
    fill(QPalette::Disabled, disabled);
    return palette;
}

// The weakest contrast of a control's text with what it is drawn on, as rendered. The text's
// pixels are those that change when every text colour changes; the ground is the commonest
// colour around them that does not change; the text's own colour is its pixel furthest from
// the ground (the anti-aliased edges lie between the two). -1 when the control shows no text.
double textContrast(QWidget* control)
{
    // Both renderings are brought to one format without alpha, so their pixels can be compared as
    // plain numbers.
    const auto render = [control] {
        return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage real = render();
    const QPalette kept = control->palette();
    QPalette marked = kept;
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        // All three groups are marked, since the control may be disabled or its window inactive,
        // and only the group in use shows in the rendering.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor was = kept.color(group, role);
            // The mark must differ from the colour it replaces, or the text would not change and
            // would go unseen; text that is already magenta is therefore marked green.
            marked.setColor(group, role, was == Qt::magenta ? Qt::green : Qt::magenta);
        }
    }
    control->setPalette(marked);
    const QImage other = render();
    // The pictures are already taken, so the control gets its own palette back before they are
    // examined, and every return below leaves it as it was found.
    control->setPalette(kept);

    QRect text;
    for (int y = 0; y < real.height(); ++y)
        for (int x = 0; x < real.width(); ++x)
            if (real.pixel(x, y) != other.pixel(x, y))
                text |= QRect(x, y, 1, 1);
    // No pixel changed, so there is no text to measure. The -1 lies below every contrast ratio, so
    // a caller that asks for a minimum fails instead of passing a blank control.
    if (text.isEmpty())
        return -1;

    std::map<QRgb, int> around;
    // The two-pixel margin keeps the ground local to the text, so a large area elsewhere in the
    // control cannot outvote it. Text from (10, 5) to (40, 14) is searched from (8, 3) to (42,
    // 16), cut to the image so that no pixel is read outside it.
    const QRect box = text.adjusted(-2, -2, 2, 2) & real.rect();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (real.pixel(x, y) == other.pixel(x, y))
                ++around[real.pixel(x, y)];
    // Where two colours are equally common the one with the lower value wins, since the map is in
    // ascending order and max_element keeps the first of equals.
    const QColor ground = std::max_element(around.begin(), around.end(), [](auto a, auto b) {
                              return a.second < b.second;
                          })->first;
    // 1 is the ratio of a colour with itself, the lowest there is, so any text pixel that stands
    // out raises it.
    double best = 1;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            if (real.pixel(x, y) != other.pixel(x, y))
                best = std::max(best, platform::contrastRatio(QColor(real.pixel(x, y)), ground));
    return best;
}

TEST(Readability, EveryTextStandsOutInLightAndDarkPalettes)
{
    // The palette is set for the whole application below and would otherwise carry over into the
    // tests that follow.
    const QPalette original = QApplication::palette();
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.aviFindFile1->trigger(); // Play, Stop, the status text, every menu title usable
    form.CountClick(form.Count);  // the entry panel
    // The field needs text to show, or textContrast would answer -1 for it.
    form.Edit1->setText(QStringLiteral("100"));

    // The light palette has to stay first: the check after the loop takes it as palettes[0].
    const struct
    {
        const char* name;
        QPalette palette;
    } palettes[] = {
        {"the style's own light palette", QApplication::style()->standardPalette()},
        {"Fusion with qt6ct's darker colours",
         paletteOf("#ffffff #424245 #979797 #5e5c5b #302f2e #4a4947 #ffffff #ffffff #ffffff "
                   "#3d3d3d #222020 #e7e4e0 #12608a #f9f9f9 #0986d3 #a70b06 #5c5b5a #ffffff "
                   "#3f3f36 #ffffff #ffffff",
                   "#808080 #424245 #979797 #5e5c5b #302f2e #4a4947 #808080 #ffffff #808080 "
                   "#3d3d3d #222020 #e7e4e0 #12608a #808080 #0986d3 #a70b06 #5c5b5a #ffffff "
                   "#3f3f36 #ffffff #ffffff")},
        {"GTK's Adwaita:dark as Qt's GTK theme reads it",
         paletteOf("#f0f0f0 #323232 #4b4b4b #2a2a2a #212121 #262626 #f0f0f0 #4b4b4b #f0f0f0 "
                   "#242424 #323232 #191919 #308cc6 #f0f0f0 #308cc6 #ff00ff #2b2b2b #000000 "
                   "#ffffdc #000000 #f0f0f0",
                   "#828282 #323232 #4b4b4b #2a2a2a #bebebe #262626 #828282 #4b4b4b #828282 "
                   "#323232 #323232 #252525 #919191 #f0f0f0 #308cc6 #ff00ff #2b2b2b #000000 "
                   "#ffffdc #000000 #f0f0f0")},
    };
    for (const auto& p : palettes) {
        SCOPED_TRACE(p.name);
        // Changed while the window is up, as a theme is switched.
        QApplication::setPalette(p.palette);
        // Lets the controls handle the palette change before they are rendered; without it the
        // pictures could still show the colours of the previous theme.
        QCoreApplication::processEvents();
        for (QWidget* control :
             std::initializer_list<QWidget*>{form.MainMenu1, form.Label1, form.Edit1, form.Button1,
                                             form.sbPlay, form.sbStop, form.SB1}) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_GE(textContrast(control), platform::readableContrast);
        }
    }
    // Where the palette is light, the form's navy stays navy.
    QApplication::setPalette(palettes[0].palette);
    QCoreApplication::processEvents();
    // Checked after the dark palettes have been through the same controls, so a colour that was
    // adapted to them and then kept would show up here.
    EXPECT_EQ(form.sbPlay->palette().color(QPalette::ButtonText).rgb(), qRgb(0, 0, 128));
    EXPECT_EQ(form.Edit1->palette().color(QPalette::Text).rgb(), qRgb(0, 0, 128));
    QApplication::setPalette(original);
}

// Gives each test a new form, shown and exposed, that is also reachable as the global Form1. The
// form belongs to the fixture and is destroyed after TearDown has run.
class Accessibility : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both installations come before the form exists. Qt keeps the interface it first makes
        // for an object, so one requested too early would stay the generic one.
        platform::installAccessibleControls();
        player::installAccessibleAnimate();
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // Cleared while the form is still alive, so the global never points at a destroyed one.
    void TearDown() override { Form1 = nullptr; }

    // The interface belongs to Qt's accessibility cache; callers use it and must not delete it.
    static QAccessibleInterface* accessible(QObject* object)
    {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
        EXPECT_NE(face, nullptr);
        return face;
    }
    static QString name(QObject* object) { return accessible(object)->text(QAccessible::Name); }

    std::unique_ptr<TForm1> form;
};

TEST_F(Accessibility, EntryFieldIsLabelledByItsPrompt)
{
    // Brings up the entry field. Its name is compared with whatever the label then says, so the
    // prompt can be reworded without touching this test.
    form->begin1->trigger();
    ASSERT_TRUE(form->Edit1->isVisible());
    EXPECT_EQ(name(form->Edit1), form->Label1->text());
    // Qt's "Label" relation from the field's side: the label that labels it.
    const auto labels = accessible(form->Edit1)->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->object(), form->Label1);
}

TEST_F(Accessibility, UpDownIsASpinButtonThatStepsTheField)
{
    QAccessibleInterface* upDown = accessible(form->UpDown1);
    EXPECT_EQ(upDown->role(), QAccessible::SpinBox);
    EXPECT_EQ(upDown->text(QAccessible::Name), form->Label1->text());

    QAccessibleValueInterface* value = upDown->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    EXPECT_EQ(value->minimumStepSize().toInt(), 1);

    QAccessibleActionInterface* actions = upDown->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));

    // The steps build on each other, from 0 to 1, to 2 and back to 1, so their order matters. The
    // action names are references to strings Qt keeps for the whole run, so holding them here is
    // sound.
    const struct
    {
        const QString& action;
        int expected;
    } steps[] = {{QAccessibleActionInterface::increaseAction(), 1},
                 {QAccessibleActionInterface::increaseAction(), 2},
                 {QAccessibleActionInterface::decreaseAction(), 1}};
    for (const auto& step : steps) {
        actions->doAction(step.action);
        // One number is read in three places: the interface's value, its text and the entry field.
        // A step that moved only the control or only the field would fail.
        EXPECT_EQ(value->currentValue().toInt(), step.expected);
        EXPECT_EQ(upDown->text(QAccessible::Value), QString::number(step.expected));
        EXPECT_EQ(form->Edit1->text(), QString::number(step.expected));
    }
    value->setCurrentValue(250); // kept within the range, as the arrows keep it
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("100"));
    EXPECT_EQ(value->currentValue().toInt(), 100);
}

TEST_F(Accessibility, ClipPlayerIsNamedAfterItsClipAndSaysWhetherItPlays)
{
    // Fetched once and used to the end, so its answers have to follow the player as clips are
    // loaded, played and stopped.
    QAccessibleInterface* player = accessible(form->Animate1);
    EXPECT_EQ(player->role(), QAccessible::Animation);
    // With no clip loaded yet, the player still has a name to be read.
    EXPECT_EQ(player->text(QAccessible::Name), QStringLiteral("clip"));

    form->aviFindFile1->trigger();
    EXPECT_EQ(player->text(QAccessible::Name), QStringLiteral("aviFindFile"));
    EXPECT_FALSE(player->state().animated);
    EXPECT_EQ(player->text(QAccessible::Description), QStringLiteral("stopped"));

    form->sbPlay->click();
    // Confirms that the click really started the play; otherwise the two checks below would say
    // nothing about the interface.
    ASSERT_TRUE(form->Animate1->Active());
    EXPECT_TRUE(player->state().animated);
    EXPECT_EQ(player->text(QAccessible::Description), QStringLiteral("playing"));
    form->sbStop->click();
    EXPECT_FALSE(player->state().animated);

    form->aviEmptyRecycle1->trigger();
    EXPECT_EQ(player->text(QAccessible::Name), QStringLiteral("aviEmptyRecycle"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file =
        fixtures::writeFile(dir, QStringLiteral("ten.avi"), numberedClip(10, 16, 12, 2000));
    // A clip from a file is named by its file name alone, without the directory; a system clip, as
    // above, by its identifier.
    form->Animate1->SetFileName(file);
    EXPECT_EQ(player->text(QAccessible::Name), QStringLiteral("ten.avi"));
}

// What the player tells assistive technology. Qt hands events to an update handler only while
// its accessibility is on, which only a platform with a screen reader's bus gives.
class PlayerEvents : public Accessibility
{
protected:
    // Holds copies of what the checks need, because an event is valid only while the handler runs.
    // The object is only compared by address.
    struct Heard
    {
        QAccessible::Event type;
        QObject* object;
        bool animatedChanged;
    };

    void SetUp() override
    {
        Accessibility::SetUp();
        // The list is static and outlives each test, so what the previous one heard has to go.
        heard().clear();
        // Stored before the skip below can happen: TearDown runs after a skip as well and puts
        // this handler back.
        m_previousHandler = QAccessible::installUpdateHandler(&record);
        // Qt's offscreen platform has no accessibility to switch on: the test
        // Accessibility.PlayerEvents runs these where a screen reader's bus is up.
        if (QGuiApplication::platformName() == QStringLiteral("offscreen") ||
            !QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            GTEST_SKIP() << "no accessibility bus here";
    }
    void TearDown() override
    {
        // Taken out first, so that nothing that happens while the form is taken down is recorded.
        QAccessible::installUpdateHandler(m_previousHandler);
        Accessibility::TearDown();
    }

    // Qt takes the handler as a plain function pointer, which cannot carry the fixture, so record
    // and the tests share this one static list.
    static std::vector<Heard>& heard()
    {
        static std::vector<Heard> events;
        return events;
    }
    static void record(QAccessibleEvent* event)
    {
        // The type is tested before the cast, since only a StateChanged event is of the derived
        // class. The flag says that the animated state changed, not what it changed to.
        const bool animated =
            event->type() == QAccessible::StateChanged &&
            static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().animated;
        heard().push_back({event->type(), event->object(), animated});
    }

    // animatedChanged has to match exactly: a StateChanged event about some other state does not
    // count as a start or an end. The default suits other types of event, which record stores with
    // false.
    bool heardFromPlayer(QAccessible::Event type, bool animatedChanged = false) const
    {
        return std::any_of(heard().begin(), heard().end(), [&](const Heard& event) {
            return event.object == form->Animate1 && event.type == type &&
                   event.animatedChanged == animatedChanged;
        });
    }

private:
    QAccessible::UpdateHandler m_previousHandler = nullptr;
};

TEST_F(PlayerEvents, EveryStartAndEndOfAPlayChangesTheAnimatedStateAndTheDescription)
{
    const auto load = [](TForm1& form) { form.aviFindFile1->trigger(); };
    const auto loadAndPlay = [](TForm1& form) {
        form.aviFindFile1->trigger();
        form.sbPlay->click();
    };
    // Each case names a way to start or end a play: `before` brings the player to the opposite of
    // `playsAfter`, and `act` is the one step whose events are checked.
    const struct
    {
        const char* way;
        std::function<void(TForm1&)> before;
        std::function<void(TForm1&)> act;
        bool playsAfter;
    } cases[] = {
        {"Play", load, [](TForm1& form) { form.sbPlay->click(); }, true},
        {"Stop", loadAndPlay, [](TForm1& form) { form.sbStop->click(); }, false},
        {"end of a limited play",
         [](TForm1& form) {
             form.aviFindFile1->trigger();
             // Frames 1 to 6 played once make a play that ends by itself, with no click on Stop.
             form.Animate1->SetStartFrame(1);
             form.Animate1->SetStopFrame(6);
             form.Animate1->SetRepetitions(1);
             form.sbPlay->click();
         },
         [](TForm1& form) {
             if (form.Animate1->Active()) {
                 // A failed assertion leaves only this lambda; the check of Active() after the
                 // step is what then ends the test.
                 ASSERT_TRUE(QSignalSpy(form.Animate1, &TAnimate::stopped).wait(5000));
             }
         },
         false},
        {"loading another clip", loadAndPlay,
         [](TForm1& form) { form.aviEmptyRecycle1->trigger(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Without this, the wait for the start of the play could be satisfied by an event left
        // from the case before.
        heard().clear();
        c.before(*form);
        // A play is told as started once its first frame is on the way: that is waited for
        // here, so that only what the step itself tells is heard below.
        if (form->Animate1->Active()) {
            ASSERT_TRUE(QTest::qWaitFor(
                [this] { return heardFromPlayer(QAccessible::StateChanged, true); }, 5000));
        }
        // Every step must flip the state. If the player were already where the step should bring
        // it, no change would be due and the waits below would time out for the wrong reason.
        ASSERT_EQ(form->Animate1->Active(), !c.playsAfter);
        heard().clear();
        c.act(*form);
        ASSERT_EQ(form->Animate1->Active(), c.playsAfter);
        // Events are waited for, not just looked up, because a play is told as started later than
        // the click that starts it.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return heardFromPlayer(QAccessible::StateChanged, true); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return heardFromPlayer(QAccessible::DescriptionChanged); }, 5000));
    }
}

TEST_F(Accessibility, SpinButtonsValueIsTheFieldsNumberFromTheStart)
{
    QAccessibleValueInterface* value = accessible(form->UpDown1)->valueInterface();
    ASSERT_NE(value, nullptr);
    for (QAction* item : {form->begin1, form->end1}) {
        // Moves the position away from 1 each time, so the 1 read below can only come from the
        // menu action and not from the round before.
        form->UpDown1->setPosition(7);
        item->trigger();
        EXPECT_EQ(form->Edit1->text(), QStringLiteral("1"));
        EXPECT_EQ(value->currentValue().toInt(), 1);
    }

    // Typed: each number within the range is the value.
    form->Edit1->setFocus();
    // With the old text selected, typing replaces it; otherwise the digits would be added to the 1
    // already there.
    form->Edit1->selectAll();
    QTest::keyClicks(form->Edit1, QStringLiteral("42"));
    EXPECT_EQ(value->currentValue().toInt(), 42);
    QTest::keyClicks(form->Edit1, QStringLiteral("0")); // 420: out of range, the value stays
    EXPECT_EQ(value->currentValue().toInt(), 42);
    QTest::keyClick(form->Edit1, Qt::Key_Up); // the arrows go on from it
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("43"));
}

TEST_F(Accessibility, ButtonsMenusAndStatusBarReadTheirTexts)
{
    // Loads a clip first, so that the status bar has a message to read.
    form->aviFindFile1->trigger();
    EXPECT_EQ(name(form->sbPlay), QStringLiteral("Play"));
    EXPECT_EQ(name(form->sbStop), QStringLiteral("Stop"));
    EXPECT_EQ(name(form->SB1), form->SB1->currentMessage());
    EXPECT_TRUE(form->SB1->currentMessage().contains(QStringLiteral("Всего")));

    QAccessibleInterface* bar = accessible(form->MainMenu1);
    QStringList titles;
    QStringList keys;
    for (int i = 0; i < bar->childCount(); ++i) {
        titles << bar->child(i)->text(QAccessible::Name);
        QAccessibleActionInterface* actions = bar->child(i)->actionInterface();
        ASSERT_NE(actions, nullptr);
        // value(0) gives an empty string where a title has no action, so such a title ends up as a
        // wrong list of keys in the comparison below and not as a read past the end.
        keys << actions->keyBindingsForAction(actions->actionNames().value(0));
    }
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Файл"), QStringLiteral("Настройка перед показом"),
                           QStringLiteral("Выход")}));
    // The mnemonic letter is told through the key binding, while the titles above are read without
    // any marker for it.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Alt+Ф"), QStringLiteral("Alt+Н"),
                                 QStringLiteral("Alt+В")}));
    QAccessibleInterface* file = accessible(form->File1);
    QStringList items;
    for (int i = 0; i < file->childCount(); ++i)
        items << file->child(i)->text(QAccessible::Name);
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("Открыть файл .avi"), QStringLiteral("Системные .avi")}));
}

} // namespace
