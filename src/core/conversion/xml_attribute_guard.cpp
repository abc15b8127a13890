/*
 * Scans raw XML bytes and throws once an element, or the document's attribute-list declarations
 * together, hold more attributes than the limit. It is a state machine that follows the markup
 * just closely enough to ignore text, comments, CDATA, instructions and quoted values. Its whole
 * position is kept between calls to feed(), so a chunk may end at any byte, but the chunks must
 * come in document order.
 */
#include "core/conversion/xml_attribute_guard.h"

#include "core/conversion/conversion_error.h"

#include <cstring>

using namespace Qt::StringLiterals;

XmlAttributeGuard::XmlAttributeGuard(qsizetype attribute_limit)
    : limit(attribute_limit)
{
}

// Unlike the count for an element, this one is not reset, so it adds up over all declarations. A
// count equal to the limit still passes.
void XmlAttributeGuard::count_declared()
{
    if (++declared_attributes > limit)
        throw ConversionError(u"the document type declaration declares more than %1 attributes (line %2), the "
                              "most a document may declare"_s.arg(limit)
                                  .arg(line));
}

void XmlAttributeGuard::feed(QByteArrayView bytes)
{
    for (const char c : bytes) {
        // UTF-16 pairs each ASCII character with a zero byte; dropping those lets the same byte
        // patterns match.
        if (c == 0)
            continue;
        if (c == '\n')
            ++line;
        // The latest bytes with the newest lowest, so closing marks are found even when split
        // between two chunks.
        recent = (recent << 8) | quint8(c);
        switch (state) {
        case State::Text:
            if (c == '<') {
                state = State::Markup;
                prefix_size = 0;
            }
            break;
        case State::Markup: {
            // Collects the bytes after "<" until they settle the kind of markup. The longest
            // opening, "![CDATA[", is 8 bytes, and a mismatch leaves this state at once, so no
            // more are stored.
            prefix[prefix_size++] = c;
            if (prefix_size == 1) {
                if (c == '?') {
                    state = State::Instruction;
                    // Forgets the opening "?", so that "<?>" is not taken for a complete
                    // instruction. Comments do the same, which keeps "<!-->" open.
                    recent = 0;
                } else if (c != '!') {
                    state = c == '>' ? State::Text : State::Tag;
                    start_tag = c != '/';
                    attributes = 0;
                }
                break;
            }
            const auto begins = [&](const char* opening, int size) {
                return prefix_size <= size && std::memcmp(prefix, opening, size_t(prefix_size)) == 0;
            };
            if (begins("!--", 3)) {
                if (prefix_size == 3) {
                    state = State::Comment;
                    after_comment = State::Text;
                    recent = 0;
                }
            } else if (begins("![CDATA[", 8)) {
                if (prefix_size == 8) {
                    state = State::CData;
                    recent = 0;
                }
            } else {
                state = State::Declaration;
                // The byte that ruled out a comment or CDATA is already used up, so a bracket,
                // quote or ">" has to be acted on here.
                declaration_depth = c == '[' ? 1 : 0;
                if (c == '>')
                    state = State::Text;
                else if (c == '"' || c == '\'') {
                    quote = c;
                    state = State::DeclarationQuote;
                }
            }
            break;
        }
        case State::Tag:
            if (c == '"' || c == '\'') {
                quote = c;
                state = State::TagQuote;
            } else if (c == '=' && start_tag) {
                if (++attributes > limit)
                    throw ConversionError(u"an element has more than %1 attributes (line %2), the most an element "
                                          "may have"_s.arg(limit)
                                              .arg(line));
            } else if (c == '>') {
                state = State::Text;
            }
            break;
        case State::TagQuote:
            // Only the kind of quote that opened the value closes it, so a ">" or "=" inside is
            // ignored.
            if (c == quote)
                state = State::Tag;
            break;
        case State::Comment:
            if ((recent & 0xFFFFFF) == 0x2D2D3E) // "-->"
                state = after_comment;
            break;
        case State::CData:
            if ((recent & 0xFFFFFF) == 0x5D5D3E) // "]]>"
                state = State::Text;
            break;
        case State::Instruction:
            if ((recent & 0xFFFF) == 0x3F3E) // "?>"
                state = State::Text;
            break;
        case State::Declaration:
            // In an attribute-list declaration each attribute's definition ends in #REQUIRED, #IMPLIED or a
            // quoted default value (after #FIXED or not): those are counted.
            if (in_attribute_list && after_hash) {
                after_hash = false;
                if (c != 'F')
                    count_declared();
            }
            if (recent == 0x3C212D2D) { // "<!--" inside an internal subset
                state = State::Comment;
                // A comment in the subset must return to the declaration, not to text.
                after_comment = State::Declaration;
                recent = 0;
            } else if (recent == 0x3C214154 && declaration_depth > 0) { // "<!AT", an <!ATTLIST
                in_attribute_list = true;
            } else if (c == '"' || c == '\'') {
                quote = c;
                state = State::DeclarationQuote;
                if (in_attribute_list)
                    count_declared();
            } else if (c == '#') {
                after_hash = in_attribute_list;
            } else if (c == '[') {
                ++declaration_depth;
            } else if (c == ']') {
                --declaration_depth;
            } else if (c == '>') {
                in_attribute_list = false;
                // A ">" inside the brackets ends an inner declaration only. In <!DOCTYPE a
                // [<!ELEMENT a ANY>]> the first comes at depth 1 and the last, at depth 0, returns
                // to text.
                if (declaration_depth <= 0)
                    state = State::Text;
            }
            break;
        case State::DeclarationQuote:
            if (c == quote)
                state = State::Declaration;
            break;
        }
    }
}
