#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace platform {

// A push button with a picture left of its caption that never takes the focus; it is used with
// the mouse only and clicks when the button is released over it. Caption in the button's font
// and its palette's ButtonText colour.
class TSpeedButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    // glyph holds numGlyphs images of equal width side by side: the first for the enabled
    // button (up or pressed), the second for the disabled one. The colour of the bottom-left
    // pixel is transparent.
    void setGlyph(const QImage& glyph, int numGlyphs = 2);
    QPixmap glyph(bool enabled) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void drawButton(QPainter& painter, bool sunken) const;

    QPixmap m_enabled;
    QPixmap m_disabled;

    // What the button last drew, up and pressed: a player repainting beneath the button
    // then costs one copy instead of a bevel and a text layout. Drawn again when the key
    // (size, caption, enabled, pixel ratio) differs; style, font and palette changes clear it.
    struct Picture
    {
        QPixmap up;
        QPixmap down;
        QSize size;
        QString text;
        bool enabled = true;
        qreal ratio = 1;
    };
    Picture m_picture;
};

} // namespace platform
