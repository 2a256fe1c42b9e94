#include "player/AccessibleAnimate.h"

#include "player/TAnimate.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>

#include <array>

namespace player {

namespace {

// The system clips by their numbers 1 to 8, named as the menu names them.
constexpr std::array<const char*, 8> systemClipNames = {
    "aviFindFolder", "aviFindFile",    "aviFindComputer", "aviCopyFiles",
    "aviCopyFile",   "aviRecycleFile", "aviEmptyRecycle", "aviDeleteFile"};

class AccessibleAnimate : public QAccessibleWidget
{
public:
    explicit AccessibleAnimate(TAnimate* animate)
        : QAccessibleWidget(animate, QAccessible::Animation)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return clipName();
        if (kind == QAccessible::Description && widget()->accessibleDescription().isEmpty())
            return animate()->Active() ? QStringLiteral("playing") : QStringLiteral("stopped");
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.animated = animate()->Active();
        return state;
    }

private:
    TAnimate* animate() const { return static_cast<TAnimate*>(widget()); }

    // Read each time; a new clip is told by PlayAnnouncer as it opens.
    QString clipName() const
    {
        if (!animate()->FileName().isEmpty())
            return QFileInfo(animate()->FileName()).fileName();
        const int clip = animate()->CommonAVI();
        if (clip >= 1 && clip <= int(systemClipNames.size()))
            return QString::fromLatin1(systemClipNames[clip - 1]);
        return QStringLiteral("clip");
    }
};

QAccessibleInterface* createAccessible(const QString&, QObject* object)
{
    if (auto* animate = qobject_cast<TAnimate*>(object))
        return new AccessibleAnimate(animate);
    return nullptr;
}

// Qt's AT-SPI bridge passes on the changes of a few states only (checked, a window's active,
// enabled, focused), so a screen reader would neither hear the animated state change nor see it
// (it keeps the state it read before). The change is sent on the bridge's own connection, as the
// bridge sends the others.
void tellAtSpiBus(TAnimate* animate)
{
    const QDBusConnection bridge(QStringLiteral("a11y"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(animate);
    if (!bridge.isConnected() || !accessible)
        return;
    QDBusMessage change = QDBusMessage::createSignal(
        QStringLiteral("/org/a11y/atspi/accessible/") +
            QString::number(QAccessible::uniqueId(accessible)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    change << QStringLiteral("animated") << int(animate->Active()) << 0
           << QVariant::fromValue(QDBusVariant(0)) << QVariantMap();
    bridge.send(change);
}

// Tells assistive technology of each play that starts or ends: the player's animated state and
// its description change; and of each clip that opens, by the player's name, which a screen
// reader otherwise keeps as it first read it. Made a child of every player as it is first
// polished, so that the news goes out whether or not anything has asked for the player's
// interface yet (it is made only when asked for).
class PlayAnnouncer : public QObject
{
public:
    explicit PlayAnnouncer(TAnimate* animate) : QObject(animate)
    {
        connect(&animate->Model(), &ClipPlayer::clipOpened, this, [animate] {
            QAccessibleEvent name(animate, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&name);
        });
        const auto announce = [animate] {
            QAccessible::State changed;
            changed.animated = true;
            QAccessibleStateChangeEvent state(animate, changed);
            QAccessible::updateAccessibility(&state);
            tellAtSpiBus(animate);
            QAccessibleEvent description(animate, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&description);
        };
        connect(animate, &TAnimate::started, this, announce);
        connect(animate, &TAnimate::stopped, this, announce);
    }
};

class PlayersWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            auto* animate = qobject_cast<TAnimate*>(watched);
            if (animate &&
                !animate->findChild<PlayAnnouncer*>(QString(), Qt::FindDirectChildrenOnly))
                new PlayAnnouncer(animate);
        }
        return false;
    }
};

} // namespace

void installAccessibleAnimate()
{
    static const bool installed = [] {
        QAccessible::installFactory(createAccessible);
        qApp->installEventFilter(new PlayersWatch(qApp));
        return true;
    }();
    (void)installed;
}

} // namespace player
