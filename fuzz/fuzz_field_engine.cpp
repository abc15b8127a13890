// The field engine on any text: the UTF-16 and the UTF-8 readings of a stream agree, every element lies
// inside its parent and in order, a position's element is found again by its path, and a path that parses
// formats to a text that parses to it again.
#include "core/fields/field_engine.h"
#include "core/fields/field_names.h"

#include <QString>

#include <cstdlib>

namespace {

// Offsets at every depth count from the start of the segment, so line_size is passed down
// unchanged.
void check_parts(const FieldElement& element, qsizetype line_size)
{
    if (element.start < 0 || element.end < element.start || element.end > line_size)
        std::abort();
    // Siblings may leave room for a separator but may not overlap: in an element 4 to 9, parts 4
    // to 6 and 7 to 9 move this from 4 to 6 to 9.
    qsizetype previous = element.start;
    int number = 1;
    for (const FieldElement& part : element.parts) {
        if (part.number != number++ || part.start < previous || part.end > element.end)
            std::abort();
        previous = part.end;
        check_parts(part, line_size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Encoded from the decoded text, not taken from the raw input, so both readings see the same
    // characters even when the input is not valid UTF-8.
    const QByteArray bytes = text.toUtf8();
    const StreamLayout wide = split_stream(text);
    const StreamLayout narrow = split_stream(bytes);
    // Equal sizes are needed before the loop uses one index for both layouts.
    if (wide.messages.size() != narrow.messages.size() || wide.warnings.size() != narrow.warnings.size())
        std::abort();
    for (size_t m = 0; m < wide.messages.size(); ++m) {
        if (wide.messages[m].segment_count != narrow.messages[m].segment_count)
            std::abort();
        const MessageStructure message = parse_message_structure(text, wide.messages[m]);
        if (int(message.segments.size()) != wide.messages[m].segment_count)
            std::abort();
        const int version = names_version(message.version);
        for (const SegmentStructure& segment : message.segments) {
            const qsizetype length = segment.end - segment.start;
            const QStringView line = QStringView(text).sliced(segment.start, length);
            for (const FieldElement& field : segment.fields)
                check_parts(field, length);
            // The position just past the last character is tried too; the cap of 64 bounds the
            // work on long segments.
            for (qsizetype offset = 0; offset <= std::min<qsizetype>(length, 64); ++offset) {
                const std::optional<ElementHit> hit = element_at(segment, offset);
                if (!hit)
                    continue;
                const std::optional<ElementHit> again = find_element(segment, hit->path);
                // Only a path that names a field has to lead back to the same range.
                if (hit->path.field && (!again || again->start != hit->start || again->end != hit->end))
                    std::abort();
                // The results of these two calls are dropped; they only have to cope with whatever
                // the element holds.
                decode_value(line.sliced(hit->start, hit->end - hit->start), message.delimiters);
                element_name(hit->path, version);
            }
        }
    }
    const FieldPathParse parse = parse_field_path(QStringView(text).first(std::min<qsizetype>(text.size(), 24)));
    if (parse.path) {
        // The paths are compared, not the texts, so the formatted form may differ from what was
        // typed.
        const FieldPathParse again = parse_field_path(format_field_path(*parse.path));
        if (!again.path || *again.path != *parse.path)
            std::abort();
    } else if (parse.error.isEmpty()) {
        // A refused path must come with an error text.
        std::abort();
    }
    return 0;
}
