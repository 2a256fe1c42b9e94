#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace platform {

// The open-file dialog. Qt's own widget dialog, so it behaves alike everywhere and tests can
// drive it; it remembers the chosen path and file type between openings.
class TOpenDialog
{
public:
    TOpenDialog();
    ~TOpenDialog();
    TOpenDialog(const TOpenDialog&) = delete;
    TOpenDialog& operator=(const TOpenDialog&) = delete;

    // "name|pattern|name|pattern...": patterns separated by ';', "*.*" meaning every file.
    QString Filter;
    // Folder of the first opening ("" or "." is the current folder).
    QString InitialDir;
    // After OK: the chosen file as a full absolute path; it need not exist.
    QString FileName;
    // 1-based index of the chosen file type; kept between openings.
    int FilterIndex = 1;

    // Runs the dialog modally; true after OK (FileName and FilterIndex updated), false after
    // cancel with nothing changed.
    bool Execute(QWidget* parent = nullptr);

    // The Qt name filters made of Filter, e.g. "мультики (*.avi)", "все файлы (*)".
    QStringList nameFilters() const;

private:
    // Made at the first opening, kept for the next ones; gone with its parent.
    QPointer<QFileDialog> m_dialog;
};

} // namespace platform
