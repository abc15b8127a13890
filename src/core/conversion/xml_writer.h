#pragma once

#include <QString>
#include <QStringView>

// The pieces of the XML export writer. Text goes out as it stands, with only &, <, > and " escaped, so the
// document is UTF-8 with no character references; what XML 1.0 cannot hold is refused, never patched.

// An element name made of ASCII only: a letter or "_", then letters, digits, "-", "." and "_".
bool is_ascii_xml_name(QStringView name);

// Index (in UTF-16 units) of the first character XML 1.0 does not allow (U+0000 to U+0008, U+000B,
// U+000C, U+000E to U+001F, U+FFFE, U+FFFF, an unpaired surrogate), or -1.
qsizetype first_non_xml_character(QStringView text);

// Whether text holds &, <, > or ", the characters written as entities.
bool needs_xml_escape(QStringView text);

// Appends text with &amp; &lt; &gt; &quot; in place of those four characters.
void append_xml_escaped(QString& out, QStringView text);
