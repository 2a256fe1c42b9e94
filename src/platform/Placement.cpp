#include "platform/Placement.h"

#include <QEvent>
#include <QWidget>

namespace platform {

namespace {

bool frameKnown(const QWidget* window)
{
    return window->frameGeometry().size() != window->size();
}

void placeNow(QWidget* window, const Placement& place)
{
    window->move(place(window->frameGeometry().size()));
}

// The window manager frames a window as it maps it; the window hears of it no sooner than its
// first paint, or a move when the frame pushes the window aside.
bool tellsOfTheFrame(QEvent::Type type)
{
    return type == QEvent::Move || type == QEvent::Resize || type == QEvent::Paint ||
           type == QEvent::WindowActivate;
}

// Waits for the frame.
class FrameWatch : public QObject
{
public:
    FrameWatch(QWidget* window, Placement place)
        : QObject(window), m_window(window), m_place(std::move(place))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && tellsOfTheFrame(event->type()) && frameKnown(m_window)) {
            m_window->removeEventFilter(this);
            // A window the window manager fills the screen with is not moved.
            if (!(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                placeNow(m_window, m_place);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_window;
    Placement m_place;
};

} // namespace

void placeByOuterSize(QWidget* window, const Placement& place)
{
    placeNow(window, place);
    if (!frameKnown(window))
        new FrameWatch(window, place);
}

} // namespace platform
