// Exit diagnosis of a core and the version probe, the latter against the stand-in core. Linked
// with the test digest table, which holds the stand-in's digest for both cores.

#include "runtime/coreexit.h"

#include "coredir.h"

#include <QFile>
#include <QTest>

#include <thread>

using namespace zorta;
using zorta::test::CoreDirFixture;

namespace {

const QString kPortMessage =
    QStringLiteral("Локальный порт уже занят другой программой — измените порт в настройках");
const QString kRightsMessage =
    QStringLiteral("Недостаточно прав для режима TUN — установите службу Zorta VPN в настройках");

// Replaces a core with other content (a new file in place of the old one).
bool replaceFile(const QString &path, const QByteArray &content)
{
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

} // namespace

class TestCoreExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void corePathNames_data();
    void corePathNames();
    void describeExit_data();
    void describeExit();
    void tunInterfaceError_data();
    void tunInterfaceError();
    void versionFromOutput_data();
    void versionFromOutput();
    void versionOfMissingCore();
    void versionWithVerification_data();
    void versionWithVerification();
    void versionOfHungCoreIsBounded();
    void versionFromWorkerThreads();
};

void TestCoreExit::corePathNames_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<QString>("path");
    QTest::addRow("sing-box") << 0 << "/opt/z/cores/sing-box";
    QTest::addRow("xray") << 1 << "/opt/z/cores/xray";
    QTest::addRow("out of range") << 7 << "/opt/z/cores/sing-box";
    QTest::addRow("negative") << -1 << "/opt/z/cores/sing-box";
}

void TestCoreExit::corePathNames()
{
    QFETCH(int, core);
    QFETCH(QString, path);
    QCOMPARE(corePath(QStringLiteral("/opt/z/cores"), core), path);
    QCOMPARE(corePath(QStringLiteral("/opt/z/cores/"), core), path);
}

void TestCoreExit::describeExit_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<QStringList>("tail");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::addRow("older FATAL line wins over newer progress")
        << 0
        << QStringList{QStringLiteral("FATAL[0000] start service: listen tcp 127.0.0.1:2080: "
                                      "bind: ADDRESS ALREADY IN USE"),
                       QStringLiteral("INFO[0001] still going")}
        << 1 << kPortMessage;
    QTest::addRow("empty tail") << 0 << QStringList() << 1
                                << QStringLiteral("Ядро sing-box завершилось (код 1)");
    QTest::addRow("no keyword: newest line is the detail")
        << 1 << QStringList{QStringLiteral("first"), QStringLiteral("  last words ")} << 3
        << QStringLiteral("Ядро xray завершилось (код 3):   last words ");
    QTest::addRow("newest of several error lines")
        << 1
        << QStringList{QStringLiteral("error: old"), QStringLiteral("Failed to start: new"),
                       QStringLiteral("info")}
        << 23 << QStringLiteral("Ядро xray завершилось (код 23): Failed to start: new");
    QTest::addRow("phrase outside the detail line is ignored")
        << 0
        << QStringList{QStringLiteral("warn: address already in use, retrying"),
                       QStringLiteral("ERROR decode config")}
        << 1 << QStringLiteral("Ядро sing-box завершилось (код 1): ERROR decode config");
    QTest::addRow("detail cut to 300 characters")
        << 0 << QStringList{QStringLiteral("error ") + QString(494, QLatin1Char('x'))} << 2
        << QStringLiteral("Ядро sing-box завершилось (код 2): error ") +
               QString(294, QLatin1Char('x'));
    QTest::addRow("windows port phrase")
        << 1
        << QStringList{QStringLiteral(
               "Only one usage of each socket address is normally permitted")}
        << 1 << kPortMessage;
    QTest::addRow("access is denied")
        << 0 << QStringList{QStringLiteral("FATAL Access is denied.")} << 1 << kRightsMessage;
    QTest::addRow("rights row before tun row")
        << 0
        << QStringList{QStringLiteral("FATAL[0000] start service: configure tun interface: "
                                      "operation not permitted")}
        << 1 << kRightsMessage;
    QTest::addRow("tun interface")
        << 0 << QStringList{QStringLiteral("FATAL[0000] configure tun interface: device busy")} << 1
        << tunInterfaceErrorText;
    QTest::addRow("tun interface too slow")
        << 0 << QStringList{QStringLiteral("error: open interface take too much time to finish")}
        << 1 << tunInterfaceErrorText;
    QTest::addRow("negative code")
        << 0 << QStringList() << -1 << QStringLiteral("Ядро sing-box завершилось (код -1)");
}

void TestCoreExit::describeExit()
{
    QFETCH(int, core);
    QFETCH(QStringList, tail);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QCOMPARE(zorta::describeExit(core, tail, exitCode), message);
}

void TestCoreExit::tunInterfaceError_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isTun");
    QTest::addRow("the message itself") << tunInterfaceErrorText << true;
    QTest::addRow("inside a longer text")
        << QStringLiteral("Ошибка: ") + tunInterfaceErrorText << true;
    QTest::addRow("exit of xray") << zorta::describeExit(CoreXray, {}, 2) << false;
    QTest::addRow("other case") << QStringLiteral("Сетевой интерфейс VPN") << false;
    QTest::addRow("empty") << QString() << false;
}

void TestCoreExit::tunInterfaceError()
{
    QFETCH(QString, message);
    QFETCH(bool, isTun);
    QCOMPARE(isTunInterfaceError(message), isTun);
}

void TestCoreExit::versionFromOutput_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("version");
    QTest::addRow("sing-box default") << 0 << QString() << "1.12.4";
    QTest::addRow("xray default") << 1 << QString() << "25.8.3";
    QTest::addRow("suffix up to a space")
        << 0 << "version-output = sing-box version 1.2.3-beta.1 (go1.22)"
        << "1.2.3-beta.1";
    QTest::addRow("suffix up to another character")
        << 1 << "version-output = Xray 1.8.24_rc.2+build"
        << "1.8.24_rc.2";
    QTest::addRow("first of several")
        << 0 << "version-output = tool 2.0.0\nversion-output = lib 3.1.4"
        << "2.0.0";
    QTest::addRow("two parts only") << 1 << "version-output = Xray 1.2 (go)"
                                    << "";
    QTest::addRow("failing exit still read")
        << 0 << "version-output = sing-box version 1.10.0\nversion-exit-code = 3"
        << "1.10.0";
    QTest::addRow("no output") << 1 << "version-output = "
                               << "";
}

void TestCoreExit::versionFromOutput()
{
    QFETCH(int, core);
    QFETCH(QString, control);
    QFETCH(QString, version);
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    QVERIFY(cores.setControl(control));
    cores.exportEnvironment();
    QCOMPARE(probeCoreVersion(cores.coreDir(), core, false), version);
    QCOMPARE(cores.records(QStringLiteral("version")).size(), 1);
}

void TestCoreExit::versionOfMissingCore()
{
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    cores.exportEnvironment();
    QVERIFY(QFile::remove(cores.corePath(QStringLiteral("xray"))));
    QCOMPARE(probeCoreVersion(cores.coreDir(), CoreXray, false), QString());
    QCOMPARE(probeCoreVersion(cores.coreDir() + QStringLiteral("/nowhere"), CoreSingBox, true),
             QString());
    QVERIFY(cores.records().isEmpty()); // nothing was started
}

void TestCoreExit::versionWithVerification_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<QString>("tamper"); // file replaced in the core directory
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("answers");
    QTest::addRow("shipped cores") << 0 << QString() << true << true;
    QTest::addRow("shipped xray") << 1 << QString() << true << true;
    QTest::addRow("shipped libcronet.so") << 0 << "good libcronet.so" << true << true;
    QTest::addRow("other sing-box") << 0 << "sing-box" << true << false;
    QTest::addRow("other libcronet.so refuses sing-box") << 0 << "libcronet.so" << true << false;
    QTest::addRow("other libcronet.so leaves xray") << 1 << "libcronet.so" << true << true;
    QTest::addRow("other xray unchecked without verify") << 1 << "xray" << false << true;
}

void TestCoreExit::versionWithVerification()
{
    QFETCH(int, core);
    QFETCH(QString, tamper);
    QFETCH(bool, verify);
    QFETCH(bool, answers);
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    cores.exportEnvironment();

    const QString cronet = cores.coreDir() + QStringLiteral("/libcronet.so");
    if (tamper == QLatin1String("good libcronet.so")) {
        QVERIFY(QFile::copy(QStringLiteral(ZORTA_TEST_LIBCRONET), cronet));
    } else if (tamper == QLatin1String("libcronet.so")) {
        QVERIFY(replaceFile(cronet, "other library"));
    } else if (!tamper.isEmpty()) {
        // Still a working stand-in, but not byte for byte the shipped one.
        const QString path = cores.corePath(tamper);
        QFile source(QStringLiteral(ZORTA_STANDIN_CORE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(replaceFile(path, source.readAll() + QByteArray("appended")));
    }

    const QString version = probeCoreVersion(cores.coreDir(), core, verify);
    QCOMPARE(!version.isEmpty(), answers);
    // A refused core is never run.
    QCOMPARE(cores.records(QStringLiteral("version")).size(), answers ? 1 : 0);
}

// A core that never answers is killed once the wait is over and gives an empty text (the program
// waits 8 s; a short wait shows the same here).
void TestCoreExit::versionOfHungCoreIsBounded()
{
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    QVERIFY(cores.setControl(QStringLiteral("version-delay-ms = 60000")));
    cores.exportEnvironment();
    QCOMPARE(probeCoreVersionWithin(cores.coreDir(), CoreSingBox, false, 1000, 1000), QString());
    QCOMPARE(cores.records(QStringLiteral("version")).size(), 1); // it did run, and was killed
    QVERIFY(cores.runningPids().isEmpty());
}

void TestCoreExit::versionFromWorkerThreads()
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
    QCOMPARE(singBox, QStringLiteral("1.12.4"));
    QCOMPARE(xray, QStringLiteral("25.8.3"));
}

QTEST_GUILESS_MAIN(TestCoreExit)
#include "tst_coreexit.moc"
