/*
 * Checks the removal of object keys by name from nested JSON. A KeyNames value joins a way of
 * comparing letters with a list of full names and a list of endings; stripKeysInPlace() applies it
 * through objects and arrays and can report what it removed. stripTlsFileKeys() is tested as a
 * ready-made use that returns its result and leaves the input alone.
 */
#include "records/keystrip.h"

#include "jsontestutil.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::testjson::obj;

namespace {

// Written in lower case, the form that keys are reduced to before comparison.
constexpr QLatin1String kNames[] = {QLatin1String("keyfile")};
constexpr QLatin1String kEndings[] = {QLatin1String("_path"), QLatin1String("_paths")};

} // namespace

class TestKeyStrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchModes_data();
    void matchModes();
    void recordsRemovedPathsAndKeepsUntouchedValues();
    void stripTlsFileKeysAtAnyDepth();
};

void TestKeyStrip::matchModes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("lower");
    QTest::addColumn<bool>("folded");

    QTest::addRow("exact name") << "keyfile" << true << true;
    QTest::addRow("ascii upper case") << "KeyFile" << true << true;
    // KELVIN SIGN lower-cases and folds to 'k'.
    QTest::addRow("kelvin sign") << u"\u212Aeyfile"_s << true << true;
    // LONG S is already lower case: only the cores' folding reads it as 's'.
    QTest::addRow("long s") << u"x_path\u017F"_s << false << true;
    QTest::addRow("ending") << "log_PATH" << true << true;
    // A name must match the complete key, and only the second list matches at the end, so one
    // extra letter is enough to miss.
    QTest::addRow("prefix only") << "keyfiles" << false << false;
}

void TestKeyStrip::matchModes()
{
    QFETCH(QString, key);
    // Both values share the same lists, so a differing result can come only from the way letters
    // are compared.
    const KeyNames lower{KeyMatch::Lower, kNames, kEndings};
    const KeyNames folded{KeyMatch::Folded, kNames, kEndings};
    QTEST(lower.matches(key), "lower");
    QTEST(folded.matches(key), "folded");
}

void TestKeyStrip::recordsRemovedPathsAndKeepsUntouchedValues()
{
    const KeyNames names{KeyMatch::Lower, kNames, kEndings};
    QJsonValue value =
        QJsonDocument::fromJson(R"({"a":[{"KeyFile":1},7,[{"x_path":2}]],"b":{"c":1},"keyfile":3})")
            .object();
    // Taken before the removal, to show afterwards that a branch without matching keys is still
    // equal.
    const QJsonValue untouchedB = value.toObject().value(u"b"_s);
    QStringList removed;
    const QString root = u"$"_s;
    QVERIFY(stripKeysInPlace(value, names, &root, &removed));
    // Paths start with the given root, use array positions and keep the key's own spelling. They
    // follow the walk through the object, whose keys QJsonObject holds sorted.
    QCOMPARE(removed, (QStringList{u"$.a[0].KeyFile"_s, u"$.a[2][0].x_path"_s, u"$.keyfile"_s}));
    QCOMPARE(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"a":[{},7,[{}]],"b":{"c":1}})"));
    QCOMPARE(value.toObject().value(u"b"_s), untouchedB);

    // Nothing to drop: reported unchanged and left as it was.
    QJsonValue clean = QJsonDocument::fromJson(R"({"b":{"c":[1,{"d":2}]}})").object();
    const QJsonValue before = clean;
    // The root and the list of removed paths may be left out when only the change matters.
    QVERIFY(!stripKeysInPlace(clean, names));
    QCOMPARE(clean, before);
}

void TestKeyStrip::stripTlsFileKeysAtAnyDepth()
{
    // Only keys are matched: the string "keyFile" in the list and the value "certificateFile" both
    // survive. The key "tls" itself stays, as do array elements.
    const QJsonObject input = obj(R"({
        "keyFile": "/etc/k",
        "tls": {"CertificateFile": "/c", "serverName": "x",
                "list": [{"masterkeylog": "/m", "keep": 1}, 5, "keyFile"]},
        "other": "certificateFile"
    })");
    const QJsonObject expected = obj(R"({
        "tls": {"serverName": "x", "list": [{"keep": 1}, 5, "keyFile"]},
        "other": "certificateFile"
    })");
    QCOMPARE(stripTlsFileKeys(input).toObject(), expected);
    // A value that is neither object nor array comes back unchanged.
    QCOMPARE(stripTlsFileKeys(QJsonValue(7)), QJsonValue(7));
}

QTEST_GUILESS_MAIN(TestKeyStrip)
#include "tst_keystrip.moc"
