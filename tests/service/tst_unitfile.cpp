// ctest-label: process

// The systemd unit kept for packaging: systemd accepts it, it runs the service as root with
// --console and the runtime directory the service's socket and work directory live in, and it
// confines the service as far as the cores still work.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestUnitFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void systemdAccepts();
    void runsTheServiceAsRoot();
    void exposureAtMostThree();
    void everyCapabilityExplained();

private:
    // section -> key -> values, in file order
    QMap<QString, QMultiMap<QString, QString>> m_sections;
    QByteArray m_text;
};

void TestUnitFile::initTestCase()
{
    QFile file(QStringLiteral(ZORTA_UNIT_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_text = file.readAll();

    // The unit file syntax: comments, [Section] headers and Key=Value lines, nothing else.
    static const QRegularExpression section(u"^\\[([A-Za-z]+)\\]$"_s);
    static const QRegularExpression entry(u"^([A-Za-z]+)=(.*)$"_s);
    QString current;
    const QStringList lines = QString::fromUtf8(m_text).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (const auto match = section.match(line); match.hasMatch()) {
            current = match.captured(1);
            continue;
        }
        const auto match = entry.match(line);
        QVERIFY2(match.hasMatch() && !current.isEmpty(), qPrintable(line));
        m_sections[current].insert(match.captured(1), match.captured(2));
    }
}

void TestUnitFile::systemdAccepts()
{
    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed; the syntax check above still ran");

    // verify insists on an executable ExecStart: point it at the program just built.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray text = m_text;
    text.replace("/opt/zorta-vpn/zorta-vpn-service", QByteArray(ZORTA_SERVICE_PROGRAM));
    const QString path = dir.filePath(u"zorta-vpn.service"_s);
    QFile unit(path);
    QVERIFY(unit.open(QIODevice::WriteOnly));
    unit.write(text);
    unit.close();

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(analyze, {u"verify"_s, path});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray output = process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             output.constData());
    // Unknown or misspelt settings are only warned about: none may be.
    QVERIFY2(!output.contains("zorta-vpn.service"), output.constData());
}

void TestUnitFile::runsTheServiceAsRoot()
{
    const auto service = m_sections.value(u"Service"_s);
    const QStringList exec = service.values(u"ExecStart"_s);
    QCOMPARE(exec.size(), 1);
    QVERIFY(exec.first().split(QLatin1Char(' ')).contains(u"--console"_s));
    QVERIFY(exec.first().startsWith(u"/opt/zorta-vpn/zorta-vpn-service"_s));
    QCOMPARE(service.value(u"RuntimeDirectory"_s), u"zorta-vpn"_s);
    QVERIFY(service.value(u"User"_s, u"root"_s) == u"root"_s);
    // The cores need the TUN device and the right to configure the network.
    QVERIFY(service.value(u"CapabilityBoundingSet"_s).contains(u"CAP_NET_ADMIN"_s));
    QVERIFY(service.values(u"DeviceAllow"_s).contains(u"/dev/net/tun rw"_s));
    // Bounded resources for whatever a configuration makes the cores do.
    for (const char *key : {"MemoryMax", "TasksMax", "LimitNOFILE"})
        QVERIFY2(!service.value(QLatin1String(key)).isEmpty(), key);
    QCOMPARE(m_sections.value(u"Install"_s).value(u"WantedBy"_s), u"multi-user.target"_s);
}

// systemd's own measure of how exposed a service is (0 fully confined, 10 not at all).
void TestUnitFile::exposureAtMostThree()
{
    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    QProcess process;
    process.start(analyze, {u"security"_s, u"--offline=true"_s, QStringLiteral(ZORTA_UNIT_FILE)});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray output = process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    if (process.exitCode() != 0 && errors.contains("--offline"))
        QSKIP("this systemd-analyze cannot score a unit file offline");
    static const QRegularExpression overall(
        u"Overall exposure level for zorta-vpn.service: ([0-9]+\\.[0-9])"_s);
    const auto match = overall.match(QString::fromUtf8(output));
    QVERIFY2(match.hasMatch(), QByteArray(output + errors).constData());
    const double exposure = match.captured(1).toDouble();
    QVERIFY2(exposure <= 3.0, output.constData());
}

// Each capability the service keeps has its reason in a comment line of its own.
void TestUnitFile::everyCapabilityExplained()
{
    const QStringList kept =
        m_sections.value(u"Service"_s).value(u"CapabilityBoundingSet"_s).split(u' ');
    QVERIFY(!kept.isEmpty());
    const QString text = QString::fromUtf8(m_text);
    for (const QString &capability : kept) {
        const QRegularExpression reason(u"^#\\s+"_s + capability + u"\\s+\\S"_s,
                                        QRegularExpression::MultilineOption);
        QVERIFY2(reason.match(text).hasMatch(), qPrintable(capability));
    }
}

QTEST_GUILESS_MAIN(TestUnitFile)
#include "tst_unitfile.moc"
