#include "player/AccessibleAnimate.h"

#include "player/TAnimate.h"

#include <QAccessibleWidget>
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
        // Interfaces live as long as their widget, so these are connected once.
        const auto announce = [animate] {
            QAccessible::State changed;
            changed.animated = true;
            QAccessibleStateChangeEvent event(animate, changed);
            QAccessible::updateAccessibility(&event);
        };
        QObject::connect(animate, &TAnimate::started, animate, announce);
        QObject::connect(animate, &TAnimate::stopped, animate, announce);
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

    // Read each time: the player has no signal for a new source.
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

} // namespace

void installAccessibleAnimate()
{
    static const bool installed = [] {
        QAccessible::installFactory(createAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace player
