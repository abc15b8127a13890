#pragma once

#include <QList>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

// Colours HL7 text line by line: segment names, numbered fields and double-quoted runs. The rules apply in
// order, so a later rule's format replaces an earlier one's where their matches overlap.
class HL7SyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit HL7SyntaxHighlighter(QTextDocument* parent);

    struct Rule
    {
        QRegularExpression pattern;
        QTextCharFormat format;
    };

    QTextCharFormat segment_format;
    QTextCharFormat field_format;
    QTextCharFormat string_format;
    QList<Rule> highlighting_rules;

protected:
    void highlightBlock(const QString& text) override;
};
