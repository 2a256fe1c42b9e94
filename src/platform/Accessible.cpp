/*
 * Supplies Qt with accessible objects for TUpDown arrows and for the actions of a menu bar, and
 * sends the events that make a screen reader speak of focus, requests and names. Once
 * installAccessibleControls has registered createAccessible, Qt calls it when an object's
 * interface is first asked for, and keeps what it returns. The interfaces store no state of their
 * own: each question is answered from the live widget or action. The free functions at the end
 * send an event by hand where Qt would stay silent.
 */
#include "platform/Accessible.h"

#include "platform/MenuAccess.h"
#include "platform/UpDown.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace platform {

namespace {

class AccessibleUpDown : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleUpDown(TUpDown* upDown) : QAccessibleWidget(upDown, QAccessible::SpinBox)
    {
        // Interfaces live as long as their widget, so this is connected once.
        QObject::connect(upDown, &TUpDown::positionChanged, upDown, [upDown](int position) {
            // The lambda captures the widget, which is also the connection's context, and not the
            // interface: the connection ends with the widget and holds no pointer to this object.
            QAccessibleValueChangeEvent event(upDown, position);
            QAccessible::updateAccessibility(&event);
        });
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The value interface is a second base class at its own address, so the cast has to adjust
        // the pointer before it becomes void*; returning plain `this` would give callers the wrong
        // vtable.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return QString::number(upDown()->Position());
        // The arrows have no words of their own: they carry the name of the field they step.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty() &&
            upDown()->Associate()) {
            // Asking the field's own interface lets a name that comes from a label reach the
            // arrows too, which is why announceLabelled reports both as renamed. An accessible
            // name set on the arrows themselves wins, and without a field interface the base class
            // answers.
            if (QAccessibleInterface* field = QAccessible::queryAccessibleInterface(
                    static_cast<QObject*>(upDown()->Associate())))
                return field->text(QAccessible::Name);
        }
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override
    {
        // The base class's own actions stay in the list, so doAction passes names it does not know
        // on to the base.
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }

    void doAction(const QString& name) override
    {
        if (name == increaseAction())
            upDown()->stepBy(1);
        else if (name == decreaseAction())
            upDown()->stepBy(-1);
        else
            QAccessibleWidget::doAction(name);
    }

    QVariant currentValue() const override { return upDown()->Position(); }
    void setCurrentValue(const QVariant& value) override { upDown()->setPosition(value.toInt()); }
    QVariant maximumValue() const override { return upDown()->Max(); }
    QVariant minimumValue() const override { return upDown()->Min(); }
    // Has to agree with doAction, which steps by 1 and -1.
    QVariant minimumStepSize() const override { return 1; }

private:
    // The cast holds because the constructor accepts nothing but a TUpDown.
    TUpDown* upDown() const { return static_cast<TUpDown*>(widget()); }
};

// An item of a menu bar: read as Qt reads a bar's items, and telling the Alt+letter that chooses
// it. Qt finds a key only in a '&' of the caption, which the captions of a bar with the menu
// keyboard do not carry: there the letters come from the menu keyboard. Every bar's items are
// made here, also before the menu keyboard is installed, as interfaces are kept once made.
class AccessibleBarItem : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    AccessibleBarItem(QMenuBar* bar, QAction* item) : m_bar(bar), m_item(item) {}

    // Both pointers clear themselves when the bar or the action is deleted, and the interface then
    // turns invalid. Methods such as rect() and state() use them unchecked, so validity has to be
    // asked first.
    bool isValid() const override { return m_bar && m_item; }
    QObject* object() const override { return m_item; }
    QWindow* window() const override { return parent() ? parent()->window() : nullptr; }

    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_bar.data());
    }
    int childCount() const override { return m_item->menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && m_item->menu() ? QAccessible::queryAccessibleInterface(m_item->menu())
                                            : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compares the objects behind the interfaces, not the interface pointers; the submenu is
        // the one possible child, at index 0.
        return child && m_item->menu() && child->object() == m_item->menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* menu = child(0);
        return menu && menu->rect().contains(x, y) ? menu : nullptr;
    }

    QRect rect() const override
    {
        // actionGeometry counts from the bar's corner while accessibility wants screen
        // coordinates: with the bar at (100, 50), an item at (40, 0) is reported at (140, 50).
        return m_bar->actionGeometry(m_item).translated(m_bar->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override
    {
        return m_item->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !m_bar->isVisible() || !m_item->isVisible();
        // An action cannot hold the keyboard focus, so the bar's active item stands for it.
        state.focused = m_bar->activeAction() == m_item;
        state.disabled = m_item->isSeparator() || !m_item->isEnabled();
        state.checked = m_item->isChecked();
        state.hasPopup = m_item->menu() != nullptr;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return plainCaption(m_item->text());
        if (kind == QAccessible::Accelerator)
            return keyBinding();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        // With no names here, doAction and keyBindingsForAction also turn a separator down, as
        // both check this list.
        if (m_item->isSeparator())
            return {};
        return {m_item->menu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (!m_item->isEnabled() || !actionNames().contains(name))
            return;
        // An item with a menu toggles it: a visible menu is hidden, otherwise making the item
        // active opens it. Only an item without a menu is triggered.
        if (!m_item->menu())
            m_item->trigger();
        else if (m_item->menu()->isVisible())
            m_item->menu()->hide();
        else
            m_bar->setActiveAction(m_item);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        const QString key = keyBinding();
        if (key.isEmpty() || !actionNames().contains(name))
            return {};
        return {key};
    }

private:
    // Without the menu keyboard the bar is Qt's own, which takes the letter after a '&'.
    QString keyBinding() const
    {
        if (!hasMenuKeyboard(m_bar))
            return QKeySequence::mnemonic(m_item->text()).toString();
        const QString key = barAccessKey(m_bar, m_item);
        // An empty key stays empty, or a bare "Alt+" would be announced; a key "F" gives "Alt+F".
        return key.isEmpty() ? QString() : QStringLiteral("Alt+") + key;
    }

    QPointer<QMenuBar> m_bar;
    QPointer<QAction> m_item;
};

QMenuBar* barOf(const QAction* item)
{
    // An action can sit in several widgets; the first menu bar found counts. Null means it is in
    // no bar, and createAccessible then leaves it to Qt.
    for (QObject* owner : item->associatedObjects()) {
        if (auto* bar = qobject_cast<QMenuBar*>(owner))
            return bar;
    }
    return nullptr;
}

// The class name Qt passes is ignored: qobject_cast also recognises subclasses. Qt takes ownership
// of the returned interface, and null lets it go on to its other factories.
QAccessibleInterface* createAccessible(const QString&, QObject* object)
{
    if (auto* upDown = qobject_cast<TUpDown*>(object))
        return new AccessibleUpDown(upDown);
    if (auto* item = qobject_cast<QAction*>(object)) {
        if (QMenuBar* bar = barOf(item))
            return new AccessibleBarItem(bar, item);
    }
    return nullptr;
}

} // namespace

void installAccessibleControls()
{
    // The initialiser of a local static runs once, on the first call.
    static const bool installed = [] {
        QAccessible::installFactory(createAccessible);
        return true;
    }();
    (void)installed;
}

void focusWindowItself(QWidget* window)
{
    // Setting the focus where it already is sends nothing, so that case falls through to the event
    // below; either way it is told once.
    if (QApplication::focusWidget() != window) {
        window->setFocus(Qt::OtherFocusReason); // Qt tells this itself
        return;
    }
    QAccessibleEvent focus(window, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void announceRequest(QWidget* window, const QString& request)
{
    // Setting an equal description is silent in Qt, so a repeated request needs its own event.
    if (window->accessibleDescription() != request) {
        window->setAccessibleDescription(request); // Qt tells this itself
        return;
    }
    QAccessibleEvent change(window, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&change);
}

void announceLabelled(QLabel* label)
{
    QWidget* field = label->buddy();
    if (!field)
        return;
    QObjectList named{field};
    // The search covers the label's whole window, since the arrows need not be siblings of the
    // label or the field.
    for (TUpDown* upDown : label->window()->findChildren<TUpDown*>()) {
        if (upDown->Associate() == field)
            named << upDown;
    }
    for (QObject* object : named) {
        QAccessibleEvent renamed(object, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

} // namespace platform
