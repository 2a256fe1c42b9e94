#pragma once

#include <QMessageBox>
#include <QRect>
#include <QString>

namespace platform {

// Results of the confirmation box.
enum : int { mrNone = 0, mrCancel = 2, mrYes = 6, mrNo = 7 };

// A message box that fits the screen's free area: a text too long for it scrolls inside the
// box, the text itself unchanged, and the buttons stay on the screen. Placed over its parent,
// or centred on the active window's screen, and kept inside the free area by its outer size.
class TMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

    void setScreenCentred(bool centred) { m_screenCentred = centred; }
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QRect room() const; // the free area of the screen less the box's frame
    void showLongTextScrolling();

    bool m_screenCentred = false;
};

// The confirmation box: caption "Confirm", question-mark icon, "&Yes" then "&No" from left to
// right (Y and N press them), "&Yes" the default with the first focus. Returns 6 for Yes, 7 for No
// (also Esc) and 2 when the box is closed without a button (close box, system menu, Alt+F4).
// Modal, centred on the screen, plain text. While the application is terminating it shows
// nothing and returns 0 at once.
int AskYesNo(const QString& text);

// The notice box: the application title as caption, no icon, one "OK" pressed by Enter and by
// Esc; modal, centred on the screen, plain text. Shows nothing while the application is
// terminating.
void ShowMessage(const QString& text);

} // namespace platform
