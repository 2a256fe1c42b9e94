#pragma once

namespace platform {

// Makes the platform's own controls readable by assistive technology: TUpDown shows as a spin
// button with its value, its range and increase and decrease actions, named like the field it
// steps; the items of a menu bar tell the Alt+letter that chooses them (by the menu keyboard's
// rules where installMenuKeyboard gave the bar those). Later calls do nothing.
void installAccessibleControls();

} // namespace platform
