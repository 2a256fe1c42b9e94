#include "platform/Accessible.h"

#include "platform/UpDown.h"

#include <QAccessibleWidget>

namespace platform {

namespace {

class AccessibleUpDown : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleUpDown(TUpDown* upDown) : QAccessibleWidget(upDown, QAccessible::SpinBox)
    {
        // Interfaces live as long as their widget, so this is connected once.
        QObject::connect(upDown, &TUpDown::positionChanged, upDown, [upDown](int position) {
            QAccessibleValueChangeEvent event(upDown, position);
            QAccessible::updateAccessibility(&event);
        });
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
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
            if (QAccessibleInterface* field = QAccessible::queryAccessibleInterface(
                    static_cast<QObject*>(upDown()->Associate())))
                return field->text(QAccessible::Name);
        }
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override
    {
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
    QVariant minimumStepSize() const override { return 1; }

private:
    TUpDown* upDown() const { return static_cast<TUpDown*>(widget()); }
};

QAccessibleInterface* createAccessible(const QString&, QObject* object)
{
    if (auto* upDown = qobject_cast<TUpDown*>(object))
        return new AccessibleUpDown(upDown);
    return nullptr;
}

} // namespace

void installAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(createAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace platform
