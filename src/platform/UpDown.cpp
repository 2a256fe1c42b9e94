/*
 * Steps a whole number up and down within limits by mouse or arrow keys and keeps it in step with
 * an associated line edit. Arrow clicks, the repeat timer and the edit's Up and Down keys go
 * through stepBy to setPosition, which writes the edit; text changed in the edit comes back
 * through takeTyped. m_position is the number both ways share, and it has to be set before the
 * edit is written, or the returning text would count as a new number.
 */
#include "platform/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOption>
#include <QStylePainter>

#include <algorithm>

namespace platform {

namespace {
constexpr int firstRepeatMs = 400;
constexpr int repeatMs = 100;
} // namespace

TUpDown::TUpDown(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_repeat.setSingleShot(false);
    connect(&m_repeat, &QTimer::timeout, this, &TUpDown::repeat);
}

void TUpDown::setAssociate(QLineEdit* edit)
{
    // The old edit is let go first, so that its keys and text no longer move this position; a null
    // edit just ends the association.
    if (m_edit) {
        m_edit->removeEventFilter(this);
        m_edit->disconnect(this);
    }
    m_edit = edit;
    if (m_edit) {
        m_edit->installEventFilter(this);
        connect(m_edit, &QLineEdit::textChanged, this, &TUpDown::takeTyped);
        // A number already in the edit becomes the position at once, if it is within the limits.
        takeTyped(m_edit->text());
    }
}

// A number written into the edit (typed, or set by the program) within Min..Max is where the
// arrows stand; anything else leaves them where they were.
void TUpDown::takeTyped(const QString& text)
{
    bool ok = false;
    const int typed = text.trimmed().toInt(&ok);
    // With limits 0..100, typing "150" passes "1" and "15", which are taken, and then stays at 15;
    // the edit keeps the text as typed. An equal number ends here, which also stops the echo of
    // setPosition's own setText.
    if (!ok || typed < m_min || typed > m_max || typed == m_position)
        return;
    m_position = typed;
    emit positionChanged(m_position);
}

void TUpDown::setMin(int value)
{
    m_min = value;
    // The upper bound is raised to the new minimum if need be, so the limits can be set one after
    // the other: position 5 with maximum 10 goes to 20 on setMin(20), and a following setMax(30)
    // leaves it there.
    m_position = std::clamp(m_position, m_min, std::max(m_min, m_max));
}

void TUpDown::setMax(int value)
{
    m_max = value;
    m_position = std::clamp(m_position, std::min(m_min, m_max), m_max);
}

void TUpDown::setPosition(int value)
{
    const int position = std::clamp(value, std::min(m_min, m_max), std::max(m_min, m_max));
    const bool changed = position != m_position;
    // Stored before setText, whose textChanged runs takeTyped at once: that finds the same number
    // and returns, so positionChanged is emitted once, below.
    m_position = position;
    if (m_edit)
        m_edit->setText(QString::number(m_position));
    if (changed)
        emit positionChanged(m_position);
}

void TUpDown::stepBy(int delta)
{
    // Widen before adding, so stepping at INT_MAX cannot overflow.
    const long long target = static_cast<long long>(m_position) + delta;
    // At a limit the position stays and no signal goes out, but the edit is still rewritten, so a
    // text that was not taken gives way to the number.
    setPosition(static_cast<int>(std::clamp<long long>(target, m_min, m_max)));
}

TUpDown::Part TUpDown::partAt(const QPoint& pos) const
{
    if (partRect(Part::Up).contains(pos))
        return Part::Up;
    if (partRect(Part::Down).contains(pos))
        return Part::Down;
    return Part::None;
}

QRect TUpDown::partRect(Part part) const
{
    // The lower half takes the odd pixel: a height of 21 splits into 10 and 11, with no gap
    // between them.
    const int upHeight = height() / 2;
    if (part == Part::Up)
        return {0, 0, width(), upHeight};
    if (part == Part::Down)
        return {0, upHeight, width(), height() - upHeight};
    return {};
}

void TUpDown::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    for (Part part : {Part::Up, Part::Down}) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = partRect(part);
        // An arrow held with the mouse outside it stays the pressed one but is drawn raised.
        const bool sunken = m_pressed == part && m_pressedInside;
        button.state |= sunken ? QStyle::State_Sunken : QStyle::State_Raised;
        button.state &= ~QStyle::State_HasFocus;
        painter.drawPrimitive(QStyle::PE_PanelButtonBevel, button);

        QStyleOption arrow;
        arrow.initFrom(this);
        // Six less than the half's shorter side, but at least 4: a half of 20 x 16 gets an arrow
        // of 10, one of 16 x 8 an arrow of 4.
        const int side = std::max(4, std::min(button.rect.width(), button.rect.height()) - 6);
        arrow.rect = QRect(0, 0, side, side);
        arrow.rect.moveCenter(button.rect.center());
        if (sunken)
            arrow.rect.translate(1, 1);
        painter.drawPrimitive(
            part == Part::Up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, arrow);
    }
}

void TUpDown::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = partAt(event->position().toPoint());
    m_pressedInside = m_pressed != Part::None;
    if (m_pressed == Part::None)
        return;
    // The first step comes with the press itself and the timer adds the rest: held for 650 ms, the
    // arrow steps at about 0, 400, 500 and 600 ms.
    stepBy(m_pressed == Part::Up ? 1 : -1);
    m_repeat.start(firstRepeatMs);
    update();
}

void TUpDown::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed == Part::None)
        return;
    // Moves keep coming here while the button is held, even from outside the widget. Only the
    // arrow first pressed counts, so sliding onto the other one pauses the stepping and does not
    // reverse it.
    const bool inside = partAt(event->position().toPoint()) == m_pressed;
    if (inside != m_pressedInside) {
        m_pressedInside = inside;
        update();
    }
}

void TUpDown::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = Part::None;
    m_pressedInside = false;
    m_repeat.stop();
    update();
}

void TUpDown::repeat()
{
    // The timer was started with the longer first delay; from its first tick on it runs at the
    // short one.
    m_repeat.setInterval(repeatMs);
    // Held outside its arrow, the button waits until the mouse comes back.
    if (m_pressed != Part::None && m_pressedInside)
        stepBy(m_pressed == Part::Up ? 1 : -1);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event)
{
    // Type first: the filter also sees the edit's last events while it is being destroyed,
    // when it is no QLineEdit any more and the guarded pointer must not be read.
    if (event->type() == QEvent::KeyPress && watched == m_edit && isEnabled()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys of the numeric keypad carry this modifier and count as plain ones; with
        // Shift, Ctrl or Alt the key is left to the edit.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            stepBy(key->key() == Qt::Key_Up ? 1 : -1);
            // Consumed, so the edit does not act on the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace platform
