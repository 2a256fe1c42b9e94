/*
 * Paints a button from ready-made pictures. setGlyph cuts one strip image into the enabled and the
 * disabled picture; paintEvent picks the raised or the sunken look, has drawButton compose it if
 * it is not there yet, and copies it to the screen. Whatever alters the look without being part of
 * the kept drawing's key has to clear m_picture, as setGlyph and changeEvent do.
 */
#include "platform/SpeedButton.h"

#include <QEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace platform {

namespace {
constexpr int glyphSpacing = 4;
} // namespace

TSpeedButton::TSpeedButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent); // its picture fills every pixel
}

void TSpeedButton::setGlyph(const QImage& glyph, int numGlyphs)
{
    m_enabled = {};
    m_disabled = {};
    m_picture = {};
    // Each image needs at least one column; a null or too narrow strip, or a count below 1, leaves
    // the button with its caption alone.
    if (glyph.isNull() || numGlyphs < 1 || glyph.width() < numGlyphs) {
        update();
        return;
    }
    // ARGB32 holds one QRgb per pixel, which the cast of scanLine below relies on, and has the
    // alpha that the cleared pixels need.
    QImage image = glyph.convertToFormat(QImage::Format_ARGB32);
    // Read before the loop, which clears this very pixel too.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent)
                line[x] = qRgba(0, 0, 0, 0);
    }
    // Whole division: a strip 33 wide with 2 images gives 16 each, and the last column is dropped.
    const int width = image.width() / numGlyphs;
    m_enabled = QPixmap::fromImage(image.copy(0, 0, width, image.height()));
    if (numGlyphs >= 2)
        m_disabled = QPixmap::fromImage(image.copy(width, 0, width, image.height()));
    updateGeometry();
    update();
}

QPixmap TSpeedButton::glyph(bool enabled) const
{
    return enabled || m_disabled.isNull() ? m_enabled : m_disabled;
}

QSize TSpeedButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Measured with the enabled picture, so that disabling the button does not change the size it
    // asks for.
    const QPixmap picture = glyph(true);
    int width = metrics.horizontalAdvance(text()) + picture.width();
    if (!picture.isNull() && !text().isEmpty())
        width += glyphSpacing;
    // Four pixels on each side: a 16 x 16 picture with a caption 40 wide and 15 high asks for 68 x
    // 24.
    return {width + 8, std::max(metrics.height(), picture.height()) + 8};
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    const bool sunken = isDown() || isChecked();
    const qreal ratio = devicePixelRatioF();
    if (m_picture.size != size() || m_picture.text != text() || m_picture.enabled != isEnabled() ||
        m_picture.ratio != ratio)
        m_picture = {{}, {}, size(), text(), isEnabled(), ratio};
    // A reference, so that what is drawn below stays in m_picture; the other look remains null
    // until a paint asks for it.
    QPixmap& picture = sunken ? m_picture.down : m_picture.up;
    if (picture.isNull()) {
        // 100 x 24 at a ratio of 1.5 takes 150 x 36 device pixels; with the ratio set on the
        // pixmap, drawButton still works in the widget's own coordinates.
        picture = QPixmap(size() * ratio);
        picture.setDevicePixelRatio(ratio);
        // A new pixmap holds whatever its memory held, and the bevel's outer lines may be
        // translucent (Adwaita's shadow is): what shows through is the window's ground, as
        // beside the button.
        picture.fill(palette().color(QPalette::Window));
        QPainter painter(&picture);
        drawButton(painter, sunken);
    }
    QPainter(this).drawPixmap(0, 0, picture);
}

void TSpeedButton::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ActivationChange: // the bevel's colours may differ in an inactive window
        // The emptied key holds an invalid size, which no widget has, so the next paint draws
        // anew.
        m_picture = {};
        break;
    default:
        break;
    }
    QAbstractButton::changeEvent(event);
}

void TSpeedButton::drawButton(QPainter& painter, bool sunken) const
{
    // The classic 3D bevel in the palette's button colours, raised or sunken.
    const QBrush face = palette().brush(QPalette::Button);
    qDrawWinButton(&painter, rect(), palette(), sunken, &face);

    const QPixmap picture = glyph(isEnabled());
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const int spacing = picture.isNull() || text().isEmpty() ? 0 : glyphSpacing;
    const int total = picture.width() + spacing + textWidth;

    // The picture and the caption as one centred pair; pressed, both move by a pixel.
    const int shift = sunken ? 1 : 0;
    // In a button 100 wide, a picture of 16, the gap of 4 and a caption of 40 make 60: the pair
    // starts at 20, or 21 when sunken, and the caption at 40 or 41.
    const int left = (width() - total) / 2 + shift;
    const int middle = height() / 2 + shift;
    if (!picture.isNull())
        painter.drawPixmap(left, middle - picture.height() / 2, picture);
    if (textWidth > 0) {
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::ButtonText));
        const QRect textRect(left + picture.width() + spacing, middle - metrics.height() / 2,
                             textWidth, metrics.height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
}

} // namespace platform
