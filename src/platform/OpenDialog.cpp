#include "platform/OpenDialog.h"

#include "platform/Placement.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace platform {

namespace {

// Places the dialog once it has its size: centred horizontally on the screen of the active
// window, its top edge at a third of the height left free.
class PlacedFileDialog : public QFileDialog
{
public:
    explicit PlacedFileDialog(QWidget* parent) : QFileDialog(parent)
    {
        QWidget* active = QApplication::activeWindow();
        m_screen = active ? active->screen() : QGuiApplication::primaryScreen();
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
    QScreen* m_screen = nullptr;
};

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

bool TOpenDialog::Execute(QWidget* parent)
{
    PlacedFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);
    dialog.setWindowModality(Qt::ApplicationModal);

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
