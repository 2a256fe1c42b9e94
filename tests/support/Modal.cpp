#include "Modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Notes whether a window has been hidden since it was watched.
class HideWatch : public QObject
{
public:
    explicit HideWatch(QWidget* window) : QObject(window) { window->installEventFilter(this); }
    bool hidden = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            hidden = true;
        return false;
    }
};

void pollForModal(const char* className, std::function<void(QWidget*)> act,
                  std::shared_ptr<QElapsedTimer> clock, int timeoutMs, int delayMs)
{
    QTimer::singleShot(delayMs, qApp, [className, act, clock, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !modal->inherits(className)) {
            if (!clock->hasExpired(timeoutMs)) {
                pollForModal(className, act, clock, timeoutMs, 10);
                return;
            }
            ADD_FAILURE() << "no modal " << className << " showed up";
            if (modal)
                modal->hide(); // whatever came instead must not hang the test
            return;
        }
        auto* watch = new HideWatch(modal);
        act(modal);
        // Every act answers its window at once; one still up is a failure, and is closed so
        // that the test cannot hang. A window kept for reuse may be up again by then, shown
        // anew: it was hidden in between.
        QPointer<QWidget> left(modal);
        QPointer<HideWatch> answered(watch);
        QTimer::singleShot(0, qApp, [left, answered] {
            const bool hidden = !answered || answered->hidden;
            delete answered;
            if (left && !hidden && left->isVisible() && left == QApplication::activeModalWidget()) {
                ADD_FAILURE() << "the modal window stayed open";
                left->hide();
            }
        });
    });
}

std::shared_ptr<QElapsedTimer> startedClock()
{
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return clock;
}

} // namespace

void whenModal(std::function<void(QWidget*)> act, int timeoutMs)
{
    pollForModal("QWidget", std::move(act), startedClock(), timeoutMs, 0);
}

void whenModalOf(const char* className, std::function<void(QWidget*)> act, int timeoutMs)
{
    pollForModal(className, std::move(act), startedClock(), timeoutMs, 0);
}

QString modalText(QWidget* modal)
{
    QStringList texts;
    for (const QLabel* label : modal->findChildren<QLabel*>())
        if (!label->text().isEmpty() && label->pixmap().isNull())
            texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

QAbstractButton* modalButton(QWidget* modal, const QString& text)
{
    for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
        if (button->text() == text || QString(button->text()).remove(QLatin1Char('&')) == text)
            return button;
    return nullptr;
}
