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

// Waits for the frame: the window manager's reparenting reaches the window as a move.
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
        if (watched == m_window &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
            frameKnown(m_window)) {
            m_window->removeEventFilter(this);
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
