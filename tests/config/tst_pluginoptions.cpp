/*
 * Checks which plugin names are accepted and which parts of a semicolon-separated option string
 * survive filtering. QTest runs each test function once for every row of the function with the
 * same name plus _data. Names and keys must match exactly, including case and blanks, and the
 * parts that are kept stay unaltered and in order.
 */
#include "config/pluginoptions.h"

#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

class TestPluginOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void known_data();
    void known();
    void filter_data();
    void filter();
};

void TestPluginOptions::known_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addRow("obfs-local") << u"obfs-local"_s << true;
    QTest::addRow("v2ray-plugin") << u"v2ray-plugin"_s << true;
    QTest::addRow("simple-obfs") << u"simple-obfs"_s << false;
    QTest::addRow("capital V") << u"V2ray-plugin"_s << false;
    QTest::addRow("trailing blank") << u"obfs-local "_s << false;
    QTest::addRow("empty") << QString() << false;
}

void TestPluginOptions::known()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    QCOMPARE(isKnownPlugin(name), known);
    // The string holds an option for each known plugin, so falling back to either one's list for
    // an unknown name would leave something behind.
    if (!known)
        QCOMPARE(filterPluginOptions(name, u"obfs=http;mode=websocket"_s), QString());
}

void TestPluginOptions::filter_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("expected");

    const QString v2ray = u"v2ray-plugin"_s;
    const QString obfs = u"obfs-local"_s;
    QTest::addRow("v2ray drops loglevel")
        << v2ray << u"mode=websocket;tls;host=cdn1;path=/ws;mux=4;loglevel=none"_s
        << u"mode=websocket;tls;host=cdn1;path=/ws;mux=4"_s;
    QTest::addRow("obfs drops fast-open")
        << obfs << u"obfs=http;obfs-host=cdn1;fast-open"_s << u"obfs=http;obfs-host=cdn1"_s;
    // Splitting gives five parts, four of them empty, and no stray separators may remain.
    QTest::addRow("empty parts") << obfs << u";;obfs=tls;;"_s << u"obfs=tls"_s;
    QTest::addRow("bare key") << obfs << u"obfs-host"_s << u"obfs-host"_s;
    QTest::addRow("key case is exact") << v2ray << u"Mode=websocket"_s << QString();
    QTest::addRow("leading blank kept out") << v2ray << u" mode=websocket"_s << QString();
    QTest::addRow("value blanks kept") << v2ray << u"host= cdn1 "_s << u"host= cdn1 "_s;
    QTest::addRow("empty key") << v2ray << u"=x;tls"_s << u"tls"_s;
    QTest::addRow("escaped semicolon")
        << v2ray << u"path=/a\\;b;mode=websocket"_s << u"mode=websocket"_s;
    QTest::addRow("backslash in value") << obfs << u"obfs-host=a\\b;obfs=tls"_s << u"obfs=tls"_s;
    // Only the first equals sign ends the key.
    QTest::addRow("value with equals") << v2ray << u"path=/a=b"_s << u"path=/a=b"_s;
    QTest::addRow("cert option of v2ray") << v2ray << u"tls;cert=/etc/ssl/key.pem"_s << u"tls"_s;
    QTest::addRow("no options") << obfs << QString() << QString();
    // The allowed keys differ by plugin: mode passes for v2ray-plugin but not here.
    QTest::addRow("nothing allowed") << obfs << u"mode=websocket"_s << QString();
}

void TestPluginOptions::filter()
{
    QFETCH(QString, plugin);
    QFETCH(QString, options);
    QFETCH(QString, expected);
    QCOMPARE(filterPluginOptions(plugin, options), expected);
}

QTEST_GUILESS_MAIN(TestPluginOptions)
#include "tst_pluginoptions.moc"
