#pragma once

#include <QFont>
#include <QLatin1StringView>
#include <QString>

class QWidget;

// The program's one theme: dark backgrounds, light blue-grey text, one violet accent. Set on the main
// window itself, so it reaches the tabs and every dialog parented to them, but not the splash screen.
extern const QString MODERN_STYLE;

// The palette, each colour by its role; every sheet below is written in these roles.
namespace palette {
inline constexpr QLatin1StringView BACKGROUND{"#1E1E2E"};     // widgets, windows, dialogs, tab pane
inline constexpr QLatin1StringView BAR_BACKGROUND{"#181825"}; // toolbar, status bar, menu bar
inline constexpr QLatin1StringView SURFACE{"#313244"};        // inputs, lists, menus, unselected tabs
inline constexpr QLatin1StringView OUTLINE{"#45475A"};        // borders, header sections, handles
inline constexpr QLatin1StringView OUTLINE_HOVER{"#585B70"};
inline constexpr QLatin1StringView TEXT{"#CDD6F4"};
inline constexpr QLatin1StringView MUTED_TEXT{"#6C7086"}; // disabled buttons
inline constexpr QLatin1StringView ACCENT{"#6C5CE7"};
inline constexpr QLatin1StringView ACCENT_HOVER{"#7C6CE7"};
inline constexpr QLatin1StringView ACCENT_PRESSED{"#5C4CE7"};
inline constexpr QLatin1StringView ON_ACCENT_TEXT{"white"};
// Colours of single widgets only: outcomes in summary lines and results, the converter's file-only notice.
inline constexpr QLatin1StringView SUCCESS_GREEN{"#2ECC71"};
inline constexpr QLatin1StringView ERROR_RED{"#E74C3C"};
inline constexpr QLatin1StringView WARNING_YELLOW{"#F1C40F"};
inline constexpr QLatin1StringView RAISED_PANEL{"#2A2A3A"};
} // namespace palette

// A style sheet written with roles in braces ("color: {text};") made into one with the palette's colours.
QString themed(QString sheet);

// The main window's tab widget: its tab bar and pane, tighter than the theme's.
extern const QString TAB_WIDGET_STYLE;
// The converter's combo box, input editor and file-only notice.
extern const QString CONVERTER_COMBO_STYLE;
extern const QString MESSAGE_EDITOR_STYLE;
extern const QString FILE_ONLY_NOTICE_STYLE;
// The title above a tab's panel: 10 pt on the converter and validator tabs, 11 pt on the segment editor
// and diff viewer tabs.
extern const QString PANEL_TITLE_STYLE;
extern const QString LARGE_PANEL_TITLE_STYLE;

// The converter's Save Output, green while it can save and like any disabled button when it cannot.
extern const QString SAVE_BUTTON_STYLE;
// The batch tab's progress bar after a run without failures: a green chunk, its text dark on it.
extern const QString SUCCESS_CHUNK_STYLE;

// The font of every editor that shows message text: monospace, with fallbacks where Consolas is missing.
QFont message_font(int point_size);
// Gives an editor of message text that font, also under the theme; sizes of 9 and 10 points.
void use_message_font(QWidget* editor, int point_size);
