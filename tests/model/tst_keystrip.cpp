#include "records/keystrip.h"

#include <QJsonDocument>
#include <QTest>

using namespace zorta;

namespace {

constexpr QLatin1StringView kNames[] = {QLatin1StringView("keyfile")};
constexpr QLatin1StringView kEndings[] = {QLatin1StringView("_path"), QLatin1StringView("_paths")};

} // namespace

class TestKeyStrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchModes_data();
    void matchModes();
    void recordsRemovedPathsAndKeepsUntouchedValues();
};

void TestKeyStrip::matchModes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("lower");
    QTest::addColumn<bool>("folded");

    QTest::addRow("exact name") << "keyfile" << true << true;
    QTest::addRow("ascii upper case") << "KeyFile" << true << true;
    // KELVIN SIGN lower-cases and folds to 'k'.
    QTest::addRow("kelvin sign") << QStringLiteral("\u212Aeyfile") << true << true;
    // LONG S is already lower case: only the cores' folding reads it as 's'.
    QTest::addRow("long s") << QStringLiteral("x_path\u017F") << false << true;
    QTest::addRow("ending") << "log_PATH" << true << true;
    QTest::addRow("prefix only") << "keyfiles" << false << false;
}

void TestKeyStrip::matchModes()
{
    QFETCH(QString, key);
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
    const QJsonValue untouchedB = value.toObject().value(QStringLiteral("b"));
    QStringList removed;
    const QString root = QStringLiteral("$");
    QVERIFY(stripKeysInPlace(value, names, &root, &removed));
    QCOMPARE(removed,
             (QStringList{QStringLiteral("$.a[0].KeyFile"), QStringLiteral("$.a[2][0].x_path"),
                          QStringLiteral("$.keyfile")}));
    QCOMPARE(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"a":[{},7,[{}]],"b":{"c":1}})"));
    QCOMPARE(value.toObject().value(QStringLiteral("b")), untouchedB);

    // Nothing to drop: reported unchanged and left as it was.
    QJsonValue clean = QJsonDocument::fromJson(R"({"b":{"c":[1,{"d":2}]}})").object();
    const QJsonValue before = clean;
    QVERIFY(!stripKeysInPlace(clean, names));
    QCOMPARE(clean, before);
}

QTEST_GUILESS_MAIN(TestKeyStrip)
#include "tst_keystrip.moc"
