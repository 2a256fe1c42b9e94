#include "platform/MessageBoxes.h"

#include "platform/Application.h"
#include "platform/Placement.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

namespace platform {

namespace {

bool terminating()
{
    return Application && Application->Terminated();
}

QScreen* activeScreen()
{
    QWidget* active = QApplication::activeWindow();
    return active ? active->screen() : QGuiApplication::primaryScreen();
}

// Centred on the free area of the active window's screen by its outer size, kept inside it.
void centreOnScreen(QWidget* box)
{
    QScreen* screen = activeScreen();
    if (!screen)
        return;
    placeByOuterSize(box, [free = screen->availableGeometry()](const QSize& outer) {
        return QPoint(free.x() + std::max(0, (free.width() - outer.width()) / 2),
                      free.y() + std::max(0, (free.height() - outer.height()) / 2));
    });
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

    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        if (!event->spontaneous())
            centreOnScreen(this);
    }

    // The close box, the system menu and Alt+F4 land here (via closeEvent); done(2), not No.
    void reject() override { done(mrCancel); }

private:
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
};

} // namespace

QRect TMessageBox::room() const
{
    QScreen* screen = activeScreen();
    if (!screen)
        return {};
    // Until the window manager has framed the box its frame is not known: leave room for a
    // title bar and a thin border.
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        frame = QMargins(4, titleBar + 4, 4, 4);
    }
    return screen->availableGeometry().marginsRemoved(frame);
}

// A label lays out its whole text at every turn, which for a megabyte takes many seconds; a
// text that would not fit the screen is shown by a plain text view instead, which scrolls.
void TMessageBox::showLongTextScrolling()
{
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QRect free = room();
    if (!label || free.isEmpty() || findChild<QPlainTextEdit*>())
        return;
    // Lines of text at the widest a box should be, counted without laying the text out.
    const QFontMetrics metrics(label->font());
    const int lineWidth = std::max(free.width() / 2, 1);
    const qsizetype charsPerLine = std::max(lineWidth / std::max(metrics.averageCharWidth(), 1), 1);
    qsizetype lines = 0;
    for (const QStringView line : QStringView(text()).tokenize(u'\n'))
        lines += 1 + line.size() / charsPerLine;
    if (lines * metrics.lineSpacing() < free.height() / 2)
        return;

    auto* view = new QPlainTextEdit(this);
    view->setObjectName(QStringLiteral("text"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setFont(label->font());
    // Laid out once: its width stays, the scroll bar included, whatever its height becomes.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setFixedSize(lineWidth, free.height() / 2);
    view->setPlainText(text());
    layout()->replaceWidget(label, view);
    label->hide(); // it keeps the text, as the box's own
}

void TMessageBox::setVisible(bool visible)
{
    // Before the layout first asks the label for its size.
    if (visible)
        showLongTextScrolling();
    QMessageBox::setVisible(visible);
}

void TMessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event); // sizes the box from its layout
    if (event->spontaneous())
        return;
    // The text view gives up what the box lacks, so the buttons stay on the screen.
    if (auto* view = findChild<QPlainTextEdit*>(); view && height() > room().height()) {
        const int excess = height() - room().height();
        view->setFixedHeight(std::max(view->height() - excess, view->fontMetrics().lineSpacing()));
        setFixedSize(width(), height() - excess);
    }
    // Whatever its size, the box is kept inside the free area.
    QScreen* screen = activeScreen();
    if (!screen)
        return;
    const QPoint given = pos();
    placeByOuterSize(this, [free = screen->availableGeometry(), given,
                            centred = m_screenCentred](const QSize& outer) {
        const QPoint centre(free.x() + (free.width() - outer.width()) / 2,
                            free.y() + (free.height() - outer.height()) / 2);
        const QPoint wanted = centred ? centre : given;
        return QPoint(std::clamp(wanted.x(), free.left(),
                                 std::max(free.left(), free.right() + 1 - outer.width())),
                      std::clamp(wanted.y(), free.top(),
                                 std::max(free.top(), free.bottom() + 1 - outer.height())));
    });
}

int AskYesNo(const QString& text)
{
    if (terminating())
        return mrNone;
    ConfirmBox box(text);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

void ShowMessage(const QString& text)
{
    if (terminating())
        return;
    TMessageBox box(QMessageBox::NoIcon, Application ? Application->Title() : QString(), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setScreenCentred(true);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace platform
