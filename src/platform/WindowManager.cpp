#include "platform/WindowManager.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#ifdef SMOTRIM_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace platform {

namespace {
// The largest coordinate on X11.
constexpr int maxStep = 32767;
} // namespace

#ifdef SMOTRIM_XCB

namespace {

xcb_connection_t* x11Connection()
{
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Hears the window manager state the frame extents of one window (_NET_FRAME_EXTENTS), once.
class FrameExtentsWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    FrameExtentsWatch(QWidget* window, xcb_connection_t* connection,
                      std::function<void(const QMargins&)> framed)
        : QObject(window), m_connection(connection), m_window(window->winId()),
          m_extents(atom(connection, "_NET_FRAME_EXTENTS")), m_framed(std::move(framed))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FrameExtentsWatch() override { stopListening(); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window != m_window || notify->atom != m_extents ||
            notify->state != XCB_PROPERTY_NEW_VALUE)
            return false;
        const QMargins frame = readExtents();
        stopListening();
        // Delivered after Qt has handled the event too, so that its idea of the frame agrees.
        QMetaObject::invokeMethod(
            this,
            [this, frame] {
                const auto framed = std::move(m_framed);
                deleteLater();
                framed(frame);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QMargins readExtents() const
    {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, m_window, m_extents, XCB_ATOM_CARDINAL, 0, 4),
                nullptr),
            &std::free);
        if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL ||
            xcb_get_property_value_length(reply.get()) != 4 * 4)
            return {};
        const auto* value = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
        // left, right, top, bottom
        return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
    }

    void stopListening()
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    xcb_atom_t m_extents;
    std::function<void(const QMargins&)> m_framed;
};

} // namespace

bool whenFramed(QWidget* window, std::function<void(const QMargins&)> framed)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window->isWindow())
        return false;
    new FrameExtentsWatch(window, connection, std::move(framed));
    return true;
}

namespace {

Reply<xcb_get_geometry_reply_t> geometry(xcb_connection_t* connection, QWidget* window)
{
    return Reply<xcb_get_geometry_reply_t>(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window->winId()), nullptr),
        &std::free);
}

// The window's size as the X server has it now: it already has what the window manager did
// before it announced a new state, which Qt may not have heard of yet. In Qt's pixels, which Qt
// scales to the screen's.
QSize serverSize(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return {};
    const auto reply = geometry(connection, window);
    return reply ? (QSizeF(reply->width, reply->height) / window->devicePixelRatio()).toSize()
                 : QSize();
}

// Asks the window manager to restore the window and maximise it again (_NET_WM_STATE), as a
// window manager takes a request it has already granted for no change.
void askToMaximiseAgain(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const auto reply = geometry(connection, window);
    if (!reply)
        return;
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t vertically = atom(connection, "_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t horizontally = atom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ");
    constexpr quint32 remove = 0, add = 1, fromApplication = 1;
    for (const quint32 action : {remove, add}) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xcb_window_t(window->winId());
        message.type = state;
        message.data.data32[0] = action;
        message.data.data32[1] = vertically;
        message.data.data32[2] = horizontally;
        message.data.data32[3] = fromApplication;
        xcb_send_event(connection, 0, reply->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(connection);
}

} // namespace

#else

bool whenFramed(QWidget*, std::function<void(const QMargins&)>)
{
    return false;
}

namespace {

QSize serverSize(QWidget*)
{
    return {};
}

void askToMaximiseAgain(QWidget*) {}

} // namespace

#endif

namespace {

// Keeps the size steps on while the window has its normal size, and off while the window manager
// fills the screen with it. Most window managers disregard the steps as they maximise; KWin keeps
// to them and leaves a maximised window at its normal size. Such a maximise is asked for again,
// once, without the steps.
class SizeStepsWhileNormal : public QObject
{
public:
    explicit SizeStepsWhileNormal(QWidget* window)
        : QObject(window), m_window(window), m_normalSize(window->size())
    {
        window->setBaseSize(m_normalSize);
        window->setSizeIncrement(maxStep, maxStep);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::WindowStateChange)
            followState();
        // The window grows once the window manager has taken the second request.
        if (event->type() == QEvent::Resize && m_sizing == Sizing::MaximiseAskedAgain &&
            m_window->size() != m_normalSize)
            m_sizing = Sizing::Filled;
        return false;
    }

private:
    enum class Sizing { Normal, Filled, MaximiseAskedAgain };

    void followState()
    {
        const Qt::WindowStates state = m_window->windowState();
        if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            // The restore that comes first of the second request is not the user's.
            if (m_sizing == Sizing::Filled) {
                m_window->setSizeIncrement(maxStep, maxStep);
                m_sizing = Sizing::Normal;
            }
            return;
        }
        if (m_sizing == Sizing::MaximiseAskedAgain) {
            m_sizing = Sizing::Filled;
            return;
        }
        if (m_sizing != Sizing::Normal)
            return;
        m_window->setSizeIncrement(0, 0);
        m_sizing = Sizing::Filled;
        if ((state & Qt::WindowMaximized) && serverSize(m_window) == m_normalSize) {
            askToMaximiseAgain(m_window);
            m_sizing = Sizing::MaximiseAskedAgain;
        }
    }

    QWidget* m_window;
    const QSize m_normalSize;
    Sizing m_sizing = Sizing::Normal;
};

} // namespace

void offerMaximiseWithoutResize(QWidget* window)
{
    // Size steps are X11's (WM_NORMAL_HINTS); Wayland has none, and the compositor decides.
    if (QGuiApplication::platformName() != u"xcb")
        return;
    // Dragging an edge resizes only by whole steps from the base size, and no drag on a screen
    // comes to one such step.
    new SizeStepsWhileNormal(window);
}

} // namespace platform
