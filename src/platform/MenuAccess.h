#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QAction;
class QEvent;
class QMenuBar;
class QObject;

namespace platform {

// The access letters of one menu level: for each caption in menu order, the index of its first
// character that is a digit or a Latin letter A-Z (case ignored) not yet taken on this level;
// -1 when there is none.
std::vector<int> accessLetterPositions(const QStringList& captions);

// A caption with its access letter marked ('&' before the letter, any '&' of its own doubled).
QString withAccessLetter(const QString& caption, int position);

// The caption shown to the user: the access marker removed, "&&" back to "&".
QString plainCaption(const QString& text);

// Gives every visible item of the bar and its submenus its access letter (computed from the
// captions, once) and the keyboard rules that go with it:
// - on an open menu level a typed character selects by access letter, otherwise by the first
//   character of the captions in any alphabet, case ignored: one enabled match is chosen (a
//   submenu opens), several move the highlight cyclically, a disabled one closes the menu, none
//   beeps;
// - Alt with a character in the bar's window, and a character typed while the bar itself is in
//   keyboard mode (after a lone Alt), do the same on the bar: a menu opens, a command runs,
//   a disabled item does nothing.
// Call it after the menu is complete; the bar owns what is installed.
void installMenuKeyboard(QMenuBar* bar);

// Whether installMenuKeyboard gave this bar its keyboard rules.
bool hasMenuKeyboard(const QMenuBar* bar);

// The character that, typed with Alt, chooses this item of a bar with the menu keyboard: its
// access letter, or else the first character of its caption when no other item shares it.
// Empty when there is none (or the bar has no menu keyboard).
QString barAccessKey(const QMenuBar* bar, const QAction* item);

// Whether a press (of a key or a mouse button) sent to receiver takes the user toward the
// quit item (role QAction::QuitRole) of its window's bar with the menu keyboard, and nowhere
// else: a lone Alt or F10 into the bar's keyboard mode, Esc out of it, Left and Right along the
// bar, the item's character (with Alt anywhere in the window, or alone in keyboard mode), Enter
// on it highlighted, a click on it. Where the window ignores input for a while these still pass,
// so that a quit asked for is never lost.
bool leadsToQuit(QObject* receiver, const QEvent* event);

} // namespace platform
