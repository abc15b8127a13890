#pragma once

#include <QString>

// The program's one theme: dark backgrounds, light blue-grey text, one violet accent. Set on the main
// window itself, so it reaches the tabs and every dialog parented to them, but not the splash screen.
extern const QString MODERN_STYLE;
