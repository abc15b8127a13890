/*
 * Runs one named conversion on one input file. The arguments are parsed and checked first, and a
 * refused one ends with EXIT_USAGE before the converter is built. Given two paths, the converter
 * writes the output file itself; given one, its result comes back as text and is printed. An
 * exception from the conversion becomes a failure message instead of leaving the function.
 */
#include "cli/commands.h"

#include "core/conversion/conversion_error.h"
#include "core/conversion/conversion_types.h"
#include "core/conversion/file_converter.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

int run_convert(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(u"conversion"_s, u"One of the nine conversion identifiers."_s);
    parser.addPositionalArgument(u"input"_s, u"The file to convert."_s);
    parser.addPositionalArgument(u"output"_s, u"The file to write; without it the result is printed."_s,
                                 u"[output]"_s);
    // parse() takes the first entry of the list as the program name and skips it, so arguments
    // must begin with a name ahead of the conversion.
    if (!parser.parse(arguments))
        return report_failure(parser.errorText(), EXIT_USAGE);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 2 || positional.size() > 3)
        return report_failure(u"usage: tolvane-cli convert <conversion> <input> [<output>]"_s, EXIT_USAGE);
    const QString& identifier = positional[0];
    if (!conversion_by_identifier(identifier))
        return report_failure(u"unknown conversion '%1'"_s.arg(identifier), EXIT_USAGE);

    // The output would take the input's place, and the message would be gone.
    if (positional.size() == 3 && same_file(positional[1], positional[2]))
        return report_failure(u"%1 would replace its own input; the input is never changed"_s.arg(positional[2]),
                              EXIT_USAGE);

    const FileConverter converter;
    try {
        if (positional.size() == 3)
            converter.convert_file(identifier, positional[1], positional[2]);
        else
            print_result(converter.convert_string(identifier, positional[1]));
        // The workbook is written, but a cut cell is data left out: said on stderr, the exit status stays 0.
        if (identifier == u"hl7_to_excel") {
            // Still inside the try: an exception while the warning is made fails the run, although
            // the output is already there.
            const QString warning = converter.hl7_to_excel_warning(positional[1]);
            if (!warning.isEmpty())
                report_failure(u"warning: "_s + warning, EXIT_OK);
        }
    } catch (const std::exception& e) {
        return report_failure(failure_text(e));
    }
    return EXIT_OK;
}
