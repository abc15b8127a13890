// "De-identify Message" in the message editors: one undoable step, the counts in the status bar, and the
// same surrogates for the same patient in the left and right editors of a comparison.
#include "ui/deidentify_action.h"
#include "ui/converter_tab.h"
#include "ui/diff_viewer_tab.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>

using namespace Qt::StringLiterals;

namespace {

// The NTE line repeats the given name, the family name and the MRN of the PID in prose. These are
// the 3 free-text replacements that both tests expect.
const QString MESSAGE = u"MSH|^~\\&|ADT1|H|LAB|H|20240315081500||ADT^A01|MSG1|P|2.5.1\n"
                        "PID|1||PAT774411^^^NWH^MR||Brackwater^Oriana||19530412|F|||4471 Larkspur Lane^^Millbrook^AL^35054\n"
                        "NTE|1||Oriana Brackwater, MRN PAT774411\n"_s;

QMenu* open_menu()
{
    // A popup menu is a top-level widget of its own, so it is found here and not among the
    // children of the editor. The first visible one wins, so a test must close its menu before it
    // opens another.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

QAction* menu_entry(QWidget* editor, const QString& text)
{
    // The event goes to the viewport, which is where a scroll area receives mouse and context menu
    // events. The editor must be a QAbstractScrollArea, as QTextEdit and QPlainTextEdit are.
    auto* area = qobject_cast<QAbstractScrollArea*>(editor);
    const QPoint point(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, area->viewport()->mapToGlobal(point));
    QCoreApplication::sendEvent(area->viewport(), &event);
    QMenu* menu = nullptr;
    // Polls for up to two seconds, since the menu may appear only after the event has been
    // handled. This needs a menu that opens without blocking; otherwise sendEvent() would not
    // return while it is open.
    if (!QTest::qWaitFor([&] { return (menu = open_menu()) != nullptr; }, 2000))
        return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class TestDeidentifyAction : public QObject
{
    Q_OBJECT

private slots:
    void replaces_as_one_undoable_step();
    void same_patient_same_surrogates_left_and_right();
};

void TestDeidentifyAction::replaces_as_one_undoable_step()
{
    QMainWindow window;
    auto* tab = new ConverterTab(&window);
    window.setCentralWidget(tab);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* input = tab->findChild<QTextEdit*>(u"input_text"_s);
    input->setPlainText(MESSAGE);

    QAction* entry = menu_entry(input, DEIDENTIFY_MESSAGE);
    QVERIFY(entry);
    QVERIFY(entry->isEnabled());
    entry->trigger();
    // trigger() runs the action but leaves the popup open, so it is closed by hand.
    open_menu()->close();
    const QString replaced = input->toPlainText();
    for (const QString& original : {u"Brackwater"_s, u"Oriana"_s, u"PAT774411"_s, u"19530412"_s, u"Larkspur"_s})
        QVERIFY2(!replaced.contains(original), qPrintable(original));
    // An equal number of separators shows that values were replaced inside their fields, with no
    // field added or lost.
    QCOMPARE(replaced.count(u'|'), MESSAGE.count(u'|'));
    QVERIFY(window.statusBar()->currentMessage().startsWith(u"De-identified: "_s));
    QVERIFY(window.statusBar()->currentMessage().endsWith(u" values replaced, 3 in free text"_s));

    // Called once on purpose: if the values were replaced in several edit steps, one undo would
    // restore only the last of them.
    input->undo();
    QCOMPARE(input->toPlainText(), MESSAGE);
}

void TestDeidentifyAction::same_patient_same_surrogates_left_and_right()
{
    DiffViewerTab tab;
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    auto* left = tab.findChild<QPlainTextEdit*>(u"left_text"_s);
    auto* right = tab.findChild<QPlainTextEdit*>(u"right_text"_s);
    left->setPlainText(MESSAGE);
    // The two sides differ in the event type alone, so after both are replaced they must still
    // differ in nothing else.
    right->setPlainText(QString(MESSAGE).replace(u"ADT^A01"_s, u"ADT^A08"_s));
    QCOMPARE(deidentify_editor(left).residues, 3);
    deidentify_editor(right);
    QCOMPARE(right->toPlainText(), left->toPlainText().replace(u"ADT^A01"_s, u"ADT^A08"_s));

    // A read-only editor is never changed.
    left->setPlainText(MESSAGE);
    left->setReadOnly(true);
    deidentify_editor(left);
    QCOMPARE(left->toPlainText(), MESSAGE);
}

QTEST_MAIN(TestDeidentifyAction)
#include "tst_deidentify_action.moc"
