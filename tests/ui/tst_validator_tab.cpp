/*
 * Drives a ValidatorTab through its named child widgets, as a user would, and checks what it
 * shows: the summary label and its style, the result rows with their colours, and the message
 * boxes. Each test builds its own tab around a ScriptedDialogs object, which answers file dialogs
 * from a queue of paths and records what was asked and shown. Text is put in the editor and the
 * button clicked, after which the widgets are read back at once, so validation and loading have to
 * finish within the click. Two tests take their cases from data tables, and the expected texts are
 * compared whole, down to emoji and spacing.
 */
#include "ui/validator_tab.h"

#include "scripted_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// Has no segment end of its own, so that load_file() can follow it with a different line ending.
// It must stay above VALID_ADT, which is built from it when the program starts.
const QString MSH_ADT = u"MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P|2.5"_s;
// Holds the four segments MSH, EVN, PID and PV1, the number the valid summary reports.
const QString VALID_ADT = MSH_ADT + u"\rEVN|A01\rPID|1||12345|\rPV1|1|I"_s;
// Style sheets are compared as whole strings, so a change of padding or font size in the tab has
// to be repeated here.
const QString VALID_STYLE = u"color: #2ECC71; padding: 5px; font-size: 9pt;"_s;
const QString INVALID_STYLE = u"color: #E74C3C; padding: 5px; font-size: 9pt;"_s;
const QString READY_STYLE = u"padding: 5px; font-size: 9pt;"_s;
const QString LOADED_STYLE = u"color: #6C5CE7; padding: 5px; font-size: 9pt;"_s;

// The same colours as in the label styles, in decimal: #2ECC71 is 46, 204, 113 and #E74C3C is 231,
// 76, 60.
const QColor GREEN(46, 204, 113);
const QColor YELLOW(241, 196, 15);
const QColor RED(231, 76, 60);

// Puts the type in MSH-9 and the version in MSH-12 of an otherwise valid message;
// with_msh("ADT^A01") equals VALID_ADT. Both values go into one arg() call, which fills the places
// in a single pass, so a percent sign in the type is not taken for a place.
QString with_msh(const QString& type, const QString& version = u"2.5"_s)
{
    return u"MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||%1|MSG001|P|%2\rEVN|A01\rPID|1||12345|\rPV1|1|I"_s.arg(
        type, version);
}

// A row as its three texts and the colour of its Severity column.
struct Row
{
    QStringList texts;
    // A row without a colour of its own reads back as black, the colour of a default brush, and so
    // matches none of the three constants.
    QColor severity_colour;
    bool more = false; // another column coloured, or child rows
};

} // namespace

// Needed for the "expected" column: Qt can store a QList<Row> in test data once Row itself is a
// known meta type.
Q_DECLARE_METATYPE(Row)

class TestValidatorTab : public QObject
{
    Q_OBJECT

private:
    // Ends the run with the name when no widget of that name and class exists, so the tests can
    // chain calls on the result.
    template <typename T>
    static T* child(ValidatorTab& tab, const QString& name)
    {
        T* widget = tab.findChild<T*>(name);
        if (!widget)
            qFatal("no widget named %s", qPrintable(name));
        return widget;
    }

    // click() runs the connected slots before it returns, so callers read the results straight
    // away.
    static void validate(ValidatorTab& tab, const QString& text)
    {
        child<QTextEdit>(tab, u"input_text"_s)->setPlainText(text);
        child<QPushButton>(tab, u"validate_btn"_s)->click();
    }

    // Copies the top-level rows into plain values that outlive the tree items. Columns 0 and 2 are
    // tested for a stored colour at all, not for a certain one, because only the Severity column
    // is meant to have one; together with child rows this ends up in the flag.
    static QList<Row> rows(ValidatorTab& tab)
    {
        QList<Row> result;
        QTreeWidget* tree = child<QTreeWidget>(tab, u"results_tree"_s);
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = tree->topLevelItem(i);
            result.append({{item->text(0), item->text(1), item->text(2)}, item->foreground(1).color(),
                           item->data(0, Qt::ForegroundRole).isValid() || item->data(2, Qt::ForegroundRole).isValid()
                               || item->childCount() != 0});
        }
        return result;
    }

private slots:
    void shows_result_data();
    void shows_result();
    void empty_input_is_refused();
    void clear_keeps_choices();
    void load_file();
    void load_failure_data();
    void load_failure();
};

// Each row gives a message, the two choices on the tab, and everything the tab must then show. An
// info row with the message type comes first: green with a check mark for a valid message, yellow
// without one otherwise. In the row with U+2028, QTextEdit::toPlainText() would turn that
// character into a line feed and so split PID in two, which the count of 4 segments would reveal.
void TestValidatorTab::shows_result_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QList<Row>>("expected");

    const QString valid_summary =
        u"✅ Message is valid! Message Type: ADT^A01 (Admit/Visit Notification) - 4 segments"_s;
    const QList<Row> valid_rows = {
        {{u"✅ Message Type: ADT^A01"_s, u"Info"_s, u"Admit/Visit Notification - 4 valid segments"_s}, GREEN}};
    QTest::newRow("valid ADT^A01") << VALID_ADT << u"Auto-detect"_s << false << valid_summary << VALID_STYLE
                                   << valid_rows;
    // Without strict mode the chosen version changes nothing.
    QTest::newRow("version ignored when not strict")
        << with_msh(u"ADT^A01"_s, u"2.4"_s) << u"2.5"_s << false << valid_summary << VALID_STYLE << valid_rows;

    // The missing MSH is reported twice, once as the wrong first segment and once as a required
    // segment. With PV1 that makes three errors; PID is present and EVN is not asked for.
    QTest::newRow("no MSH") << u"PID|1||12345|"_s << u"Auto-detect"_s << false
                            << u"❌ Validation failed: 3 error(s), 0 warning(s) | Message Type: Unknown (Unknown "
                               u"Event Type)"_s
                            << INVALID_STYLE
                            << QList<Row>{
                                   {{u"Message Type: Unknown"_s, u"Info"_s, u"Unknown Event Type"_s}, YELLOW},
                                   {{u"Missing MSH segment"_s, u"🔴 Error"_s,
                                     u"The first segment must be MSH (Message Header)"_s},
                                    RED},
                                   {{u"Missing required segment: MSH"_s, u"🔴 Error"_s,
                                     u"MSH (Message Header) is required"_s},
                                    RED},
                                   {{u"Missing required segment: PV1"_s, u"🔴 Error"_s,
                                     u"PV1 (Patient Visit) is required"_s},
                                    RED}};

    // An MSH segment with an empty type differs from no MSH at all: the type is still "Unknown"
    // but the description is empty, which leaves "()" in the summary and a leading " - " in the
    // detail text.
    QTest::newRow("empty MSH-9")
        << with_msh(QString()) << u"Auto-detect"_s << false
        << u"✅ Message is valid! Message Type: Unknown () - 4 segments"_s << VALID_STYLE
        << QList<Row>{{{u"✅ Message Type: Unknown"_s, u"Info"_s, u" - 4 valid segments"_s}, GREEN}};

    // Here MSH-8 to MSH-10 are empty. PV1 is present and only PID counts as missing, so there is
    // one error, and the detail text of the info row is empty because no segment count follows on
    // failure.
    QTest::newRow("empty MSH-9, invalid")
        << u"MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||||P|2.5\rPV1|1|I"_s << u"Auto-detect"_s << false
        << u"❌ Validation failed: 1 error(s), 0 warning(s) | Message Type: Unknown ()"_s << INVALID_STYLE
        << QList<Row>{{{u"Message Type: Unknown"_s, u"Info"_s, QString()}, YELLOW},
                      {{u"Missing required segment: PID"_s, u"🔴 Error"_s,
                        u"PID (Patient Identification) is required"_s},
                       RED}};

    // A third component names the message structure and is described by the first two.
    const std::pair<QString, QString> described[] = {{u"ORU^R01"_s, u"Unknown Event Type"_s},
                                                     {u"ADT^A01^ADT_A01"_s, u"Admit/Visit Notification"_s}};
    // Both types use the same four segments, so only the type and its description vary. ORU^R01
    // shows that a type without a known description can still be valid.
    for (const auto& [type, description] : described) {
        QTest::addRow("type %s", qPrintable(type))
            << with_msh(type) << u"Auto-detect"_s << false
            << u"✅ Message is valid! Message Type: %1 (%2) - 4 segments"_s.arg(type, description) << VALID_STYLE
            << QList<Row>{{{u"✅ Message Type: %1"_s.arg(type), u"Info"_s,
                            u"%1 - 4 valid segments"_s.arg(description)},
                           GREEN}};
    }

    // A line separator inside a field is a character of the field, not the end of a segment.
    QTest::newRow("line separator inside a field")
        << with_msh(u"ADT^A01"_s).replace(u"12345|"_s, u"12345|Doe\u2028John"_s) << u"Auto-detect"_s << false
        << valid_summary << VALID_STYLE << valid_rows;

    // A valid message with warnings shows the valid summary and its warning rows.
    QTest::newRow("strict version mismatch")
        << with_msh(u"ADT^A01"_s, u"2.4"_s) << u"2.5"_s << true << valid_summary << VALID_STYLE
        << QList<Row>{valid_rows[0],
                      {{u"HL7 version mismatch"_s, u"🟡 Warning"_s, u"Expected 2.5, got 2.4"_s}, YELLOW}};

    // PV1 is missing, which is the one error. The three warnings are the two encoding characters
    // where four are expected, and two for ZZZ, which has neither fields nor separators. The error
    // is listed before the encoding warning although that concerns the first segment, so rows go
    // by severity and not by position.
    QTest::newRow("errors then warnings")
        << u"MSH|^~|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P|2.5\rPID|1||12345|\rZZZ"_s
        << u"Auto-detect"_s << true
        << u"❌ Validation failed: 1 error(s), 3 warning(s) | Message Type: ADT^A01 (Admit/Visit Notification)"_s
        << INVALID_STYLE
        << QList<Row>{
               {{u"Message Type: ADT^A01"_s, u"Info"_s, u"Admit/Visit Notification"_s}, YELLOW},
               {{u"Missing required segment: PV1"_s, u"🔴 Error"_s, u"PV1 (Patient Visit) is required"_s}, RED},
               {{u"Encoding characters incomplete"_s, u"🟡 Warning"_s, u"Expected 4 encoding characters, got '^~'"_s},
                YELLOW},
               {{u"Unknown segment ZZZ has no fields"_s, u"🟡 Warning"_s, u"Segment should have at least 2 fields"_s},
                YELLOW},
               {{u"Missing field separators"_s, u"🟡 Warning"_s, u"Segment ZZZ has no '|' separators"_s}, YELLOW}};
}

void TestValidatorTab::shows_result()
{
    QFETCH(QString, text);
    QFETCH(QString, version);
    QFETCH(bool, strict);
    QFETCH(QString, summary);
    QFETCH(QString, style);
    QFETCH(QList<Row>, expected);

    ScriptedDialogs dialogs;
    ValidatorTab tab(nullptr, &dialogs);
    child<QComboBox>(tab, u"version_combo"_s)->setCurrentText(version);
    // setCurrentText() on a combo box that is not editable ignores a text it does not hold, so a
    // wrong version in the table would otherwise go unnoticed.
    QCOMPARE(child<QComboBox>(tab, u"version_combo"_s)->currentText(), version);
    child<QCheckBox>(tab, u"strict_check"_s)->setChecked(strict);

    // A first run on another message: the second run's rows replace its rows.
    validate(tab, u"PID|1\rZZZ\rQQQ"_s);
    validate(tab, text);

    QCOMPARE(dialogs.shown.size(), 0);
    QLabel* summary_label = child<QLabel>(tab, u"summary_label"_s);
    QCOMPARE(summary_label->text(), summary);
    QCOMPARE(summary_label->styleSheet(), style);
    // The tab is never shown, so isVisible() would be false in any case. isHidden() tells whether
    // the bar itself was hidden.
    QVERIFY(child<QProgressBar>(tab, u"progress_bar"_s)->isHidden());

    const QList<Row> shown = rows(tab);
    // The sizes are compared first because a failed QCOMPARE leaves the test, which keeps the
    // index below within both lists.
    QCOMPARE(shown.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(shown[i].texts, expected[i].texts);
        QCOMPARE(shown[i].severity_colour, expected[i].severity_colour);
        QVERIFY(!shown[i].more);
    }
}

// A valid run comes first so that there is a summary and a row to lose. The refused run must leave
// both as they were.
void TestValidatorTab::empty_input_is_refused()
{
    ScriptedDialogs dialogs;
    ValidatorTab tab(nullptr, &dialogs);
    validate(tab, VALID_ADT);
    const QString summary = child<QLabel>(tab, u"summary_label"_s)->text();

    // Only white space, including U+3000, the ideographic space, so a check limited to ASCII
    // blanks would let it through.
    validate(tab, u" \n\t\u3000\n"_s);

    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
    QCOMPARE(dialogs.shown[0].title, u"Validation Error"_s);
    QCOMPARE(dialogs.shown[0].text, u"Please enter a message to validate."_s);
    QCOMPARE(child<QLabel>(tab, u"summary_label"_s)->text(), summary);
    QCOMPARE(child<QTreeWidget>(tab, u"results_tree"_s)->topLevelItemCount(), 1);
}

void TestValidatorTab::clear_keeps_choices()
{
    ScriptedDialogs dialogs;
    ValidatorTab tab(nullptr, &dialogs);
    QComboBox* version_combo = child<QComboBox>(tab, u"version_combo"_s);
    // Texts and order are both fixed here, and "Auto-detect" must be the starting choice at index
    // 0.
    const QStringList items = {u"Auto-detect"_s, u"2.3"_s, u"2.4"_s, u"2.5"_s, u"2.6"_s, u"2.7"_s, u"2.8"_s,
                               u"2.9"_s};
    QStringList shown_items;
    for (int i = 0; i < version_combo->count(); ++i)
        shown_items.append(version_combo->itemText(i));
    QCOMPARE(shown_items, items);
    QCOMPARE(version_combo->currentIndex(), 0);
    QVERIFY(!child<QCheckBox>(tab, u"strict_check"_s)->isChecked());

    // Both choices are moved away from their defaults, since otherwise a reset by the clear button
    // would look the same as keeping them.
    version_combo->setCurrentText(u"2.5"_s);
    child<QCheckBox>(tab, u"strict_check"_s)->setChecked(true);
    validate(tab, VALID_ADT);
    child<QPushButton>(tab, u"clear_btn"_s)->click();

    QVERIFY(child<QTextEdit>(tab, u"input_text"_s)->toPlainText().isEmpty());
    QCOMPARE(child<QTreeWidget>(tab, u"results_tree"_s)->topLevelItemCount(), 0);
    QCOMPARE(child<QLabel>(tab, u"summary_label"_s)->text(), u"Ready"_s);
    QCOMPARE(child<QLabel>(tab, u"summary_label"_s)->styleSheet(), READY_STYLE);
    QVERIFY(child<QProgressBar>(tab, u"progress_bar"_s)->isHidden());
    QCOMPARE(version_combo->currentText(), u"2.5"_s);
    QVERIFY(child<QCheckBox>(tab, u"strict_check"_s)->isChecked());
    QCOMPARE(dialogs.shown.size(), 0);
}

void TestValidatorTab::load_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name holds an entity and a tag on purpose. A label that took it for rich text would show
    // it changed, so the text and the plain text format are both checked below.
    const QString path = dir.filePath(u"admit &amp; <b>1.hl7"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The three line endings \r\n, \r and \n each have to become one line feed in the editor, with
    // no empty line from the pair. The ü takes two bytes and shows that the file is read as UTF-8.
    file.write((MSH_ADT + u"\r\nEVN|A01\rPID|1||Müller|\nPV1|1|I"_s).toUtf8());
    // Closing writes out the buffered bytes, which the tab needs as it opens the same path while
    // this object still exists.
    file.close();

    ScriptedDialogs dialogs;
    ValidatorTab tab(nullptr, &dialogs);
    // Leaves result rows behind, so that their removal by the load can be seen.
    validate(tab, u"PID|1"_s);
    const int rows_before = child<QTreeWidget>(tab, u"results_tree"_s)->topLevelItemCount();

    // One path for two clicks: the first takes it, and the second finds the queue empty, which
    // stands for a cancelled dialog.
    dialogs.paths.enqueue(path);
    child<QPushButton>(tab, u"load_btn"_s)->click();

    QCOMPARE(dialogs.asked.size(), 1);
    QCOMPARE(dialogs.asked[0].kind, u"open"_s);
    QCOMPARE(dialogs.asked[0].caption, u"Select HL7 File"_s);
    QCOMPARE(dialogs.asked[0].dir, QString());
    QCOMPARE(dialogs.asked[0].filter, u"HL7 Files (*.hl7 *.txt);;All Files (*.*)"_s);
    QCOMPARE(dialogs.shown.size(), 0);
    QCOMPARE(child<QTextEdit>(tab, u"input_text"_s)->toPlainText(),
             MSH_ADT + u"\nEVN|A01\nPID|1||Müller|\nPV1|1|I"_s);
    QLabel* summary_label = child<QLabel>(tab, u"summary_label"_s);
    QCOMPARE(summary_label->text(), u"Loaded: admit &amp; <b>1.hl7"_s);
    QCOMPARE(summary_label->textFormat(), Qt::PlainText);
    QCOMPARE(summary_label->styleSheet(), LOADED_STYLE);
    // Loading does not validate, and the results of the previous message go.
    QVERIFY(rows_before > 0);
    QCOMPARE(child<QTreeWidget>(tab, u"results_tree"_s)->topLevelItemCount(), 0);

    // Cancel changes nothing.
    child<QPushButton>(tab, u"load_btn"_s)->click();
    // The second request shows that the dialog did open, so the unchanged label comes from the
    // cancel and not from a click without effect.
    QCOMPARE(dialogs.asked.size(), 2);
    QCOMPARE(summary_label->text(), u"Loaded: admit &amp; <b>1.hl7"_s);
    QCOMPARE(dialogs.shown.size(), 0);

    // The loaded text validates as the file's message.
    child<QPushButton>(tab, u"validate_btn"_s)->click();
    QCOMPARE(summary_label->text(),
             u"✅ Message is valid! Message Type: ADT^A01 (Admit/Visit Notification) - 4 segments"_s);
}

void TestValidatorTab::load_failure_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("reason");
    // 0xFC is ü in Latin-1 but never occurs in UTF-8. The hex escape ends at the "l", which is not
    // a hex digit.
    QTest::newRow("not UTF-8") << QByteArray("MSH|^~\\&|A\rPID|1||M\xfcller") << u"not valid UTF-8"_s;
    QTest::newRow("missing") << QByteArray() << u"Cannot open"_s;
}

void TestValidatorTab::load_failure()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"message.hl7"_s);
    if (!content.isEmpty()) {
        // The file object lives in this block only, so it is closed and its bytes are on disk
        // before the tab opens the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    ScriptedDialogs dialogs;
    ValidatorTab tab(nullptr, &dialogs);
    // Marks the editor, to show that a failed load leaves its text alone.
    child<QTextEdit>(tab, u"input_text"_s)->setPlainText(u"kept"_s);
    dialogs.paths.enqueue(path);
    child<QPushButton>(tab, u"load_btn"_s)->click();

    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].kind, u"warning"_s);
    QCOMPARE(dialogs.shown[0].title, u"Error"_s);
    QVERIFY2(dialogs.shown[0].text.startsWith(u"Failed to load file: "_s), qPrintable(dialogs.shown[0].text));
    // Looks for the reason anywhere in the text, as the message may say more than that, and prints
    // the whole text on failure.
    QVERIFY2(dialogs.shown[0].text.contains(reason), qPrintable(dialogs.shown[0].text));
    QCOMPARE(child<QTextEdit>(tab, u"input_text"_s)->toPlainText(), u"kept"_s);
    QCOMPARE(child<QLabel>(tab, u"summary_label"_s)->text(), u"Ready"_s);
}

QTEST_MAIN(TestValidatorTab)
#include "tst_validator_tab.moc"
