#include "platform/ModalWait.h"

#include "platform/MenuAccess.h"

#include <QApplication>
#include <QTimer>

namespace platform {

namespace {

// While it lives, presses of keys, mouse buttons, touch and tablets go nowhere, as they go
// nowhere in a window that a modal dialog blocks; painting and closing go on, and so does the
// menu's way to quitting. Releases pass, so that no widget is left thinking a key or a button
// is still down.
class IgnoredInput : public QObject
{
public:
    IgnoredInput() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
            return !leadsToQuit(receiver, event);
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

void runModalWait(QEventLoop& loop, const std::function<bool()>& done,
                  std::chrono::milliseconds waitCursorAfter)
{
    IgnoredInput ignored;
    QTimer cursor;
    cursor.setSingleShot(true);
    bool waitCursor = false;
    QObject::connect(&cursor, &QTimer::timeout, &loop, [&waitCursor] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor = true;
    });
    cursor.start(waitCursorAfter);
    if (!done())
        loop.exec();
    if (waitCursor)
        QApplication::restoreOverrideCursor();
}

} // namespace platform
