#include "platform/MenuAccess.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace platform {

namespace {

bool isAccessCandidate(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

QChar asciiLower(QChar c)
{
    return c.unicode() >= u'A' && c.unicode() <= u'Z' ? QChar(c.unicode() + 32) : c;
}

// The character after the lone '&', if any.
QChar accessLetter(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) != u'&')
            return text.at(i + 1);
        ++i;
    }
    return {};
}

bool sameLetter(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.toCaseFolded() == b.toCaseFolded();
}

// The first character (a whole surrogate pair) of s.
QString firstCharacter(const QString& s)
{
    if (s.isEmpty())
        return {};
    return s.left(s.at(0).isHighSurrogate() && s.size() > 1 ? 2 : 1);
}

QList<QAction*> levelItems(const QList<QAction*>& actions)
{
    QList<QAction*> items;
    for (QAction* action : actions)
        if (action->isVisible() && !action->isSeparator())
            items << action;
    return items;
}

struct Match
{
    QAction* action = nullptr; // the item to choose or highlight
    bool single = false;       // one match: choose it; otherwise only highlight
};

// Access letters first; then the captions' first characters, cycling from the highlighted item.
Match matchTyped(const QList<QAction*>& items, const QString& typed, QAction* current)
{
    for (QAction* action : items) {
        const QChar letter = accessLetter(action->text());
        if (!letter.isNull() && sameLetter(QString(letter), typed))
            return {action, true};
    }
    QList<QAction*> matches;
    for (QAction* action : items)
        if (sameLetter(firstCharacter(plainCaption(action->text())), typed))
            matches << action;
    if (matches.isEmpty())
        return {};
    if (matches.size() == 1)
        return {matches.constFirst(), true};
    const qsizetype from = items.indexOf(current);
    for (qsizetype step = 1; step <= items.size(); ++step) {
        QAction* candidate = items.at((from + step + items.size()) % items.size());
        if (matches.contains(candidate))
            return {candidate, false};
    }
    return {};
}

// The printable character a key event types, or empty for keys that are not typing.
QString typedCharacter(const QKeyEvent* event)
{
    const QString text = event->text();
    if (text.isEmpty() || firstCharacter(text) != text)
        return {};
    const QChar c = text.at(0);
    if (c.isSpace() || (!c.isPrint() && !c.isHighSurrogate()))
        return {};
    return text;
}

void applyAccessLetters(const QList<QAction*>& actions)
{
    const QList<QAction*> items = levelItems(actions);
    QStringList captions;
    for (QAction* action : items)
        captions << action->text();
    const std::vector<int> positions = accessLetterPositions(captions);
    for (qsizetype i = 0; i < items.size(); ++i)
        items.at(i)->setText(withAccessLetter(captions.at(i), positions.at(i)));
}

// A lone Alt puts the menu bar into keyboard mode, as on the platform this menu comes from;
// Qt does that only where the style asks for it. In keyboard mode the chosen item shows
// highlighted as an open menu's title does (some styles draw nothing for it).
class AltNavigationStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuBarItem && item && (item->state & State_Selected) && widget &&
            widget->hasFocus()) {
            QStyleOptionMenuItem highlighted = *item;
            highlighted.state |= State_Sunken;
            QProxyStyle::drawControl(element, &highlighted, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

class MenuKeyboard : public QObject
{
public:
    explicit MenuKeyboard(QMenuBar* bar) : QObject(bar), m_bar(bar)
    {
        applyAccessLetters(bar->actions());
        watchMenus(bar->actions());
        m_bar->installEventFilter(this);
        qApp->installEventFilter(this);

        auto* style = new AltNavigationStyle(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(this);
        m_bar->setStyle(style);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods =
            key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);

        if (auto* menu = qobject_cast<QMenu*>(watched); menu && m_menus.contains(menu)) {
            if (mods != Qt::NoModifier)
                return false;
            const QString typed = typedCharacter(key);
            if (typed.isEmpty())
                return false;
            typedOnMenu(menu, typed);
            return true;
        }
        if (watched == m_bar) {
            // Keyboard mode shows as a highlighted item while the bar has the focus.
            if (!m_bar->activeAction())
                return false;
            if (key->key() == Qt::Key_Escape)
                QTimer::singleShot(0, this, &MenuKeyboard::dropStaleBarFocus);
            if (mods != Qt::NoModifier && mods != Qt::AltModifier)
                return false;
            const QString typed = typedCharacter(key);
            if (typed.isEmpty())
                return false;
            typedOnBar(typed, true);
            return true;
        }
        if (!watched->isWidgetType() || !barAtHand(static_cast<QWidget*>(watched)))
            return false;
        // F10 puts the bar into keyboard mode as a lone Alt does.
        if (key->key() == Qt::Key_F10 && mods == Qt::NoModifier) {
            QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
            QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
            QCoreApplication::sendEvent(watched, &altDown);
            QCoreApplication::sendEvent(watched, &altUp);
            return true;
        }
        // Alt+character anywhere in the bar's window.
        if (mods == Qt::AltModifier) {
            const QString typed = typedCharacter(key);
            if (typed.isEmpty())
                return false;
            typedOnBar(typed, false);
            return true;
        }
        return false;
    }

private:
    // Whether keys typed into this widget may reach the bar: it is in the bar's window, the bar
    // can be used, and no menu or modal box is open.
    bool barAtHand(QWidget* widget) const
    {
        return !QApplication::activePopupWidget() && !QApplication::activeModalWidget() &&
               widget->window() == m_bar->window() && m_bar->isVisible() && m_bar->isEnabled();
    }

    void watchMenus(const QList<QAction*>& actions)
    {
        for (QAction* action : actions) {
            QMenu* menu = QMenu::menuInAction(action);
            if (!menu || m_menus.contains(menu))
                continue;
            applyAccessLetters(menu->actions());
            menu->installEventFilter(this);
            m_menus << menu;
            watchMenus(menu->actions());
        }
    }

    void typedOnMenu(QMenu* menu, const QString& typed)
    {
        const Match match = matchTyped(levelItems(menu->actions()), typed, menu->activeAction());
        if (!match.action) {
            QApplication::beep();
            return;
        }
        if (!match.single) {
            menu->setActiveAction(match.action);
            return;
        }
        if (!match.action->isEnabled()) {
            closeAllMenus();
            return;
        }
        // Enter on the highlighted item does the rest as the menu itself would: opens a
        // submenu with its first item highlighted, or closes the menus and runs the command.
        menu->setActiveAction(match.action);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &enter);
    }

    void typedOnBar(const QString& typed, bool keyboardMode)
    {
        const Match match = matchTyped(levelItems(m_bar->actions()), typed, m_bar->activeAction());
        if (!match.action) {
            QApplication::beep();
            return;
        }
        if (!match.single) {
            m_bar->setActiveAction(match.action);
            return;
        }
        if (!match.action->isEnabled()) {
            // A disabled item of the bar neither opens nor runs; as on an open level, choosing
            // it ends the keyboard's use of the menu.
            if (keyboardMode)
                leaveKeyboardMode();
            return;
        }
        QMenu* menu = QMenu::menuInAction(match.action);
        if (!menu) {
            // Leave keyboard mode first, as choosing a command with the mouse would.
            if (keyboardMode)
                leaveKeyboardMode();
            match.action->trigger();
            return;
        }
        if (!menu->isEnabled())
            return;
        m_bar->setActiveAction(match.action);
        // Opened by keyboard: its first usable item is highlighted.
        if (menu->isVisible()) {
            for (QAction* action : levelItems(menu->actions())) {
                if (action->isEnabled()) {
                    menu->setActiveAction(action);
                    break;
                }
            }
        }
    }

    void leaveKeyboardMode()
    {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(m_bar, &escape);
        dropStaleBarFocus();
    }

    // Leaving keyboard mode gives the focus back to the control that had it; when none had,
    // Qt leaves it on the bar, where the window's keys would get lost.
    void dropStaleBarFocus()
    {
        if (m_bar->hasFocus() && !m_bar->activeAction())
            m_bar->clearFocus();
    }

    static void closeAllMenus()
    {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            if (!popup->close())
                break;
        }
    }

    QMenuBar* m_bar;
    QList<QMenu*> m_menus;
};

} // namespace

std::vector<int> accessLetterPositions(const QStringList& captions)
{
    std::vector<int> positions;
    positions.reserve(captions.size());
    QString used;
    for (const QString& caption : captions) {
        int position = -1;
        for (qsizetype i = 0; i < caption.size(); ++i) {
            const QChar c = caption.at(i);
            if (isAccessCandidate(c) && !used.contains(asciiLower(c))) {
                position = static_cast<int>(i);
                used += asciiLower(c);
                break;
            }
        }
        positions.push_back(position);
    }
    return positions;
}

QString withAccessLetter(const QString& caption, int position)
{
    QString result;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (i == position)
            result += u'&';
        result += caption.at(i);
        if (caption.at(i) == u'&')
            result += u'&';
    }
    return result;
}

QString plainCaption(const QString& text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        result += text.at(i);
    }
    return result;
}

void installMenuKeyboard(QMenuBar* bar)
{
    if (bar)
        new MenuKeyboard(bar);
}

bool hasMenuKeyboard(const QMenuBar* bar)
{
    if (!bar)
        return false;
    const QObjectList& children = bar->children();
    return std::any_of(children.begin(), children.end(),
                       [](QObject* child) { return dynamic_cast<MenuKeyboard*>(child); });
}

QString barAccessKey(const QMenuBar* bar, const QAction* item)
{
    if (!hasMenuKeyboard(bar))
        return {};
    const QList<QAction*> items = levelItems(bar->actions());
    if (!items.contains(item))
        return {};
    const QChar letter = accessLetter(item->text());
    const QString key = letter.isNull() ? firstCharacter(plainCaption(item->text()))
                                        : QString(letter);
    const Match match = matchTyped(items, key, nullptr);
    return match.single && match.action == item ? key.toUpper() : QString();
}

bool leadsToQuit(QObject* receiver, const QEvent* event)
{
    // Input comes to the window first, and from there to the widget it is for.
    if (const auto* window = qobject_cast<QWindow*>(receiver)) {
        if (event->type() == QEvent::MouseButtonPress) {
            QWidget* top = QWidget::find(window->winId());
            const QPoint place = static_cast<const QMouseEvent*>(event)->position().toPoint();
            QWidget* under = top ? top->childAt(place) : nullptr;
            receiver = under ? under : top;
        } else {
            receiver = window->focusObject();
        }
        if (!receiver)
            return false;
    }
    if (!receiver->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(receiver);
    const QMenuBar* bar = nullptr;
    for (const QMenuBar* candidate : widget->window()->findChildren<QMenuBar*>())
        if (candidate->window() == widget->window() && hasMenuKeyboard(candidate))
            bar = candidate;
    if (!bar || !bar->isVisible() || !bar->isEnabled())
        return false;
    const QList<QAction*> items = levelItems(bar->actions());
    const auto quit = std::find_if(items.begin(), items.end(), [](const QAction* item) {
        return item->menuRole() == QAction::QuitRole && item->isEnabled();
    });
    if (quit == items.end())
        return false;

    if (event->type() == QEvent::MouseButtonPress) {
        const auto* click = static_cast<const QMouseEvent*>(event);
        return widget == bar && bar->actionAt(click->position().toPoint()) == *quit;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods =
        key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if ((key->key() == Qt::Key_Alt && mods == Qt::AltModifier) ||
        (key->key() == Qt::Key_F10 && mods == Qt::NoModifier))
        return true;
    const bool keyboardMode = widget == bar && bar->activeAction();
    if (keyboardMode && mods == Qt::NoModifier) {
        switch (key->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Left:
        case Qt::Key_Right:
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return bar->activeAction() == *quit;
        default:
            break;
        }
    }
    if (!keyboardMode && mods != Qt::AltModifier)
        return false;
    const QString typed = typedCharacter(key);
    const Match match = matchTyped(items, typed, bar->activeAction());
    return !typed.isEmpty() && match.single && match.action == *quit;
}

} // namespace platform
