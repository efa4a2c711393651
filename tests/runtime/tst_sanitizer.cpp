/*
 * Checks that sanitizeCoreConfig chooses its rules by the kind number alone. One fixture, which
 * the Xray rules accept and the sing-box rules refuse, tells the two apart, and the error text
 * shows which rules answered. Error strings and lists of removed keys are given marker values
 * first, to show what a call leaves alone. A configuration nested too deeply must be refused with
 * the same message, and left unchanged, under either kind.
 */
#include "runtime/sanitizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

// A broken fixture aborts the whole run, so a typing error cannot pass for a refusal by the
// sanitizer.
QJsonObject parseObject(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        qFatal("bad fixture: %s", qPrintable(text));
    return document.object();
}

// A configuration each rule set reads differently: Xray accepts the inbound, sing-box has no
// inbound type to go by.
const char *const kXrayShaped =
    R"({"inbounds":[{"protocol":"mixed","listen":"127.0.0.1","port":1080}],"api":{}})";

} // namespace

class TestSanitizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void xrayKindUsesXrayRulesAndReportsDrops();
    void otherKindsUseSingboxRules_data();
    void otherKindsUseSingboxRules();
    void badStructureRefusedUnchangedByEitherKind_data();
    void badStructureRefusedUnchangedByEitherKind();
};

void TestSanitizer::xrayKindUsesXrayRulesAndReportsDrops()
{
    QJsonObject config = parseObject(QString::fromUtf8(kXrayShaped));
    QString error = u"untouched"_s;
    QStringList removed;
    QVERIFY(sanitizeCoreConfig(CoreXray, config, u"/nonexistent"_s, &error, &removed));
    QCOMPARE(error, u"untouched"_s);
    QVERIFY(!config.contains(u"api"_s));
    // The fixture has no log section, so this object was added by the call: config is both input
    // and output.
    QCOMPARE(config.value(u"log"_s).toObject(), QJsonObject({{u"loglevel"_s, u"warning"_s}}));
    // The path of the root is empty, hence the leading dot.
    QCOMPARE(removed, QStringList{u".api"_s});

    // The same through the sing-box rules is refused: the choice is made by the kind alone.
    QJsonObject sameConfig = parseObject(QString::fromUtf8(kXrayShaped));
    QVERIFY(!sanitizeCoreConfig(CoreSingBox, sameConfig, u"/nonexistent"_s, &error));
    QVERIFY(error.contains(u"sing-box"_s));

    // Optional outputs may be left out.
    QJsonObject bare = parseObject(QString::fromUtf8(kXrayShaped));
    QVERIFY(sanitizeCoreConfig(CoreXray, bare, QString()));
}

void TestSanitizer::otherKindsUseSingboxRules_data()
{
    // A plain int lets the rows pass numbers outside the known kinds.
    QTest::addColumn<int>("kind");
    QTest::addRow("sing-box") << 0;
    QTest::addRow("unknown 2") << 2;
    QTest::addRow("negative") << -1;
}

void TestSanitizer::otherKindsUseSingboxRules()
{
    QFETCH(int, kind);
    QJsonObject config = parseObject(QString::fromUtf8(kXrayShaped));
    QString error;
    QStringList removed{u"kept"_s};
    QVERIFY(!sanitizeCoreConfig(kind, config, u"/nonexistent"_s, &error, &removed));
    QVERIFY2(error.contains(u"sing-box"_s), qPrintable(error));
    QCOMPARE(removed, QStringList{u"kept"_s});

    // An accepted sing-box configuration leaves the list alone as well.
    QJsonObject minimal;
    // The error may still hold the text of the refusal above; it is printed only if this call
    // fails.
    QVERIFY2(sanitizeCoreConfig(kind, minimal, u"/nonexistent"_s, &error, &removed),
             qPrintable(error));
    QCOMPARE(removed, QStringList{u"kept"_s});
}

void TestSanitizer::badStructureRefusedUnchangedByEitherKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addRow("xray") << 1;
    QTest::addRow("sing-box") << 0;
}

void TestSanitizer::badStructureRefusedUnchangedByEitherKind()
{
    QFETCH(int, kind);
    QJsonValue deep = QJsonArray();
    // The innermost array ends up 65 levels below the outermost, and one deeper again as an object
    // member, which is past the limit of 64.
    for (int depth = 0; depth < 65; ++depth)
        deep = QJsonArray{deep};
    // The extra key must survive too: a refusal may not leave a half-cleaned configuration behind.
    const QJsonObject source{{u"route"_s, deep}, {u"routing"_s, deep}, {u"junk"_s, 1}};

    QJsonObject config = source;
    QString error;
    QStringList removed;
    QVERIFY(!sanitizeCoreConfig(kind, config, u"/nonexistent"_s, &error, &removed));
    QCOMPARE(error, u"Слишком глубокая вложенность конфигурации"_s);
    QCOMPARE(config, source);
    QVERIFY(removed.isEmpty());
}

QTEST_GUILESS_MAIN(TestSanitizer)
#include "tst_sanitizer.moc"
