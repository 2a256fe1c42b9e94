#include "platform/OpenDialog.h"

#include "platform/Placement.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// The columns of the folder model's detail view.
constexpr int SizeColumn = 1;
constexpr int DateColumn = 3;

// Places the dialog at each opening once it has its size: centred horizontally on the screen of
// the active window, its top edge at a third of the height left free.
class PlacedFileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    // The screen of the window active as the dialog is asked for.
    void takeActiveScreen()
    {
        QWidget* active = QApplication::activeWindow();
        m_screen = active ? active->screen() : QGuiApplication::primaryScreen();
    }

    // The name field's completion list is a window of its own, which keys typed fast can
    // still be queued for when Enter closes the dialog, and which reading the folder can show
    // again later. While the dialog is closed its completer completes inline and has no list:
    // the window is gone with the list, and what is queued for it goes nowhere. The completer
    // keeps its field throughout (a list whose completer has lost its field passes keys to
    // nobody, and crashes).
    int exec() override
    {
        setListCompletion(true);
        const int answer = QFileDialog::exec();
        setListCompletion(false);
        return answer;
    }

    // Enter on a typed folder's path goes into the folder; Qt leaves the path's completion list
    // up over the file types, listing what the folder holds.
    void accept() override
    {
        QFileDialog::accept();
        if (isVisible())
            hideLists();
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (event->spontaneous() || !m_screen)
            return;
        placeByOuterSize(this, [free = m_screen->availableGeometry()](const QSize& outer) {
            return QPoint(free.left() + (free.width() - outer.width()) / 2,
                          free.top() + std::max(0, free.height() - outer.height()) / 3);
        });
    }

private:
    void hideLists()
    {
        for (const QLineEdit* field : findChildren<QLineEdit*>())
            if (const QCompleter* completer = field->completer();
                completer && completer->completionMode() != QCompleter::InlineCompletion)
                completer->popup()->hide();
    }

    void setListCompletion(bool on)
    {
        for (const QLineEdit* field : findChildren<QLineEdit*>()) {
            QCompleter* completer = field->completer();
            if (!completer)
                continue;
            if (on) {
                completer->setCompletionMode(QCompleter::PopupCompletion);
            } else {
                QAbstractItemView* list = completer->popup();
                completer->setCompletionMode(QCompleter::InlineCompletion);
                delete list; // now, not at the loop's next turn, when queued keys come first
            }
        }
    }

    QPointer<QScreen> m_screen;
};

// The detail view's columns of sizes and dates as wide as the widest text they can show, in the
// form the folder's model writes them (the system's locale): a size just under the next unit,
// and a date with each month's name. Qt's own widths cut both ("17 Dec…:23:55"). The dialog
// grows by what the columns grew, so that all of them show at its first size.
void fitDetailColumns(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view)
        return;
    const QLocale locale = QLocale::system();
    QStringList sizes;
    for (qint64 unit = 1; unit <= (qint64(1) << 40); unit <<= 10)
        sizes << locale.formattedDataSize(unit * 1024 - 1);
    QStringList dates;
    for (int month = 1; month <= 12; ++month)
        dates << locale.toString(
            QDateTime(QDate(QDate::currentDate().year(), month, 28), QTime(23, 58, 58)),
            QLocale::ShortFormat);

    // An item's text is drawn inside a margin on either side.
    const int margins =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    QHeaderView* header = view->header();
    const int before = header->length();
    for (const auto& [column, texts] :
         {std::pair{SizeColumn, sizes}, std::pair{DateColumn, dates}}) {
        int width = header->sectionSize(column);
        for (const QString& text : texts)
            width = std::max(width, view->fontMetrics().horizontalAdvance(text) + margins);
        header->resizeSection(column, width);
    }
    dialog.resize(dialog.sizeHint() + QSize(header->length() - before, 0));
}

} // namespace

QStringList TOpenDialog::nameFilters() const
{
    QStringList result;
    const QStringList parts = Filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            // "*.*" means every file there, also names without a dot.
            if (pattern == u"*.*")
                pattern = QStringLiteral("*");
        }
        result << parts.at(i).trimmed() + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return result;
}

TOpenDialog::TOpenDialog() = default;

TOpenDialog::~TOpenDialog()
{
    delete m_dialog;
}

bool TOpenDialog::Execute(QWidget* parent)
{
    // One dialog for every opening, so its model, icons and the pictures Qt keeps of them are
    // made once rather than piling up with each opening.
    if (m_dialog && m_dialog->parentWidget() != parent)
        delete m_dialog;
    if (!m_dialog) {
        m_dialog = new PlacedFileDialog(parent);
        m_dialog->setOption(QFileDialog::DontUseNativeDialog);
        m_dialog->setOption(QFileDialog::HideNameFilterDetails);
        m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
        m_dialog->setFileMode(QFileDialog::AnyFile);
        m_dialog->setSizeGripEnabled(true);
        m_dialog->setWindowModality(Qt::ApplicationModal);
        fitDetailColumns(*m_dialog);
    }
    auto& dialog = static_cast<PlacedFileDialog&>(*m_dialog);
    dialog.takeActiveScreen();

    const QStringList filters = nameFilters();
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const int index = FilterIndex >= 1 && FilterIndex <= filters.size() ? FilterIndex : 1;
        dialog.selectNameFilter(filters.at(index - 1));
    }

    if (!FileName.isEmpty()) {
        const QFileInfo chosen(FileName);
        dialog.setDirectory(chosen.absolutePath());
        dialog.selectFile(chosen.absoluteFilePath());
    } else {
        dialog.setDirectory(
            QDir(InitialDir.isEmpty() ? QStringLiteral(".") : InitialDir).absolutePath());
        dialog.selectFile(QString()); // nothing left over from a cancelled opening
    }

    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return false;

    FileName = QFileInfo(files.constFirst()).absoluteFilePath();
    // With the details hidden the dialog answers with the bare type name.
    const QString chosenFilter = dialog.selectedNameFilter();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const QString& filter = filters.at(i);
        if (chosenFilter == filter || chosenFilter == filter.left(filter.lastIndexOf(u" ("))) {
            FilterIndex = static_cast<int>(i) + 1;
            break;
        }
    }
    return true;
}

} // namespace platform
