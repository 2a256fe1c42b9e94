#pragma once

class QLabel;
class QString;
class QWidget;

namespace platform {

// Makes the platform's own controls readable by assistive technology: TUpDown shows as a spin
// button with its value, its range and increase and decrease actions, named like the field it
// steps; the items of a menu bar tell the Alt+letter that chooses them (by the menu keyboard's
// rules where installMenuKeyboard gave the bar those). Later calls do nothing.
void installAccessibleControls();

// Gives `window` itself the keyboard focus, as when none of its controls has it, and tells
// assistive technology so, also where it had it already: a screen reader then says where the
// focus is after the control that had it hid.
void focusWindowItself(QWidget* window);

// Tells assistive technology what `window` asks of the user now (empty: nothing), as the
// window's description. Screen readers speak a description change of the object with the focus,
// and Qt's AT-SPI bridge passes it on (it drops Alert events). Told again when it is the same.
void announceRequest(QWidget* window, const QString& request);

// Tells assistive technology that what `label` names (its buddy, and the arrows that step it)
// is named anew by its text: a screen reader keeps a name as it first read it.
void announceLabelled(QLabel* label);

} // namespace platform
