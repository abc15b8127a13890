#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Counts the attributes of each start tag in XML bytes as they arrive, before the XML reader sees them,
// and throws ConversionError when one element has more than `limit`, or when the attribute-list
// declarations of a document type declaration declare more than `limit` attributes in all (the reader's
// handling of those is quadratic too). Comments, CDATA sections, processing instructions and other
// declarations are skipped; quoted values are not counted in. Bytes 0 are passed over, so a UTF-16
// document is counted as well.
class XmlAttributeGuard
{
public:
    explicit XmlAttributeGuard(qsizetype limit);

    void feed(QByteArrayView bytes);

private:
    void count_declared();

    enum class State
    {
        Text,
        Markup, // after "<", until the kind of markup is known
        Tag,
        TagQuote,
        Comment,
        CData,
        Instruction,
        Declaration,
        DeclarationQuote,
    };

    qsizetype limit;
    State state = State::Text;
    State after_comment = State::Text; // a comment may stand inside a declaration's internal subset
    char quote = 0;
    char prefix[9] = {};
    int prefix_size = 0;
    quint32 recent = 0; // the last four bytes, for the ends of comments, sections and instructions
    qsizetype attributes = 0;
    qsizetype declared_attributes = 0;
    bool in_attribute_list = false;
    bool after_hash = false;
    int declaration_depth = 0;
    qint64 line = 1;
    bool start_tag = false;
};
