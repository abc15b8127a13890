// tolvane-cli deidentify [--key-file F] <input> <output>
// tolvane-cli deidentify [--key-file F] --output-dir D <input>...
#include "cli/commands.h"

#include "core/conversion/conversion_error.h"
#include "core/deid/deidentifier.h"
#include "core/message/text_file.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString DEIDENTIFY_USAGE = u"deidentify [--key-file F] <input> <output>, or deidentify [--key-file F] "
                                 "--output-dir D <input>..."_s;

// Goes to stderr, apart from anything on stdout. ordered_json keeps the keys in the order they are
// added here, and the paths in the order of report.paths.
void print_report(const DeidentificationReport& report)
{
    nlohmann::ordered_json paths = nlohmann::ordered_json::object();
    for (const auto& entry : report.paths)
        paths[entry.path.toStdString()] = entry.replaced;
    nlohmann::ordered_json json;
    json["files"] = report.files;
    json["messages"] = report.messages;
    json["values_replaced"] = report.values;
    json["residues_replaced"] = report.residues;
    json["paths"] = std::move(paths);
    const std::string text = json.dump(2) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

// Works in stages that must keep their order: arguments, key, list of jobs, checks on the output
// paths, de-identification in memory, writing, report. Up to the writing stage a return leaves the
// disk as it was.
int run_deidentify(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption key_file(u"key-file"_s,
                                      u"A file of 32 or more random bytes: the same key gives the same surrogates."_s,
                                      u"F"_s);
    const QCommandLineOption output_dir(u"output-dir"_s, u"Write each input under its own name into D."_s, u"D"_s);
    parser.addOption(key_file);
    parser.addOption(output_dir);
    if (!parser.parse(arguments))
        return report_failure(u"deidentify: %1"_s.arg(parser.errorText()), EXIT_USAGE);
    const QStringList paths = parser.positionalArguments();
    const bool to_folder = parser.isSet(output_dir);
    // With --output-dir one input is enough; without it there must be exactly two paths, the input
    // and the output.
    if ((to_folder && paths.isEmpty()) || (!to_folder && paths.size() != 2))
        return report_failure(u"deidentify takes "_s + DEIDENTIFY_USAGE, EXIT_USAGE);

    QByteArray key;
    if (parser.isSet(key_file)) {
        try {
            key = read_binary_file(parser.value(key_file));
        } catch (const std::exception& e) {
            return report_exception(e, EXIT_USAGE);
        }
        if (key.size() < SurrogateGenerator::MIN_KEY_BYTES) {
            return report_failure(u"the key file %1 holds %2 bytes; a key needs at least %3 random bytes"_s.arg(
                                      parser.value(key_file), QString::number(key.size()),
                                      QString::number(SurrogateGenerator::MIN_KEY_BYTES)),
                                  EXIT_USAGE);
        }
    } else {
        // This key is neither printed nor stored here, so a later run cannot be given it to repeat
        // the surrogates.
        key = SurrogateGenerator::random_key();
    }

    struct Job
    {
        QString input;
        QString output;
    };
    std::vector<Job> jobs;
    if (to_folder) {
        const QString folder = parser.value(output_dir);
        if (!QFileInfo(folder).isDir())
            return report_failure(u"the output folder %1 does not exist"_s.arg(folder), EXIT_USAGE);
        // Only the file name is kept, so a/x.hl7 and b/x.hl7 both become D/x.hl7; the loop below
        // refuses such a pair.
        for (const QString& input : paths)
            jobs.push_back({input, QDir(folder).filePath(QFileInfo(input).fileName())});
    } else {
        jobs.push_back({paths[0], paths[1]});
    }
    // Each output is compared with the earlier ones, so every pair is looked at once. A job's
    // input is compared with its own output only: the two-path form has a single job, and in
    // folder mode an output that already exists, which another job's input would, is refused
    // further down.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        for (std::size_t j = 0; j < i; ++j) {
            if (same_file(jobs[j].output, job.output))
                return report_failure(u"two inputs would be written to %1"_s.arg(job.output), EXIT_USAGE);
        }
        if (same_file(job.input, job.output))
            return report_failure(u"%1 would replace its own input; the input is never changed"_s.arg(job.output),
                                  EXIT_USAGE);
    }

    // An existing file in the output folder is never replaced: found before anything is written, so a
    // refused run leaves no output at all (the rename itself refuses too, should one appear meanwhile).
    if (to_folder) {
        for (const Job& job : jobs) {
            // exists() follows a link and is false when its target is gone, so a dangling link has
            // to be asked for separately.
            if (QFileInfo::exists(job.output) || QFileInfo(job.output).isSymLink())
                return report_failure(u"Output file already exists: %1"_s.arg(job.output), EXIT_FAILED);
        }
    }

    // Every input is read and de-identified before anything is written, so an unreadable input leaves no
    // output behind; one Deidentifier for the whole run keeps the surrogates the same across the files.
    Deidentifier deidentifier(key);
    // results[i] belongs to jobs[i]. The writing loop relies on that, so no input may be skipped
    // here; a failed one ends the run.
    std::vector<QByteArray> results;
    for (const Job& job : jobs) {
        try {
            results.push_back(deidentifier.deidentify_utf8(read_binary_file(job.input), job.input));
            deidentifier.count_file();
        } catch (const std::exception& e) {
            return report_exception(e, EXIT_USAGE);
        }
    }
    WriteOptions options;
    // The two-path form may replace an existing output; folder mode may not.
    options.replace_existing = !to_folder;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        try {
            // When a write fails, the outputs of earlier jobs stay on disk and no report is
            // printed.
            write_utf8_text_file(jobs[i].output, std::move(results[i]), options);
        } catch (const std::exception& e) {
            return report_exception(e, EXIT_FAILED);
        }
    }
    print_report(deidentifier.report());
    return EXIT_OK;
}
