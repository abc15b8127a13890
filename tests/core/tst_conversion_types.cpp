// The catalogue of the nine conversions and its lookups, with the fallbacks for names outside it.
#include "core/conversion/conversion_types.h"

#include <QTest>

using namespace Qt::StringLiterals;

// One data row describes one catalogue entry, and entries() reaches it through the lookups.
// order() fixes the sequence and the size of the list, and fallbacks() covers names that are not
// in it.
class TestConversionTypes : public QObject
{
    Q_OBJECT

private slots:
    void entries_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("file_only");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("save_type");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("filter");
        // The u prefix and the _s suffix apply to the whole run of adjacent literals, so this is
        // one QString. The five conversions from HL7 share it; the four to HL7 have a filter of
        // their own.
        const QString general = u"All Supported Files (*.hl7 *.txt *.xlsx *.xls *.csv *.json *.xml);;"
                                "HL7 Files (*.hl7 *.txt);;Excel Files (*.xlsx *.xls);;CSV Files (*.csv);;"
                                "JSON Files (*.json);;XML Files (*.xml)"_s;
        // The identifier doubles as the name of the test row. The label is passed as a QString
        // because its arrow is not a Latin-1 character.
        const auto row = [](const QString& label, const char* identifier, bool file_only, const char* extension,
                            const char* save_type, const char* source, const QString& filter) {
            QTest::newRow(identifier) << label << QString::fromLatin1(identifier) << file_only
                                      << QString::fromLatin1(extension) << QString::fromLatin1(save_type)
                                      << QString::fromLatin1(source) << filter;
        };
        row(u"HL7 → Excel"_s, "hl7_to_excel", false, ".xlsx", "Excel", "HL7", general);
        row(u"HL7 → CSV"_s, "hl7_to_csv", false, ".csv", "CSV", "HL7", general);
        row(u"HL7 → JSON"_s, "hl7_to_json", false, ".json", "JSON", "HL7", general);
        row(u"HL7 → XML"_s, "hl7_to_xml", false, ".xml", "XML", "HL7", general);
        row(u"HL7 → PDF"_s, "hl7_to_pdf", false, ".pdf", "PDF", "HL7", general);
        row(u"Excel → HL7"_s, "excel_to_hl7", true, ".hl7", "HL7", "Excel",
            u"Excel Files (*.xlsx *.xls);;All Files (*.*)"_s);
        row(u"CSV → HL7"_s, "csv_to_hl7", true, ".hl7", "HL7", "CSV", u"CSV Files (*.csv);;All Files (*.*)"_s);
        row(u"JSON → HL7"_s, "json_to_hl7", true, ".hl7", "HL7", "JSON", u"JSON Files (*.json);;All Files (*.*)"_s);
        row(u"XML → HL7"_s, "xml_to_hl7", true, ".hl7", "HL7", "XML", u"XML Files (*.xml);;All Files (*.*)"_s);
    }

    // Each entry, in selector order, with every column and every lookup that reaches it.
    void entries()
    {
        QFETCH(QString, label);
        QFETCH(QString, identifier);
        QFETCH(bool, file_only);
        QFETCH(QString, extension);
        QFETCH(QString, save_type);
        QFETCH(QString, source);
        QFETCH(QString, filter);
        // Everything after the first arrow: "HL7 → Excel" gives "Excel". The expected format name
        // is derived here and needs no column.
        const QString format = label.section(u" → "_s, 1);
        // The position in the labels is used as an index into the types, so both lists have to
        // keep the same order. A label that is not found gives -1, which has to be caught before
        // the cast to an unsigned index.
        const auto position = conversion_labels().indexOf(label);
        QVERIFY(position >= 0);
        const ConversionType& entry = conversion_types()[size_t(position)];
        QCOMPARE(entry.identifier, identifier);
        QCOMPARE(entry.file_only, file_only);
        QCOMPARE(entry.extension, extension);
        QCOMPARE(entry.save_type, save_type);
        QCOMPARE(entry.format_name, format);
        QCOMPARE(entry.source_name, source);
        QCOMPARE(entry.open_filter, filter);

        // Compares addresses: the lookups must return the catalogue's own entry, not an equal
        // copy. That is also why entry is a reference.
        QCOMPARE(conversion_by_label(label), &entry);
        QCOMPARE(conversion_by_identifier(identifier), &entry);
        // A missing identifier becomes an empty string, which fails the comparison instead of
        // reading an empty optional.
        QCOMPARE(identifier_for_label(label).value_or(QString()), identifier);
        QCOMPARE(extension_for_identifier(identifier), extension);
        QCOMPARE(extension_for_label(label), extension);
        QCOMPARE(save_type_for_label(label), save_type);
        QCOMPARE(format_name_for_label(label), format);
        QCOMPARE(source_name_for_label(label), source);
        QCOMPARE(open_filter_for_label(label), filter);
        QCOMPARE(is_file_only(label), file_only);
    }

    void order()
    {
        // entries() visits only the conversions listed in its rows, so an entry added to the
        // catalogue without a row is noticed here.
        QCOMPARE(conversion_types().size(), size_t(9));
        QCOMPARE(conversion_labels(),
                 QStringList({u"HL7 → Excel"_s, u"HL7 → CSV"_s, u"HL7 → JSON"_s, u"HL7 → XML"_s, u"HL7 → PDF"_s,
                              u"Excel → HL7"_s, u"CSV → HL7"_s, u"JSON → HL7"_s, u"XML → HL7"_s}));
        // The general filter is a constant of its own and has to equal the filter of the first
        // entry, HL7 → Excel.
        QCOMPARE(GENERAL_FILE_FILTER, conversion_types()[0].open_filter);
        // The batch worker looks extensions up by identifier; a label or unknown name is no identifier.
        QCOMPARE(extension_for_identifier(u"HL7 → JSON"_s), u".txt"_s);
        QCOMPARE(extension_for_identifier(u"hl7_to_yaml"_s), u".txt"_s);
        // Identifiers are matched with their case: the same name in capitals finds nothing.
        QCOMPARE(conversion_by_identifier(u"HL7_TO_JSON"_s), nullptr);
    }

    void fallbacks_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("format");
        QTest::newRow("no arrow") << u"HL7 to JSON"_s << u"Converted"_s;
        QTest::newRow("one arrow") << u"HL7 → YAML"_s << u"YAML"_s;
        // The format is the part between the first two arrows, B, and not the rest of the label,
        // "B → C".
        QTest::newRow("two arrows") << u"A → B → C"_s << u"B"_s;
        // The separator is the arrow with a space on both sides, so this label counts as having
        // none and gets the fixed word.
        QTest::newRow("arrow without spaces") << u"HL7→JSON"_s << u"Converted"_s;
        QTest::newRow("empty") << QString() << u"Converted"_s;
        QTest::newRow("identifier, not label") << u"hl7_to_json"_s << u"Converted"_s;
    }

    void fallbacks()
    {
        QFETCH(QString, label);
        QFETCH(QString, format);
        // A label that merely looks right, such as "HL7 → YAML", gets its format name from its own
        // text, but it is still no entry: the other lookups give their fixed fallbacks.
        QCOMPARE(conversion_by_label(label), nullptr);
        QVERIFY(!identifier_for_label(label).has_value());
        QCOMPARE(extension_for_label(label), u".txt"_s);
        QCOMPARE(save_type_for_label(label), u"Output"_s);
        QCOMPARE(format_name_for_label(label), format);
        QCOMPARE(open_filter_for_label(label), GENERAL_FILE_FILTER);
        QVERIFY(!is_file_only(label));
    }
};

QTEST_GUILESS_MAIN(TestConversionTypes)
#include "tst_conversion_types.moc"
