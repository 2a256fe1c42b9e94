#pragma once

#include <QLineEdit>

namespace platform {

// The one-line text field: its text runs from one side of its sunken border to the other,
// without the margin QLineEdit keeps inside it.
class TEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TEdit(QWidget* parent = nullptr);

    // The width the text has inside the border.
    int textRoom() const;
};

} // namespace platform
