// The parser followed by the validator, lenient and strict, with and without a requested version, and the
// syntax check on the raw text. Oracles: the counts equal the list lengths, valid exactly when there is no
// error, and strict checking adds issues but never removes one.
#include "core/message/hl7_parser.h"
#include "core/validation/validator.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Names the line of the failed check before aborting, so a finding reads at once.
void check_at(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define check(condition) check_at((condition), __LINE__)

template <typename Result>
void check_counts(const Result& result)
{
    check(result.error_count == qsizetype(result.errors.size()));
    check(result.warning_count == qsizetype(result.warnings.size()));
    check(result.valid == result.errors.empty());
    for (const auto& issue : result.errors)
        check(!issue.message.isEmpty());
    for (const auto& issue : result.warnings)
        check(!issue.message.isEmpty());
}

bool contains_all(const std::vector<ValidationIssue>& more, const std::vector<ValidationIssue>& fewer)
{
    return std::all_of(fewer.begin(), fewer.end(), [&](const ValidationIssue& issue) {
        return std::find(more.begin(), more.end(), issue) != more.end();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    static const HL7Parser parser;
    static const HL7Validator validator;
    const std::vector<SegmentRecord> records = parser.parse_message(text);

    const ValidationResult lenient = validator.validate_message(text);
    const ValidationResult strict = validator.validate_message(text, std::nullopt, true);
    check_counts(lenient);
    check_counts(strict);
    if (!contains_all(strict.errors, lenient.errors)) {
        for (const auto* result : {&lenient, &strict}) {
            std::fprintf(stderr, "%s errors:\n", result == &lenient ? "lenient" : "strict");
            for (const ValidationIssue& issue : result->errors)
                std::fprintf(stderr, "  %s: %s\n", qPrintable(issue.message), qPrintable(issue.description));
        }
        check(false);
    }
    check(lenient.message_type == strict.message_type && lenient.version == strict.version);
    // MSH-9 may be empty text; only the initial "Unknown" goes without a description.
    if (lenient.message_type_description.isEmpty())
        check(lenient.message_type == u"Unknown");
    if (lenient.version)
        check(!lenient.version->isEmpty());
    for (const char* version : {"2.5", "9.9", ""}) {
        const ValidationResult requested = validator.validate_message(text, QString::fromLatin1(version), true);
        check_counts(requested);
    }
    const SyntaxResult syntax = validator.validate_syntax(text);
    check_counts(syntax);
    (void)records;
    return 0;
}
