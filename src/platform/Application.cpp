#include "platform/Application.h"

#include "platform/MessageBoxes.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QSettings>
#include <QWidget>

namespace platform {

TApplication* Application = nullptr;

namespace {

const QString formFamily = QStringLiteral("MS Sans Serif");

// Sans serif faces with Cyrillic letters in place of "MS Sans Serif": those of its width first,
// the narrower ones after.
const QStringList sansFaces = {
    QStringLiteral("DejaVu Sans"),
    QStringLiteral("Liberation Sans"),
    QStringLiteral("Noto Sans"),
    QStringLiteral("Arial"),
    QStringLiteral("Nimbus Sans"),
    QStringLiteral("FreeSans"),
    QStringLiteral("DejaVu Sans Condensed"),
    QStringLiteral("Liberation Sans Narrow"),
    QStringLiteral("Nimbus Sans Narrow"),
    QStringLiteral("Arial Narrow"),
};
constexpr int regularSansFaces = 4; // the first four stand in for the window's font

} // namespace

QString applicationTitle(const QString& programPath)
{
    QString name = programPath.mid(programPath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    // The first character stays as it is, surrogate pair included.
    const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(first) + name.mid(first).toLower();
}

QString errorReportText(const QString& message)
{
    if (message.isEmpty() || message.back().unicode() <= 0x2E)
        return message;
    return message + u'.';
}

QFont formFont(int pixelHeight, bool bold)
{
    QFont font(formFamily);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QFont fittingFont(const QFont& font, const QString& sample, int room)
{
    // The caret takes a pixel after the text.
    const auto fits = [&](const QFont& candidate) {
        return QFontMetrics(candidate).horizontalAdvance(sample) < room;
    };
    if (fits(font))
        return font;
    for (const QString& family : sansFaces) {
        if (!QFontDatabase::hasFamily(family) ||
            !QFontDatabase::writingSystems(family).contains(QFontDatabase::Cyrillic))
            continue;
        QFont candidate = font;
        candidate.setFamilies({family});
        if (fits(candidate))
            return candidate;
    }
    return font;
}

TApplication::TApplication(int& argc, char** argv)
    : m_app(std::make_unique<QApplication>(argc, argv))
{
    // No "MS Sans Serif" here: take a sans serif that has Cyrillic letters.
    QFont::insertSubstitutions(formFamily, sansFaces.mid(0, regularSansFaces));

    // Menus stay in their windows, where the forms place them, never in a desktop-wide bar.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);

    QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty() && argc > 0 && argv[0])
        program = QString::fromLocal8Bit(argv[0]);
    m_title = applicationTitle(program);
    // The name labels the taskbar entry (WM_CLASS); applicationDisplayName is left alone since
    // it would be appended to every window caption.
    QCoreApplication::setApplicationName(m_title);
    // Closing the last window ends the loop as Terminate() does.
    QObject::connect(m_app.get(), &QCoreApplication::aboutToQuit, [this] { m_terminated = true; });

    // Qt's own dialogs keep their state (folder history, view) in user settings; the program
    // keeps nothing between runs, so settings are pointed where nothing can be read or written.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));

    Application = this;
}

TApplication::~TApplication()
{
    if (Application == this)
        Application = nullptr;
}

void TApplication::ShowException(const std::exception& e)
{
    const auto* own = dynamic_cast<const Exception*>(&e);
    const QString message = own ? own->Message() : QString::fromUtf8(e.what());

    TMessageBox box(QMessageBox::Critical, m_title, errorReportText(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

int TApplication::Run(QWidget* mainForm)
{
    if (mainForm) {
        const Qt::WindowStates state = mainForm->windowState();
        if (state & Qt::WindowMinimized)
            mainForm->showMinimized();
        else if (state & Qt::WindowMaximized)
            mainForm->showMaximized();
        else
            mainForm->show();
    }
    // quit() does nothing before the loop runs, so a termination asked for early ends here.
    if (m_terminated)
        return 0;
    QApplication::exec();
    return 0;
}

void TApplication::Terminate()
{
    m_terminated = true;
    QCoreApplication::quit();
}

} // namespace platform
