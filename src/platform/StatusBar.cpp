/*
 * Keeps a one-line message bar along its parent's bottom edge and paints it from a kept picture.
 * The parent's resize events arrive through an event filter and move the bar; paintEvent redraws
 * the picture only when size, pixel ratio or message differ, and changeEvent drops it for changes
 * that this comparison cannot see.
 */
#include "platform/StatusBar.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace platform {

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setAutoFillBackground(true);
    setAttribute(Qt::WA_OpaquePaintEvent); // the kept picture covers every pixel
    if (parent)
        parent->installEventFilter(this);
}

bool TStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    // The match also proves that there is a parent, which alignToBottom uses unchecked.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        alignToBottom();
    return QStatusBar::eventFilter(watched, event);
}

void TStatusBar::alignToBottom()
{
    const QWidget* parent = parentWidget();
    // In a parent of 800 x 600, a bar 22 high goes to y = 578.
    setGeometry(0, parent->height() - height(), parent->width(), height());
}

void TStatusBar::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    // A pixmap's size counts device pixels, hence the scaling: 800 x 22 at 1.5 is compared as 1200
    // x 33.
    if (m_picture.size() != size() * ratio || m_picture.devicePixelRatio() != ratio ||
        m_pictureText != currentMessage()) {
        m_picture = QPixmap(size() * ratio);
        m_picture.setDevicePixelRatio(ratio);
        m_pictureText = currentMessage();
        // As QStatusBar draws itself with its one message, over the window's background.
        QPainter painter(&m_picture);
        painter.fillRect(rect(), palette().brush(backgroundRole()));
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
        painter.setFont(font());
        painter.setPen(palette().windowText().color());
        painter.drawText(rect().adjusted(6, 0, -1, 0),
                         Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, m_pictureText);
    }
    QPainter(this).drawPixmap(0, 0, m_picture);
}

void TStatusBar::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ActivationChange:
        // A null pixmap measures 0 x 0, so the next paint of a visible bar finds a difference and
        // redraws.
        m_picture = {};
        break;
    default:
        break;
    }
    QStatusBar::changeEvent(event);
}

} // namespace platform
