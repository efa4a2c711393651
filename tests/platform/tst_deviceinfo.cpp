/*
 * Checks deviceInfo() against small file trees made for each test, so a result can be compared
 * with a fixed value instead of with whatever the test computer holds. A test writes the files it
 * needs into a Tree, passes the tree's root together with an optional platform id and settings
 * object, and compares fields of the returned DeviceInfo. The settings object matters only when no
 * machine id can be found, because the made-up install id is then stored there. The operating
 * system version is the exception: it comes from the running host.
 */
#include "platform/deviceinfo.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::platform;

namespace {

// A prepared system tree: files under root at their system paths.
class Tree
{
public:
    // The path must start with a slash, since it is appended to the root as it stands. A failed
    // open or a short write gives false.
    bool write(const QString &path, const QByteArray &content)
    {
        const QString full = m_dir.path() + path;
        // Drops the last path component, so "/tmp/t/etc/machine-id" creates "/tmp/t/etc". A
        // failure here shows up when the file is opened.
        QDir().mkpath(full.section(u'/', 0, -2));
        QFile file(full);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    QString root() const { return m_dir.path(); }
    QString statePath() const { return m_dir.filePath(u"state/state.ini"_s); }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownMachineIdGivesKnownHwid_data();
    void knownMachineIdGivesKnownHwid();
    void differentMachinesDiffer();
    void fixedFields();
    void model_data();
    void model();
    void installIdMadeOnceAndKept();
};

void TestDeviceInfo::knownMachineIdGivesKnownHwid_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("platformId");
    const QByteArray id = "0123456789abcdef0123456789abcdef";
    // These rows must all give one hwid, so the line feed may not enter the hash. The second row
    // also passes a different platform id, which must lose to the file.
    QTest::addRow("etc, with line feed") << "/etc/machine-id" << id + "\n" << QByteArray();
    QTest::addRow("etc, without line feed") << "/etc/machine-id" << id << QByteArray("other");
    QTest::addRow("dbus fallback") << "/var/lib/dbus/machine-id" << id + "\n" << QByteArray();
    QTest::addRow("platform id") << QString() << QByteArray() << id;
}

void TestDeviceInfo::knownMachineIdGivesKnownHwid()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, platformId);
    Tree tree;
    if (!file.isEmpty())
        QVERIFY(tree.write(file, content));
    QSettings state(tree.statePath(), QSettings::IniFormat);
    // SHA-256 of "quill-box:" followed by the machine id, first 32 hex digits.
    QCOMPARE(deviceInfo({tree.root(), platformId, &state}).hwid,
             u"2d2e5841a5250a9a559198e7526f29aa"_s);
    // With a machine id at hand, no install id may be stored.
    QVERIFY(!state.contains(u"installId"_s));
}

void TestDeviceInfo::differentMachinesDiffer()
{
    Tree a;
    Tree b;
    QVERIFY(a.write(u"/etc/machine-id"_s, "aaaa"));
    // Differs from the other id in the last character only.
    QVERIFY(b.write(u"/etc/machine-id"_s, "aaab"));
    const QString hwidA = deviceInfo({a.root(), {}, nullptr}).hwid;
    QVERIFY(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(hwidA).hasMatch());
    QCOMPARE(deviceInfo({a.root(), {}, nullptr}).hwid, hwidA);
    QVERIFY(deviceInfo({b.root(), {}, nullptr}).hwid != hwidA);
}

void TestDeviceInfo::fixedFields()
{
    Tree tree;
    QVERIFY(tree.write(u"/etc/machine-id"_s, "x"));
    const DeviceInfo info = deviceInfo({tree.root(), {}, nullptr});
    QCOMPARE(info.os, u"Linux"_s);
    QCOMPARE(info.appVersion, u"0.5.8"_s);
    QCOMPARE(info.osVersion,
             QSysInfo::prettyProductName() + u" (" + QSysInfo::kernelVersion() + u")");
}

void TestDeviceInfo::model_data()
{
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QString>("model");
    QTest::addRow("vendor and product")
        << QByteArray("LENOVO\n") << QByteArray("20XW0055GE\n") << "LENOVO 20XW0055GE";
    QTest::addRow("product begins with vendor")
        << QByteArray("Dell Inc.") << QByteArray("Dell Inc. XPS 13") << "Dell Inc. XPS 13";
    // "Dell XPS" does not start with "dell" when case counts, so the vendor is put in front.
    QTest::addRow("prefix compared with case")
        << QByteArray("dell") << QByteArray("Dell XPS") << "dell Dell XPS";
    QTest::addRow("no vendor") << QByteArray() << QByteArray(" Box \n") << "Box";
    QTest::addRow("vendor only") << QByteArray("QEMU") << QByteArray() << "QEMU";
    QTest::addRow("no dmi data") << QByteArray() << QByteArray() << "PC";
}

void TestDeviceInfo::model()
{
    QFETCH(QByteArray, vendor);
    QFETCH(QByteArray, product);
    QFETCH(QString, model);
    Tree tree;
    QVERIFY(tree.write(u"/etc/machine-id"_s, "x"));
    // An empty column leaves the file out altogether, so these rows test a missing file, not an
    // empty one.
    if (!vendor.isEmpty())
        QVERIFY(tree.write(u"/sys/class/dmi/id/sys_vendor"_s, vendor));
    if (!product.isEmpty())
        QVERIFY(tree.write(u"/sys/class/dmi/id/product_name"_s, product));
    QCOMPARE(deviceInfo({tree.root(), {}, nullptr}).model, model);
}

void TestDeviceInfo::installIdMadeOnceAndKept()
{
    Tree tree; // no machine id anywhere
    QString hwid;
    QString installId;
    {
        // The inner scope destroys the settings object, which writes the new id to the file before
        // it is read again below.
        QSettings state(tree.statePath(), QSettings::IniFormat);
        hwid = deviceInfo({tree.root(), {}, &state}).hwid;
        installId = state.value(u"installId"_s).toString();
    } // written when the settings object goes away
    QVERIFY(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(installId).hasMatch());

    QSettings later(tree.statePath(), QSettings::IniFormat);
    QCOMPARE(later.value(u"installId"_s).toString(), installId);
    // The second call must derive the hwid from the stored id; a newly made id would change both
    // values.
    QCOMPARE(deviceInfo({tree.root(), {}, &later}).hwid, hwid);
    QCOMPARE(later.value(u"installId"_s).toString(), installId);
}

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
