/*
 * Checks splitting text into lines at LF, CR and CR LF, with the breaks removed and everything
 * else kept, spaces included.
 */
#include "model/lines.h"

#include <QStringList>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitLines_data();
    void splitLines();
};

void TestLines::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    // CR LF is one break, while two LF in a row leave an empty line between them.
    QTest::addRow("mixed breaks") << u"a\r\nb\rc\n\nd"_s
                                  << QStringList{u"a"_s, u"b"_s, u"c"_s, QString(), u"d"_s};
    QTest::addRow("trailing LF") << u"a\n"_s << QStringList{u"a"_s};
    // A break ends a line and does not start another, so this gives one empty line, where
    // QString::split() would give two.
    QTest::addRow("lone LF") << u"\n"_s << QStringList{QString()};
    QTest::addRow("LF CR is two breaks") << u"a\n\rb"_s << QStringList{u"a"_s, QString(), u"b"_s};
    QTest::addRow("trailing CR LF") << u"a\r\n"_s << QStringList{u"a"_s};
    QTest::addRow("empty") << QString() << QStringList();
    // QChar::isSpace() accepts these two characters, but they do not end a line here.
    QTest::addRow("unicode separators kept")
        << u"a\u2028b\u2029c"_s << QStringList{u"a\u2028b\u2029c"_s};
    QTest::addRow("spaces kept") << u" a \n b "_s << QStringList{u" a "_s, u" b "_s};
}

void TestLines::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(zorta::splitLines(text), lines);
}

QTEST_GUILESS_MAIN(TestLines)
#include "tst_lines.moc"
