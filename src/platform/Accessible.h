#pragma once

namespace platform {

// Makes the platform's own controls readable by assistive technology: TUpDown shows as a spin
// button with its value, its range and increase and decrease actions, named like the field it
// steps. Later calls do nothing.
void installAccessibleControls();

} // namespace platform
