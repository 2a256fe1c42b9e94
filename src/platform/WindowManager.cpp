#include "platform/WindowManager.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#ifdef SMOTRIM_XCB
#include <xcb/xcb.h>

#include <QPointer>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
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

// Motif's window manager hints (_MOTIF_WM_HINTS): flags, functions, decorations, input mode and
// status. Qt writes them for every top-level window.
using MotifHints = std::array<quint32, 5>;
constexpr std::size_t motifFunctions = 1, motifDecorations = 2;
constexpr quint32 motifResizeFunction = 1U << 1;
constexpr quint32 motifResizeHandles = 1U << 2;

Reply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t name, xcb_atom_t type, quint32 length)
{
    return Reply<xcb_get_property_reply_t>(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, length), nullptr),
        &std::free);
}

// The 32-bit items of a property, none where it is missing or of another type.
template <class Item>
std::vector<Item> items(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                        xcb_atom_t type, quint32 length)
{
    const auto reply = property(connection, window, name, type, length);
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* first = static_cast<const Item*>(xcb_get_property_value(reply.get()));
    return std::vector<Item>(first, first + xcb_get_property_value_length(reply.get()) / 4);
}

bool contains(const std::vector<xcb_atom_t>& atoms, xcb_atom_t wanted)
{
    return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

Reply<xcb_get_geometry_reply_t> geometry(xcb_connection_t* connection, QWidget* window)
{
    return Reply<xcb_get_geometry_reply_t>(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window->winId()), nullptr),
        &std::free);
}

bool isPropertyNews(const QByteArray& type, void* message, xcb_window_t window, xcb_atom_t name)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    return notify->window == window && notify->atom == name &&
           notify->state == XCB_PROPERTY_NEW_VALUE;
}

// Offers the window manager a frame without resizing: Qt's Motif hints without the resize
// function and the resize handles, written before the window maps (xfwm4 reads them only then;
// Qt writes its own as it creates the window, and not again as it maps it). The actions the
// window manager first allows the window (_NET_WM_ALLOWED_ACTIONS) are its answer. Where
// maximising is not among them (openbox takes it away with resizing), Qt's own hints go back at
// once; the frame stated for the offer is not the one the window keeps, and the window manager
// has taken the hints back once it allows maximising again.
class FrameOffer : public QObject, public QAbstractNativeEventFilter
{
public:
    FrameOffer(QWidget* window, xcb_connection_t* connection, const MotifHints& qtHints)
        : QObject(window), m_connection(connection), m_window(window->winId()),
          m_motifHints(atom(connection, "_MOTIF_WM_HINTS")),
          m_allowedActions(atom(connection, "_NET_WM_ALLOWED_ACTIONS")), m_qtHints(qtHints)
    {
        MotifHints offered = qtHints;
        offered[motifFunctions] &= ~motifResizeFunction;
        offered[motifDecorations] &= ~motifResizeHandles;
        write(offered);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FrameOffer() override { stopListening(); }

    // Whether the frame the window manager states from now on is the one the window keeps.
    bool settled() const { return m_answer == Answer::Kept || m_answer == Answer::Withdrawn; }

    // Calls `kept` if and when the window manager keeps the offer, maximising included: the
    // frame it stated for the offer stays.
    void whenKept(std::function<void()> kept) { m_whenKept.push_back(std::move(kept)); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (!isPropertyNews(type, message, m_window, m_allowedActions))
            return false;
        if (m_answer == Answer::Awaited)
            hearAnswer();
        // The frame it states after this answers Qt's hints.
        else if (m_answer == Answer::Withdrawing && maximiseAllowed()) {
            m_answer = Answer::Withdrawn;
            stopListening();
        }
        return false;
    }

private:
    enum class Answer { Awaited, Kept, Withdrawing, Withdrawn };

    bool maximiseAllowed() const
    {
        const auto allowed =
            items<xcb_atom_t>(m_connection, m_window, m_allowedActions, XCB_ATOM_ATOM, 64);
        return contains(allowed, atom(m_connection, "_NET_WM_ACTION_MAXIMIZE_HORZ")) &&
               contains(allowed, atom(m_connection, "_NET_WM_ACTION_MAXIMIZE_VERT"));
    }

    void hearAnswer()
    {
        if (maximiseAllowed()) {
            m_answer = Answer::Kept;
            stopListening();
            for (const auto& kept : std::exchange(m_whenKept, {}))
                kept();
            return;
        }
        write(m_qtHints);
        m_answer = Answer::Withdrawing;
    }

    void write(const MotifHints& hints)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_motifHints,
                            m_motifHints, 32, hints.size(), hints.data());
        xcb_flush(m_connection);
    }

    void stopListening()
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    xcb_atom_t m_motifHints;
    xcb_atom_t m_allowedActions;
    const MotifHints m_qtHints;
    Answer m_answer = Answer::Awaited;
    std::vector<std::function<void()>> m_whenKept;
};

FrameOffer* frameOffer(QWidget* window)
{
    for (QObject* child : window->children())
        if (auto* offer = dynamic_cast<FrameOffer*>(child))
            return offer;
    return nullptr;
}

// Hears the window manager state the frame extents of one window (_NET_FRAME_EXTENTS), once: the
// first statement, or, where the window's frame is on offer, the first that answers the hints
// the window keeps.
class FrameExtentsWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    FrameExtentsWatch(QWidget* window, xcb_connection_t* connection,
                      std::function<void(const QMargins&)> framed)
        : QObject(window), m_connection(connection), m_window(window->winId()),
          m_extents(atom(connection, "_NET_FRAME_EXTENTS")), m_offer(frameOffer(window)),
          m_framed(std::move(framed))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        // A frame stated before the offer was kept stands.
        if (m_offer)
            m_offer->whenKept([watch = QPointer(this)] {
                if (watch)
                    if (const auto frame = watch->readExtents())
                        watch->deliver(*frame);
            });
    }
    ~FrameExtentsWatch() override { stopListening(); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (!isPropertyNews(type, message, m_window, m_extents) || (m_offer && !m_offer->settled()))
            return false;
        deliver(readExtents().value_or(QMargins()));
        return false;
    }

private:
    std::optional<QMargins> readExtents() const
    {
        const auto value = items<quint32>(m_connection, m_window, m_extents, XCB_ATOM_CARDINAL, 4);
        if (value.size() != 4)
            return std::nullopt;
        // left, right, top, bottom
        return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
    }

    void deliver(const QMargins& frame)
    {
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
    }

    void stopListening()
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    xcb_atom_t m_extents;
    QPointer<FrameOffer> m_offer;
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

// Offers the frame without resizing where the window manager says which actions it allows a
// window, the only way to hear whether it kept maximising.
void offerFrameWithoutResize(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    // A window that maps maximised keeps Qt's hints: openbox would drop the maximised state
    // with the maximise function, before its answer could be heard.
    if (!connection || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const auto reply = geometry(connection, window);
    if (!reply ||
        !contains(items<xcb_atom_t>(connection, reply->root, atom(connection, "_NET_SUPPORTED"),
                                    XCB_ATOM_ATOM, 1024),
                  atom(connection, "_NET_WM_ALLOWED_ACTIONS")))
        return;
    const xcb_atom_t motifHints = atom(connection, "_MOTIF_WM_HINTS");
    const auto qtHints =
        items<quint32>(connection, xcb_window_t(window->winId()), motifHints, motifHints, 5);
    if (qtHints.size() != MotifHints().size())
        return;
    MotifHints hints;
    std::copy(qtHints.begin(), qtHints.end(), hints.begin());
    new FrameOffer(window, connection, hints);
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

void offerFrameWithoutResize(QWidget*) {}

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
    offerFrameWithoutResize(window);
    // Where the frame still offers resizing, dragging an edge resizes only by whole steps from
    // the base size, and no drag on a screen comes to one such step.
    new SizeStepsWhileNormal(window);
}

} // namespace platform
