#include "platform/Application.h"

#include "platform/MessageBoxes.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTranslator>
#include <QWidget>

namespace platform {

TApplication* Application = nullptr;

namespace {

const QString formFamily = QStringLiteral("MS Sans Serif");

// The icon drawn at build time in every size, embedded under :/icon/<size>/apps/.
QIcon programIcon()
{
    QIcon icon;
    QDirIterator files(QStringLiteral(":/icon"), {QStringLiteral("*.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        icon.addFile(files.next());
    return icon;
}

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

// Sees the request to quit reach the application, whoever makes it: Terminate(), or the last
// window closing, which posts it.
class QuitWatch : public QObject
{
public:
    explicit QuitWatch(bool& terminated) : m_terminated(terminated) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Quit)
            m_terminated = true;
        return false;
    }

private:
    bool& m_terminated;
};

} // namespace

QString missingDisplayMessage(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QString platforms = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == u"-platform" || arguments.at(i) == u"--platform")
            platforms = arguments.at(i + 1);
    }
    if (platforms.isEmpty())
        platforms = QStringLiteral("xcb");
    for (const QString& entry : platforms.split(u';', Qt::SkipEmptyParts)) {
        const QString name = entry.section(u':', 0, 0);
        if (name != u"xcb" && !name.startsWith(u"wayland"))
            return {}; // offscreen, vnc, eglfs, …: no display needed
    }
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
        !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return {};
    return QStringLiteral("smotrim needs a graphical display to show its window, and none is "
                          "set: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland). Start it "
                          "from a desktop session.");
}

std::unique_ptr<QTranslator> qtTranslator(const QLocale& locale)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    return translator;
}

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
    // The id of the launcher entry, so task bars and Wayland compositors put the window with it.
    QGuiApplication::setDesktopFileName(QStringLiteral(SMOTRIM_APP_ID));
    QApplication::setWindowIcon(programIcon());

    // Qt's dialogs and standard buttons in the user's language; the program's own texts are
    // Russian whatever the locale.
    m_qtTranslator = qtTranslator(QLocale::system());
    if (m_qtTranslator)
        QCoreApplication::installTranslator(m_qtTranslator.get());
    // Closing the last window ends the loop as Terminate() does.
    m_quitWatch = std::make_unique<QuitWatch>(m_terminated);
    m_app->installEventFilter(m_quitWatch.get());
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
    // Once the program is ending (an opening cut short by closing the window, say) there is
    // nobody left to tell.
    if (m_terminated)
        return;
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
