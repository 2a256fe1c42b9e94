#pragma once

#include <QPixmap>
#include <QStatusBar>

namespace platform {

// The status bar: one line of text over its own background, so it stays readable over a
// picture beneath it. It lies along the bottom of its parent over the whole width, keeping its
// height, and follows the parent as it grows and shrinks. It keeps what it drew and repaints from
// that copy until the text, size, font, palette or style changes: a player repainting beneath it
// then costs one copy.
class TStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit TStatusBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void alignToBottom();

    QPixmap m_picture;
    QString m_pictureText;
};

} // namespace platform
