/*
 * Checks upper- and lower-casing that maps each code point to exactly one other, so the text keeps
 * its length in these rows. Each row gives one input with both expected forms, and a single slot
 * tests the two functions on it.
 */
#include "model/casemap.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestCaseMap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void caseMapping_data();
    void caseMapping();
};

// Builds text from raw UTF-16 units, which lets the surrogate row hold lone halves that a string
// literal cannot spell.
static QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t u : list)
        text.append(QChar(u));
    return text;
}

void TestCaseMap::caseMapping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");

    QTest::addRow("ascii") << u"VLess-1"_s << u"VLESS-1"_s << u"vless-1"_s;
    // QString::toLower() would give 'i' plus a combining dot here.
    QTest::addRow("dotted capital I") << u"\u0130"_s << u"\u0130"_s << u"i"_s;
    QTest::addRow("dotless small i") << u"\u0131"_s << u"I"_s << u"\u0131"_s;
    QTest::addRow("sigma") << u"\u03a3\u03c3\u03c2"_s << u"\u03a3\u03a3\u03a3"_s
                           << u"\u03c3\u03c3\u03c2"_s;
    // QString::toUpper() would turn this into "SS" and lengthen the text.
    QTest::addRow("sharp s stays one unit") << u"\u00df"_s << u"\u00df"_s << u"\u00df"_s;
    QTest::addRow("cyrillic") << u"Привет"_s << u"ПРИВЕТ"_s << u"привет"_s;
    QTest::addRow("supplementary plane")
        << u"\U00010428\U00010400"_s << u"\U00010400\U00010400"_s << u"\U00010428\U00010428"_s;
    QTest::addRow("unpaired surrogates copied")
        << units({u'a', 0xD801, u'b', 0xDC00}) << units({u'A', 0xD801, u'B', 0xDC00})
        << units({u'a', 0xD801, u'b', 0xDC00});
}

void TestCaseMap::caseMapping()
{
    QFETCH(QString, text);
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    QCOMPARE(toUpperInvariant(text), upper);
    QCOMPARE(toLowerInvariant(text), lower);
}

QTEST_GUILESS_MAIN(TestCaseMap)
#include "tst_casemap.moc"
