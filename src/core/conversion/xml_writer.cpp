/*
 * Tests and escapes UTF-16 text on its way into XML. The public functions keep no state and do not
 * call one another. append_xml_escaped therefore copies forbidden characters unchanged, so a
 * caller must test with first_non_xml_character itself.
 */
#include "core/conversion/xml_writer.h"

namespace {

bool is_ascii_letter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

} // namespace

bool is_ascii_xml_name(QStringView name)
{
    if (name.isEmpty())
        return false;
    const char16_t first = name.front().unicode();
    if (!is_ascii_letter(first) && first != u'_')
        return false;
    for (QChar ch : name.sliced(1)) {
        const char16_t c = ch.unicode();
        if (!is_ascii_letter(c) && !(c >= u'0' && c <= u'9') && c != u'-' && c != u'.' && c != u'_')
            return false;
    }
    return true;
}

qsizetype first_non_xml_character(QStringView text)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    // Almost every text holds nothing below U+0020 but tabs and nothing from U+D800 up: a quick pass
    // without branches clears it, and only a text that fails it is looked at character by character.
    bool suspect = false;
    // A line feed or a valid surrogate pair sets suspect too, so true only means that the second
    // loop must decide.
    for (qsizetype i = 0; i < size; ++i)
        suspect |= (data[i] < 0x20 && data[i] != u'\t') | (data[i] >= 0xD800);
    if (!suspect)
        return -1;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        if (c < 0x20) {
            if (c != u'\t' && c != u'\n' && c != u'\r')
                return i;
        } else if (c >= 0xD800) {
            if (c >= 0xFFFE)
                return i;
            if (c <= 0xDBFF) { // a high surrogate needs its low half
                // The size test comes first, so a high half at the very end is reported without
                // reading past the text.
                if (i + 1 >= size || data[i + 1] < 0xDC00 || data[i + 1] > 0xDFFF)
                    return i;
                // Steps over the low half, which would otherwise be reported as unpaired: for D83D
                // DE00 at 0, the loop resumes at 2.
                ++i;
            } else if (c <= 0xDFFF) {
                return i;
            }
        }
    }
    return -1;
}

bool needs_xml_escape(QStringView text)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    bool found = false;
    for (qsizetype i = 0; i < text.size(); ++i)
        found |= (data[i] == u'&') | (data[i] == u'<') | (data[i] == u'>') | (data[i] == u'"');
    return found;
}

// text must not view out's own buffer, which appending may reallocate.
void append_xml_escaped(QString& out, QStringView text)
{
    qsizetype plain_from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char16_t* entity = nullptr;
        switch (c) {
        case u'&': entity = u"&amp;"; break;
        case u'<': entity = u"&lt;"; break;
        case u'>': entity = u"&gt;"; break;
        case u'"': entity = u"&quot;"; break;
        // Continues the for loop, so plain characters only lengthen the pending run.
        default: continue;
        }
        out += text.sliced(plain_from, i - plain_from);
        out += QStringView(entity);
        plain_from = i + 1;
    }
    // When the last character was escaped, plain_from equals the size and this adds nothing.
    out += text.sliced(plain_from);
}
