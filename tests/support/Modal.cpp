#include "Modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <memory>

void whenModal(std::function<void(QWidget*)> act, int timeoutMs)
{
    auto* poll = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, waited, act, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            poll->deleteLater();
            poll->stop();
            act(modal);
        } else if ((*waited += 10) > timeoutMs) {
            poll->deleteLater();
            poll->stop();
        }
    });
    poll->start(10);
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
        if (button->text() == text)
            return button;
    return nullptr;
}
