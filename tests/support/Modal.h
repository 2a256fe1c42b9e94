#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// Acts on the next modal window that opens, from inside the modal loop that shows it: the
// way to answer a real dialog or message box in a test.
void whenModal(std::function<void(QWidget* modal)> act, int timeoutMs = 20000);

// The same for the next modal window of class Window, letting others pass by.
void whenModalOf(const char* className, std::function<void(QWidget* modal)> act,
                 int timeoutMs = 20000);

// The visible text of a message box, and its button with the given text.
QString modalText(QWidget* modal);
class QAbstractButton* modalButton(QWidget* modal, const QString& text);
