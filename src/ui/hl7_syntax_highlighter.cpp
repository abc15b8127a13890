#include "ui/hl7_syntax_highlighter.h"

#include <QColor>
#include <QFont>

using namespace Qt::StringLiterals;

HL7SyntaxHighlighter::HL7SyntaxHighlighter(QTextDocument* parent)
    : QSyntaxHighlighter(parent)
{
    segment_format.setForeground(QColor(108, 92, 231));
    segment_format.setFontWeight(QFont::Bold);
    field_format.setForeground(QColor(255, 255, 255));
    string_format.setForeground(QColor(97, 175, 239));

    // Each pattern scans a line once from the left (no nested quantifiers), so a long line costs linear time.
    // The optimisation flag compiles them at once rather than after a number of uses.
    const auto compiled = [](const QString& pattern) {
        QRegularExpression expression(pattern, QRegularExpression::DontCaptureOption);
        expression.optimize();
        return expression;
    };
    highlighting_rules = {
        {compiled(u"^[A-Z][A-Z0-9]{2}\\|"_s), segment_format}, // a letter, then two letters or digits: PV1, DG1
        {compiled(u"\\|\\d+\\|"_s), field_format},
        {compiled(u"\"[^\"]*\""_s), string_format},
    };
}

void HL7SyntaxHighlighter::highlightBlock(const QString& text)
{
    for (const Rule& rule : std::as_const(highlighting_rules)) {
        QRegularExpressionMatchIterator matches = rule.pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            setFormat(int(match.capturedStart()), int(match.capturedLength()), rule.format);
        }
    }
}
