#include "platform/MessageBoxes.h"

#include "platform/Application.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace platform {

namespace {

bool terminating()
{
    return Application && Application->Terminated();
}

void centreOnScreen(QWidget* box)
{
    QWidget* active = QApplication::activeWindow();
    QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    QRect frame = box->frameGeometry();
    frame.moveCenter(free.center());
    box->move(frame.topLeft());
}

// A dialog of our own rather than QMessageBox: QMessageBox treats closing the box as pressing
// its escape button, and here closing (2) and Esc (No, 7) must differ.
class ConfirmBox : public QDialog
{
public:
    explicit ConfirmBox(const QString& text) : QDialog(QApplication::activeWindow())
    {
        setWindowTitle(QStringLiteral("Confirm"));
        setObjectName(QStringLiteral("ConfirmBox"));

        auto* icon = new QLabel(this);
        const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(style()
                            ->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this)
                            .pixmap(iconSize, iconSize));
        icon->setAlignment(Qt::AlignTop);
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("text"));
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);

        m_yes = new QPushButton(QStringLiteral("&Yes"), this);
        m_no = new QPushButton(QStringLiteral("&No"), this);
        m_yes->setDefault(true);
        connect(m_yes, &QPushButton::clicked, this, [this] { done(mrYes); });
        connect(m_no, &QPushButton::clicked, this, [this] { done(mrNo); });

        auto* top = new QHBoxLayout;
        top->addWidget(icon);
        top->addSpacing(10);
        top->addWidget(label, 1);
        // Fixed order, Yes left of No, whatever the platform's button order.
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(m_yes);
        buttons->addWidget(m_no);
        buttons->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(top);
        layout->addSpacing(8);
        layout->addLayout(buttons);
        layout->setSizeConstraint(QLayout::SetFixedSize);

        m_yes->setFocus();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            m_no->click();
            return;
        }
        // As in the platform's boxes, the underlined letter presses its button, with or
        // without Alt.
        if ((mods & ~(Qt::ShiftModifier | Qt::AltModifier)) == Qt::NoModifier) {
            const QString typed = event->text().toLower();
            if (event->key() == Qt::Key_Y || typed == u"y") {
                m_yes->click();
                return;
            }
            if (event->key() == Qt::Key_N || typed == u"n") {
                m_no->click();
                return;
            }
        }
        QDialog::keyPressEvent(event);
    }

    // The close box, the system menu and Alt+F4 land here (via closeEvent); done(2), not No.
    void reject() override { done(mrCancel); }

private:
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
};

// QMessageBox sizes itself in its show event; centre afterwards.
class NoticeBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        centreOnScreen(this);
    }
};

} // namespace

int AskYesNo(const QString& text)
{
    if (terminating())
        return mrNone;
    ConfirmBox box(text);
    box.setWindowModality(Qt::ApplicationModal);
    box.adjustSize();
    centreOnScreen(&box);
    return box.exec();
}

void ShowMessage(const QString& text)
{
    if (terminating())
        return;
    NoticeBox box(QMessageBox::NoIcon, Application ? Application->Title() : QString(), text,
                  QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace platform
