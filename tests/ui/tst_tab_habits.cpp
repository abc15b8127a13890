// What every tab owes a desktop user: controls that show their whole text under the theme, keyboard shortcuts
// on the shown tab only, and files dropped on its editors and lists.
#include "main_window.h"
#include "ui/batch_converter_tab.h"
#include "ui/converter_tab.h"
#include "ui/diff_viewer_tab.h"
#include "ui/styles.h"
#include "ui/validator_tab.h"

#include "scripted_dialogs.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

// Test data keeps its columns by meta type, so the "keys" column needs QKeyCombination declared as
// one, at global scope and before shortcuts_data() uses it.
Q_DECLARE_METATYPE(QKeyCombination)

namespace {

// Segments end in a carriage return, as HL7 has them. The editors hand text back with line feeds,
// so dropped_files_open() compares against a copy with each \r turned into \n.
const QByteArray MESSAGE = "MSH|^~\\&|APP|FAC|REC|RFAC|20240101120000||ADT^A01|MSG001|P|2.5\rPID|1||12345\r";

// Searches all descendants, not just direct children. A name that is missing, or that belongs to a
// widget of another class, ends the whole run through qFatal, so callers use the pointer without a
// check.
template <typename T>
T* child(QWidget* parent, const QString& name)
{
    T* widget = parent->findChild<T*>(name);
    if (!widget)
        qFatal("no widget named %s", qPrintable(name));
    return widget;
}

// The tabs in a themed window of their own, with scripted dialogs; the named one is shown.
struct ThemedTabs
{
    // Declared before the window because members are destroyed in reverse order: the tabs, which
    // were given a pointer to these dialogs, are deleted with the window while the dialogs still
    // exist.
    ScriptedDialogs dialogs;
    QTabWidget window;
    // The tabs start without a parent. addTab() in the constructor gives them one, and the window
    // then owns and deletes them.
    ConverterTab* converter = new ConverterTab(nullptr, &dialogs);
    ValidatorTab* validator = new ValidatorTab(nullptr, &dialogs);
    DiffViewerTab* diff = new DiffViewerTab(nullptr, &dialogs);
    BatchConverterTab* batch = new BatchConverterTab(nullptr, &dialogs);

    // Shows the window but does not wait for it. A test that sends keys has to wait for the window
    // to become active itself.
    explicit ThemedTabs(const QString& shown)
    {
        window.setStyleSheet(MODERN_STYLE);
        for (QWidget* tab : {static_cast<QWidget*>(converter), static_cast<QWidget*>(validator),
                             static_cast<QWidget*>(diff), static_cast<QWidget*>(batch)})
            window.addTab(tab, QString::fromLatin1(tab->metaObject()->className()));
        // A tab widget makes the first page added its current one, so the wanted page is chosen
        // once all four are in.
        window.setCurrentWidget(tab(shown));
        window.resize(1200, 750);
        window.show();
    }

    // The batch tab has no test of its own: a name other than the three compared here yields it.
    QWidget* tab(const QString& name) const
    {
        if (name == u"converter")
            return converter;
        if (name == u"validator")
            return validator;
        if (name == u"diff")
            return diff;
        return batch;
    }
};

// Plays a drag by sending its two events straight to the target, which callers give as the
// viewport, the part of a scroll area that lies under the pointer. A failed check returns from
// this function only; the test is marked as failed while its caller carries on.
void drop(QWidget* target, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    // The enter event goes first because Qt delivers a drop to the widget that accepted the drag.
    // Both events only point to the mime data, which therefore has to outlive them.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    QVERIFY(dropped.isAccepted());
}

} // namespace

// One temporary directory serves all the tests and is removed with the object, so they write under
// names that do not clash. Qt Test runs the slots in the order declared and calls shortcuts() once
// for each row of shortcuts_data().
class TestTabHabits : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other tests, and a failure here keeps them from running, so they need not
    // check the directory again.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void controls_show_their_whole_text();
    void shortcuts_data();
    void shortcuts();
    void dropped_files_open();
    void dropped_folder_adds_its_files();

private:
    QTemporaryDir dir;

    // The name may hold subfolders, such as folder/inner/c.hl7, which mkpath() creates first.
    // Bytes are written without text translation, so \r stays as given, and the file is closed on
    // return, before a tab reads it.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
};

// Under the theme, no button, combo box, check box or group box of any tab is smaller than it asks to be, and
// a button is wider than its text.
void TestTabHabits::controls_show_their_whole_text()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < window.tab_widget->count(); ++i) {
        // Controls on a page that is not current are not visible and would be skipped below, so
        // each page is brought to the front in turn. Pending events are handled before measuring
        // so that its layout is up to date.
        window.tab_widget->setCurrentIndex(i);
        QWidget* tab = window.tab_widget->widget(i);
        QCoreApplication::processEvents();
        const QList<QWidget*> controls = tab->findChildren<QWidget*>();
        int checked = 0;
        for (QWidget* control : controls) {
            // findChildren() also returns the inner parts of compound widgets, so the list is
            // narrowed to the visible controls of interest. Check boxes are covered by
            // QAbstractButton.
            if (!control->isVisible()
                || !(qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control)
                     || qobject_cast<QGroupBox*>(control)))
                continue;
            ++checked;
            const QString what = u"%1 %2 on %3"_s.arg(QString::fromLatin1(control->metaObject()->className()),
                                                       control->objectName(), window.tab_widget->tabText(i));
            const QSize hint = control->sizeHint();
            QVERIFY2(control->width() >= hint.width() && control->height() >= hint.height(),
                     qPrintable(u"%1: %2x%3 for a hint of %4x%5"_s.arg(what)
                                    .arg(control->width())
                                    .arg(control->height())
                                    .arg(hint.width())
                                    .arg(hint.height())));
            // The comparison is strict: a text 80 pixels wide needs a button of at least 81.
            // Buttons without text have nothing to measure.
            if (auto* button = qobject_cast<QAbstractButton*>(control); button && !button->text().isEmpty())
                QVERIFY2(button->width() > button->fontMetrics().horizontalAdvance(button->text()), qPrintable(what));
        }
        // Keeps a page from passing because nothing was found on it: at least three controls must
        // have been measured.
        QVERIFY(checked > 2);
    }
}

// In each row just one of the last two columns is filled: the key either opens a file dialog or,
// as the tab is still empty, brings up a warning. Ctrl+O and Ctrl+Return occur for all four tabs
// and Ctrl+Shift+O for two, so a hidden tab that answered as well would be noticed. Values are
// streamed in column order.
void TestTabHabits::shortcuts_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QKeyCombination>("keys");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("asked");   // the dialog the key opens, or empty
    QTest::addColumn<QString>("warning"); // the box it shows, or empty

    const auto ctrl = [](Qt::Key key) { return QKeyCombination(Qt::ControlModifier, key); };
    const auto ctrl_shift = [](Qt::Key key) { return QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, key); };
    QTest::newRow("converter open") << u"converter"_s << ctrl(Qt::Key_O) << u"input_btn"_s << u"Select Input File"_s
                                    << QString();
    QTest::newRow("converter convert") << u"converter"_s << ctrl(Qt::Key_Return) << u"convert_btn"_s << QString()
                                       << u"Please enter an HL7 message or load a file."_s;
    QTest::newRow("validator load") << u"validator"_s << ctrl(Qt::Key_O) << u"load_btn"_s << u"Select HL7 File"_s
                                    << QString();
    QTest::newRow("validator validate") << u"validator"_s << ctrl(Qt::Key_Return) << u"validate_btn"_s << QString()
                                        << u"Please enter a message to validate."_s;
    QTest::newRow("diff left") << u"diff"_s << ctrl(Qt::Key_O) << u"load_left_btn"_s << u"Select Left Message"_s
                               << QString();
    QTest::newRow("diff right") << u"diff"_s << ctrl_shift(Qt::Key_O) << u"load_right_btn"_s
                                << u"Select Right Message"_s << QString();
    QTest::newRow("diff compare") << u"diff"_s << ctrl(Qt::Key_Return) << u"compare_btn"_s << QString()
                                  << u"Please load or enter messages to compare."_s;
    QTest::newRow("batch files") << u"batch"_s << ctrl(Qt::Key_O) << u"add_files_btn"_s << u"Select Files"_s
                                 << QString();
    QTest::newRow("batch folder") << u"batch"_s << ctrl_shift(Qt::Key_O) << u"add_folder_btn"_s << u"Select Folder"_s
                                  << QString();
    QTest::newRow("batch start") << u"batch"_s << ctrl(Qt::Key_Return) << u"start_btn"_s << QString()
                                 << u"Please add files to convert."_s;
}

// Each key acts on the shown tab only, and the button's tool tip names it.
void TestTabHabits::shortcuts()
{
    QFETCH(QString, tab);
    QFETCH(QKeyCombination, keys);
    QFETCH(QString, button);
    QFETCH(QString, asked);
    QFETCH(QString, warning);
    // Each row gets fresh tabs and dialogs, so the counts below start at zero and no input is left
    // over to suppress a warning.
    ThemedTabs tabs(tab);
    // Qt matches shortcuts in the active window, so a key sent before this point could be lost.
    QVERIFY(QTest::qWaitForWindowActive(&tabs.window));

    // NativeText gives the platform's own spelling, so the expected ending is "(Ctrl+O)" on Linux
    // but uses symbols on macOS.
    const QString key_text = QKeySequence(keys).toString(QKeySequence::NativeText);
    QVERIFY2(child<QAbstractButton>(tabs.tab(tab), button)->toolTip().endsWith(u"(%1)"_s.arg(key_text)),
             qPrintable(child<QAbstractButton>(tabs.tab(tab), button)->toolTip()));
    // The key goes to the window rather than to the button, so it has to be found as a shortcut.
    QTest::keyClick(&tabs.window, keys.key(), keys.keyboardModifiers());
    // A shortcut clicks its button the way a press shows, a moment later.
    QTRY_COMPARE(tabs.dialogs.asked.size() + tabs.dialogs.shown.size(), 1);
    QTest::qWait(150); // and once only: the hidden tabs' buttons of the same key stay still
    if (asked.isEmpty()) {
        QVERIFY(tabs.dialogs.asked.isEmpty());
    } else {
        // Counted again after the wait, as a late click from a second tab would have made it two.
        QCOMPARE(tabs.dialogs.asked.size(), 1);
        QCOMPARE(tabs.dialogs.asked[0].caption, asked);
    }
    if (warning.isEmpty()) {
        QVERIFY(tabs.dialogs.shown.isEmpty());
    } else {
        QCOMPARE(tabs.dialogs.shown.size(), 1);
        QCOMPARE(tabs.dialogs.shown[0].text, warning);
    }
}

// A file dropped on an editor opens as if chosen in the tab's file dialog.
void TestTabHabits::dropped_files_open()
{
    const QString path = write(u"dropped.hl7"_s, MESSAGE);
    const QString text = QString::fromUtf8(MESSAGE).replace(u'\r', u'\n');
    {
        ThemedTabs tabs(u"converter"_s);
        // Chosen explicitly so that the outcome does not depend on the conversion the combo box
        // starts with.
        child<QComboBox>(tabs.converter, u"conversion_combo"_s)->setCurrentText(u"HL7 → JSON"_s);
        drop(child<QTextEdit>(tabs.converter, u"input_text"_s)->viewport(), {path});
        // The load may still be running when drop() returns. The validator block below checks its
        // editor at once, so that tab has to finish loading within the drop event.
        QTRY_VERIFY(!tabs.converter->input_pending());
        QCOMPARE(tabs.converter->input_file, path);
        QCOMPARE(child<QTextEdit>(tabs.converter, u"input_text"_s)->toPlainText(), text);
        QCOMPARE(child<QLabel>(tabs.converter, u"status_label"_s)->text(), u"Loaded: dropped.hl7"_s);
        QVERIFY(tabs.dialogs.asked.isEmpty());
    }
    {
        ThemedTabs tabs(u"validator"_s);
        drop(child<QTextEdit>(tabs.validator, u"input_text"_s)->viewport(), {path});
        QCOMPARE(child<QTextEdit>(tabs.validator, u"input_text"_s)->toPlainText(), text);
        QCOMPARE(child<QLabel>(tabs.validator, u"summary_label"_s)->text(), u"Loaded: dropped.hl7"_s);
    }
    {
        ThemedTabs tabs(u"diff"_s);
        drop(child<QAbstractScrollArea>(tabs.diff, u"right_text"_s)->viewport(), {path});
        // The content must be in place as soon as the drop is handled; only what load_pending()
        // reports is waited for. The empty left side then shows that the file reached the side it
        // was dropped on and no other.
        QCOMPARE(tabs.diff->right_content, text);
        QTRY_VERIFY(!tabs.diff->load_pending());
        QVERIFY(tabs.diff->left_content.isEmpty());
    }
    // A file that cannot be read is reported as from the dialog.
    {
        ThemedTabs tabs(u"validator"_s);
        // The byte 0xFF never occurs in UTF-8, so decoding has to fail.
        drop(child<QTextEdit>(tabs.validator, u"input_text"_s)->viewport(), {write(u"bad.hl7"_s, "MSH|\xff")});
        QCOMPARE(tabs.dialogs.shown.size(), 1);
        QVERIFY(tabs.dialogs.shown[0].text.startsWith(u"Failed to load file: "_s));
    }
}

// On the batch list, dropped files are added and a dropped folder adds the files it holds that the chosen
// conversion reads, in name order.
void TestTabHabits::dropped_folder_adds_its_files()
{
    // The folder is built to tell the rules apart: b.hl7 is written before A.txt but must be
    // listed after it, notes.csv is the wrong kind for the starting conversion, and inner/c.hl7
    // lies a level too deep to be taken.
    const QString one = write(u"folder/b.hl7"_s, MESSAGE);
    const QString two = write(u"folder/A.txt"_s, MESSAGE);
    write(u"folder/notes.csv"_s, "Segment,Content\n");
    write(u"folder/inner/c.hl7"_s, MESSAGE);
    const QString single = write(u"single.hl7"_s, MESSAGE);
    ThemedTabs tabs(u"batch"_s);
    auto* list = child<QListWidget>(tabs.batch, u"file_list"_s);
    // The single file comes first in the drop and stays first in the list, so names are sorted
    // within the folder and not over the whole list.
    drop(list->viewport(), {single, QFileInfo(one).path()});
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    QCOMPARE(names, (QStringList{u"single.hl7"_s, u"A.txt"_s, u"b.hl7"_s}));
    QCOMPARE(child<QLabel>(tabs.batch, u"file_count_label"_s)->text(), u"3 file(s) selected"_s);

    // Under an import, the folder gives the import's own kind of file.
    child<QComboBox>(tabs.batch, u"conversion_combo"_s)->setCurrentText(u"CSV → HL7"_s);
    // The answer is queued before the click because the click opens the directory dialog at once
    // and takes its path from this queue.
    tabs.dialogs.paths.enqueue(QFileInfo(one).path());
    child<QPushButton>(tabs.batch, u"add_folder_btn"_s)->click();
    // The three files already listed stay and only notes.csv joins them at the end, at index 3.
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->item(3)->text(), u"notes.csv"_s);
    QCOMPARE(tabs.dialogs.asked.last().kind, u"directory"_s);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included after it.
QTEST_MAIN(TestTabHabits)
#include "tst_tab_habits.moc"
