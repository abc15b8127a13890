#pragma once

class QWidget;

// Keeps a widget's maximum size from cutting its own text: the maximum it was given stays where the text
// fits, and gives way to the size hint where it does not, again whenever the widget's style or font changes
// (the theme arrives only once the tab is in the main window).
void keep_text_whole(QWidget* widget);
