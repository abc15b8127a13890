#pragma once

#include <QString>

// Where the program finds a file of its assets (icon.png, icon.ico): in the assets folder beside the
// executable, as a build tree has it, or in the folder an installation puts them in (share/tolvane beside
// the executable's bin folder). Empty when neither holds it.
QString asset_path(const QString& executable_folder, const QString& name);
