#include "platform/Edit.h"

#include <QStyle>
#include <QStyleOptionFrame>

namespace platform {

namespace {
// QLineEdit's own margin left and right of its text, beside the text margins one can set.
constexpr int ownMargin = 2;
} // namespace

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    setTextMargins(-ownMargin, 0, -ownMargin, 0);
}

int TEdit::textRoom() const
{
    ensurePolished();
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_LineEditContents, &option, this).width();
}

} // namespace platform
