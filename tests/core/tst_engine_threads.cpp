// The engines on many threads at once, as the converter tab's worker, a batch and a save run side by side:
// every conversion, each on its own FileConverter, gives on every thread what it gives alone. Built with
// ThreadSanitizer by `make tsan`, where any report fails the run.
#include "core/conversion/conversion_error.h"
#include "core/conversion/conversion_types.h"
#include "core/diff/diff_engine.h"
#include "core/conversion/file_converter.h"
#include "core/message/text_file.h"
#include "core/validation/validator.h"
#include "sample_messages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

class TestEngineThreads : public QObject
{
    Q_OBJECT

private slots:
    void conversions_side_by_side();
};

// Threads are std::thread rather than QThread so that ThreadSanitizer sees every start and join.
void TestEngineThreads::conversions_side_by_side()
{
    QTemporaryDir dir;
    const QString message_path = dir.filePath(u"message.hl7"_s);
    QVERIFY(QFile::copy(sample_message_path(u"adt_a01_v2.8_full_segments_lf.hl7"_s), message_path));
    const QString message = read_text_file(message_path);

    // The inputs of every conversion and what each gives on one thread.
    const FileConverter converter;
    QHash<QString, QString> input_for;
    QHash<QString, QString> expected;
    for (const ConversionType& type : conversion_types()) {
        if (type.identifier.startsWith(u"hl7_to_"))
            input_for[type.identifier] = message_path;
    }
    for (const ConversionType& type : conversion_types()) {
        if (type.identifier.startsWith(u"hl7_to_"))
            continue;
        const QString exporter = u"hl7_to_"_s + type.identifier.section(u'_', 0, 0);
        const QString source = dir.filePath(u"source"_s + extension_for_identifier(exporter));
        converter.convert_file(exporter, message_path, source);
        input_for[type.identifier] = source;
    }
    for (const ConversionType& type : conversion_types()) {
        if (type.identifier != u"hl7_to_excel" && type.identifier != u"hl7_to_pdf")
            expected[type.identifier] = converter.convert_string(type.identifier, input_for[type.identifier]);
    }

    constexpr int ROUNDS = 4;
    std::atomic<int> failures{0};
    std::vector<QString> failure_texts(64);
    std::vector<std::thread> threads;
    const auto fail = [&](const QString& text) {
        const int n = failures.fetch_add(1);
        if (n < int(failure_texts.size()))
            failure_texts[size_t(n)] = text;
    };
    // One thread per conversion: the file operation, as a worker and a batch call it, and its text.
    int index = 0;
    for (const ConversionType& type : conversion_types()) {
        const QString identifier = type.identifier;
        const QString input = input_for[identifier];
        const QString want = expected.value(identifier);
        const QString output_folder = dir.filePath(u"out%1"_s.arg(index++));
        QDir().mkpath(output_folder);
        threads.emplace_back([=, &fail] {
            const FileConverter own;
            for (int round = 0; round < ROUNDS; ++round) {
                const QString output = u"%1/out%2%3"_s.arg(output_folder).arg(round).arg(type.extension);
                try {
                    own.convert_file(identifier, input, output, WriteOptions{false, true});
                    if (!want.isNull() && own.convert_string(identifier, input) != want)
                        fail(identifier + u": another result on a thread"_s);
                } catch (const ConversionError& e) {
                    fail(identifier + u": "_s + e.text());
                }
            }
            sync_file_system(output_folder);
        });
    }
    // A save of the same text over one file, again and again, as the converter tab's Save Output does.
    threads.emplace_back([&] {
        const QString target = dir.filePath(u"saved.hl7"_s);
        for (int round = 0; round < ROUNDS * 4; ++round) {
            try {
                write_text_file(target, message);
                if (read_text_file(target) != message)
                    fail(u"save: the file differs"_s);
            } catch (const ConversionError& e) {
                fail(u"save: "_s + e.text());
            }
        }
    });
    // The engines of the tabs that work on the GUI thread.
    threads.emplace_back([&] {
        const HL7Validator validator;
        const DiffEngine engine;
        for (int round = 0; round < ROUNDS * 4; ++round) {
            if (validator.validate_message(message).total_messages == 0)
                fail(u"validate: no segments"_s);
            if (!engine.compare(message, message).identical)
                fail(u"compare: not identical"_s);
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < std::min<int>(failures, int(failure_texts.size())); ++i)
        qWarning("%s", qPrintable(failure_texts[size_t(i)]));
    QCOMPARE(failures.load(), 0);
}

QTEST_MAIN(TestEngineThreads) // a GUI application: the PDF report lays out text
#include "tst_engine_threads.moc"
