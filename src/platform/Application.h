#pragma once

#include "platform/Exception.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <utility>

class QApplication;
class QLocale;
class QObject;
class QProcessEnvironment;
class QTranslator;
class QWidget;

namespace platform {

// The program file's name without its folder, cut at the first '.', every character after the
// first in lower case: "/usr/bin/SMOTRIM.bin" gives "Smotrim".
QString applicationTitle(const QString& programPath);

// The error report's text: the message with '.' appended unless it is empty or its last
// character's code is 0x2E or lower.
QString errorReportText(const QString& message);

// The window's typeface, "MS Sans Serif", at a pixel height; TApplication makes it fall back to a
// sans serif with Cyrillic letters.
QFont formFont(int pixelHeight, bool bold = false);

// Why the window cannot be shown, or empty when it can: the platforms asked for (by -platform,
// else QT_QPA_PLATFORM, else Qt's default xcb) all need a display and neither DISPLAY nor
// WAYLAND_DISPLAY names one. Checked before the application object exists, since Qt aborts
// without a display.
QString missingDisplayMessage(const QStringList& arguments, const QProcessEnvironment& environment);

// Qt's own translation (qtbase_*.qm, from qt6-translations-l10n) for a locale, so its standard
// dialogs speak the user's language; null when there is none for that locale.
std::unique_ptr<QTranslator> qtTranslator(const QLocale& locale);

// font, or where its face cannot write sample within room pixels (a caret after it included),
// the same font in the first installed sans serif face with Cyrillic letters that can.
QFont fittingFont(const QFont& font, const QString& sample, int room);

// The application object: owns the QApplication, knows the title, runs the loop and shows the
// error report for whatever leaves a handler.
class TApplication
{
public:
    // Also gives every window the program's icon, names its launcher entry (the desktop file's
    // id) and installs Qt's translation for the user's locale.
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Caption of the error report and of the notice box; also the application name (WM_CLASS).
    const QString& Title() const { return m_title; }

    // The error report: stop icon, one "OK", Title() as caption, errorReportText of the message
    // as plain text, modal over every window, centred on the active window if there is one.
    // Nothing is shown once the application is terminating.
    void ShowException(const std::exception& e);

    // The one dispatch point: every handler runs through here; whatever it throws is shown by
    // ShowException and goes no further.
    template <class F> void Dispatch(F&& handler) noexcept
    {
        try {
            std::forward<F>(handler)();
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowException(Exception(QStringLiteral("Unknown error")));
        }
    }

    // Shows the main form (minimised or maximised when its window state asks for it) and runs
    // the event loop until Terminate() or the last window closes. Returns the exit code, 0.
    int Run(QWidget* mainForm);

    // Ends the event loop (also one not yet started) and marks the application as terminating,
    // as closing the last window does.
    void Terminate();
    bool Terminated() const { return m_terminated; }

private:
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<QObject> m_quitWatch;
    std::unique_ptr<QTranslator> m_qtTranslator;
    QString m_title;
    bool m_terminated = false;
};

// The one application object; set by TApplication's constructor, cleared by its destructor.
extern TApplication* Application;

} // namespace platform
