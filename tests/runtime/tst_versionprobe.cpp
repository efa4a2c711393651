// ctest-label: process

// Where a core lives and the version probe, the latter against the stand-in core. Linked with the
// test digest table, which holds the stand-in's digest for both cores.

#include "runtime/corepaths.h"
#include "runtime/versionprobe.h"

#include "coredir.h"

#include <QFile>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::CoreDirFixture;

namespace {

// Replaces a core with other content (a new file in place of the old one).
bool replaceFile(const QString &path, const QByteArray &content)
{
    // The result is ignored because the path may not exist yet. Writing into the old file instead
    // would follow a symbolic link and change its target, and Linux refuses to open a running
    // executable for writing.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Closing flushes the buffered content and gives up the write handle; Linux does not execute a
    // file that is still open for writing.
    file.close();
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

} // namespace

// Each test that needs cores builds its own CoreDirFixture and exports its environment before it
// probes, so the record counts checked at the end cover that test or data row alone.
class TestVersionProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void corePathNames_data();
    void corePathNames();
    void versionFromOutput_data();
    void versionFromOutput();
    void versionOfMissingCore();
    void versionWithVerification_data();
    void versionWithVerification();
    void versionOfHungCoreIsBounded();
    void versionFromWorkerThreads();
};

// Number 1 selects xray. The rows with 7 and -1 pin the fallback: a number that names no core
// still gives the sing-box path.
void TestVersionProbe::corePathNames_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<QString>("path");
    QTest::addRow("sing-box") << 0 << "/opt/z/cores/sing-box";
    QTest::addRow("xray") << 1 << "/opt/z/cores/xray";
    QTest::addRow("out of range") << 7 << "/opt/z/cores/sing-box";
    QTest::addRow("negative") << -1 << "/opt/z/cores/sing-box";
}

void TestVersionProbe::corePathNames()
{
    QFETCH(int, core);
    QFETCH(QString, path);
    QCOMPARE(corePath(u"/opt/z/cores"_s, core), path);
    // A trailing slash on the directory must not end up doubled in the result.
    QCOMPARE(corePath(u"/opt/z/cores/"_s, core), path);
}

void TestVersionProbe::versionFromOutput_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("version");
    QTest::addRow("sing-box default") << 0 << QString() << "1.12.4";
    QTest::addRow("xray default") << 1 << QString() << "25.8.3";
    QTest::addRow("suffix up to a space")
        << 0 << "version-output = sing-box version 1.2.3-beta.1 (go1.22)"
        << "1.2.3-beta.1";
    // Letters, dots and underscores continue a suffix, while a plus sign ends it:
    // "1.8.24_rc.2+build" gives "1.8.24_rc.2".
    QTest::addRow("suffix up to another character")
        << 1 << "version-output = Xray 1.8.24_rc.2+build"
        << "1.8.24_rc.2";
    QTest::addRow("first of several")
        << 0 << "version-output = tool 2.0.0\nversion-output = lib 3.1.4"
        << "2.0.0";
    // A version needs three numeric parts, so "1.2" counts as no version and the result is empty.
    QTest::addRow("two parts only") << 1 << "version-output = Xray 1.2 (go)"
                                    << "";
    // The exit code does not matter as long as the output holds a version: exit code 3 still gives
    // 1.10.0.
    QTest::addRow("failing exit still read")
        << 0 << "version-output = sing-box version 1.10.0\nversion-exit-code = 3"
        << "1.10.0";
    QTest::addRow("no output") << 1 << "version-output = "
                               << "";
}

void TestVersionProbe::versionFromOutput()
{
    QFETCH(int, core);
    QFETCH(QString, control);
    QFETCH(QString, version);
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    QVERIFY(cores.setControl(control));
    cores.exportEnvironment();
    QCOMPARE(probeCoreVersion(cores.coreDir(), core, false), version);
    // One record means one start. This holds for the rows with an empty result too, so output
    // without a version must not lead to another try.
    QCOMPARE(cores.records(u"version"_s).size(), 1);
}

void TestVersionProbe::versionOfMissingCore()
{
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    cores.exportEnvironment();
    QVERIFY(QFile::remove(cores.corePath(u"xray"_s)));
    QCOMPARE(probeCoreVersion(cores.coreDir(), CoreXray, false), QString());
    // Here the whole directory is missing and verification is on; the answer is the same empty
    // text as for a single missing file.
    QCOMPARE(probeCoreVersion(cores.coreDir() + u"/nowhere"_s, CoreSingBox, true), QString());
    QVERIFY(cores.records().isEmpty()); // nothing was started
}

// The "tamper" text is either empty, a core's name, or one of two spellings for the library: "good
// libcronet.so" puts the expected library in place, "libcronet.so" puts other content there.
void TestVersionProbe::versionWithVerification_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<QString>("tamper"); // file replaced in the core directory
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("answers");
    QTest::addRow("shipped cores") << 0 << QString() << true << true;
    QTest::addRow("shipped xray") << 1 << QString() << true << true;
    QTest::addRow("shipped libcronet.so") << 0 << "good libcronet.so" << true << true;
    QTest::addRow("other sing-box") << 0 << "sing-box" << true << false;
    // The library beside the cores counts for sing-box only: the same foreign file refuses core 0
    // here and leaves core 1 usable in the next row.
    QTest::addRow("other libcronet.so refuses sing-box") << 0 << "libcronet.so" << true << false;
    QTest::addRow("other libcronet.so leaves xray") << 1 << "libcronet.so" << true << true;
    QTest::addRow("other xray unchecked without verify") << 1 << "xray" << false << true;
}

void TestVersionProbe::versionWithVerification()
{
    QFETCH(int, core);
    QFETCH(QString, tamper);
    QFETCH(bool, verify);
    QFETCH(bool, answers);
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    cores.exportEnvironment();

    const QString cronet = cores.coreDir() + u"/libcronet.so"_s;
    if (tamper == QLatin1String("good libcronet.so")) {
        // QFile::copy does not overwrite, so this also relies on the fixture starting without a
        // libcronet.so.
        QVERIFY(QFile::copy(QStringLiteral(ZORTA_TEST_LIBCRONET), cronet));
    } else if (tamper == QLatin1String("libcronet.so")) {
        QVERIFY(replaceFile(cronet, "other library"));
    } else if (!tamper.isEmpty()) {
        // Still a working stand-in, but not byte for byte the shipped one.
        const QString path = cores.corePath(tamper);
        QFile source(QStringLiteral(ZORTA_STANDIN_CORE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        // Bytes after the end of an executable do not stop it from loading, but they change its
        // digest. The unverified xray row needs this, since its altered core must still answer.
        QVERIFY(replaceFile(path, source.readAll() + QByteArray("appended")));
    }

    const QString version = probeCoreVersion(cores.coreDir(), core, verify);
    QCOMPARE(!version.isEmpty(), answers);
    // A refused core is never run.
    QCOMPARE(cores.records(u"version"_s).size(), answers ? 1 : 0);
}

// A core that never answers is killed once the wait is over and gives an empty text (the program
// waits 8 s; a short wait shows the same here).
void TestVersionProbe::versionOfHungCoreIsBounded()
{
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    // The 60 s delay is far longer than the waits passed below, so an answer cannot arrive in time
    // by chance.
    QVERIFY(cores.setControl(u"version-delay-ms = 60000"_s));
    cores.exportEnvironment();
    QCOMPARE(probeCoreVersionWithin(cores.coreDir(), CoreSingBox, false, 1000, 1000), QString());
    QCOMPARE(cores.records(u"version"_s).size(), 1); // it did run, and was killed
    QVERIFY(cores.runningPids().isEmpty());
}

// Probes both cores at once from threads that run no Qt event loop. Each thread writes only its
// own string, and the strings are read after both joins. The joins must also come before the first
// QCOMPARE: a failing one returns from the function, and destroying a std::thread that is still
// joinable ends the program.
void TestVersionProbe::versionFromWorkerThreads()
{
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    cores.exportEnvironment();
    QString singBox;
    QString xray;
    const QString dir = cores.coreDir();
    std::thread first([&] { singBox = probeCoreVersion(dir, CoreSingBox, true); });
    std::thread second([&] { xray = probeCoreVersion(dir, CoreXray, true); });
    first.join();
    second.join();
    QCOMPARE(singBox, u"1.12.4"_s);
    QCOMPARE(xray, u"25.8.3"_s);
}

QTEST_GUILESS_MAIN(TestVersionProbe)
#include "tst_versionprobe.moc"
