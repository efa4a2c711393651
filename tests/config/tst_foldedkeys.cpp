/*
 * Checks that JSON keys differing only in case are brought to one canonical spelling or removed,
 * comparing whole objects after each call changes them in place.
 */
#include "config/foldedkeys.h"
#include "records/keystrip.h"

#include "jsontestutil.h"
#include "texttestutil.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::testjson::obj;
using zorta::testtext::u16;

class TestFoldedKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dedupeFoldedKeys_data();
    void dedupeFoldedKeys();
    void foldKey();
};

void TestFoldedKeys::dedupeFoldedKeys_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::addRow("single other spelling moves") << R"({"servername":"a","x":1})"
                                                 << R"({"serverName":"a","x":1})";
    QTest::addRow("canonical present wins") << R"({"serverName":"a","SERVERNAME":"b"})"
                                            << R"({"serverName":"a"})";
    // Without the canonical spelling neither value wins: both go, and the first is not kept.
    QTest::addRow("two others both dropped") << R"({"servername":"a","SERVERNAME":"b"})"
                                             << R"({})";
    // The Kelvin sign U+212A folds to k, so this key matches "key" in the list; "path" is not
    // listed and stays.
    QTest::addRow("kelvin and long s fold")
        << u16(u"{\"\u212Aey\":1,\"path\":2}") << R"({"key":1,"path":2})";
    QTest::addRow("canonical alone untouched") << R"({"serverName":"a"})"
                                               << R"({"serverName":"a"})";
}

void TestFoldedKeys::dedupeFoldedKeys()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QJsonObject object = obj(input);
    zorta::dedupeFoldedKeys(object, {u"serverName"_s, u"key"_s});
    QCOMPARE(object, obj(expected));
}

void TestFoldedKeys::foldKey()
{
    // Two characters outside ASCII fold to ASCII letters, U+212A to k and U+017F to s, while
    // U+00C9 keeps its case.
    QCOMPARE(zorta::foldKey(u16(u"ServerNAME\u212A\u017F\u00C9")), u16(u"servernameks\u00C9"));
    QJsonObject object = obj(R"({"Path":1,"path":2,"PATH":3,"other":4})");
    // The name passed in is folded too: pATh equals none of the three spellings, yet all three go.
    removeFoldedKey(object, u"pATh"_s);
    QCOMPARE(object, obj(R"({"other":4})"));
}

QTEST_GUILESS_MAIN(TestFoldedKeys)
#include "tst_foldedkeys.moc"
