// ctest-label: process

// The service program from the outside: its usage text and exit codes, where it listens and
// works, and an orderly end on SIGTERM while cores run. The usage and listen-failure cases run
// the production program; the rest the test build with the stand-in cores.

#include "servicefixture.h"

#include "freeport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace zorta::test;

namespace {

QJsonObject startOf(int port)
{
    return QJsonObject{{u"cmd"_s, u"start"_s},
                       {u"processes"_s, QJsonArray{QJsonObject{{u"core"_s, u"sing-box"_s},
                                                               {u"role"_s, u"main"_s},
                                                               {u"config"_s, singBoxConfig(port)},
                                                               {u"readyPort"_s, port}}}},
                       {u"tag"_s, QJsonObject{{u"profileId"_s, u"p"_s}}}};
}

// Runs the production program to its end.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runProgram(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZORTA_SERVICE_PROGRAM), args);
    Run run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A template for temporary folders whose whole path only root can change (below /tmp, anyone
// can put things in the way).
QString rootOnlyTemplate()
{
    return u"/run/ztsvc-XXXXXX"_s;
}

// A socket file as a killed service leaves it: bound, never removed.
bool makeStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

class TestServiceProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void usage_data();
    void usage();
    void listenFailure_data();
    void listenFailure();
    void createsDirectoryAndRemovesStaleSocket();
    void pipeAsLastArgumentUsesEnvironment();
    void workDirectory_data();
    void workDirectory();
    void unsafeWorkDirectoryRefused_data();
    void unsafeWorkDirectoryRefused();
    void coresGetAFixedEnvironment();
    void sigtermStopsCores();
};

void TestServiceProgram::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("pipeEnv");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray withDefault = "Zorta VPN service 0.5.8\n"
                                   "  --console [--pipe PATH]   (socket by default: "
                                   "/run/zorta-vpn/service.sock)\n"
                                   "  Installed by the package as systemd unit zorta-vpn.service\n";
    QTest::addRow("no arguments") << QStringList{} << QString() << withDefault;
    QTest::addRow("pipe without console")
        << QStringList{u"--pipe"_s, u"/tmp/zorta-never.sock"_s} << QString() << withDefault;
    QTest::addRow("console in other case")
        << QStringList{u"--CONSOLE"_s} << QString() << withDefault;
    QTest::addRow("empty environment")
        << QStringList{} << QString(QLatin1String("")) << withDefault;
    QTest::addRow("environment path")
        << QStringList{} << u"/tmp/zorta-env.sock"_s
        << QByteArray("Zorta VPN service 0.5.8\n"
                      "  --console [--pipe PATH]   (socket by default: /tmp/zorta-env.sock)\n"
                      "  Installed by the package as systemd unit zorta-vpn.service\n");
}

void TestServiceProgram::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, pipeEnv);
    QFETCH(QByteArray, expected);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"ZORTA_SERVICE_PIPE"_s);
    if (!pipeEnv.isNull())
        env.insert(u"ZORTA_SERVICE_PIPE"_s, pipeEnv);
    const Run run = runProgram(args, env);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    QVERIFY(!QFileInfo::exists(u"/tmp/zorta-never.sock"_s));
}

void TestServiceProgram::listenFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("regularFile");
    QTest::addRow("directory cannot be made") << u"/proc/zorta/service.sock"_s << false;
    // Whatever a misconfigured path names, the service removes only a socket.
    QTest::addRow("regular file at the path") << u"service.sock"_s << true;
}

void TestServiceProgram::listenFailure()
{
    QFETCH(QString, path);
    QFETCH(bool, regularFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (regularFile) {
        path = dir.filePath(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"RUNTIME_DIRECTORY"_s, dir.path());
    const Run run = runProgram({u"--console"_s, u"--pipe"_s, path}, env);
    QCOMPARE(run.exitCode, 2);
    const QList<QByteArray> lines = run.err.split('\n');
    const auto failure = std::find_if(lines.begin(), lines.end(), [](const QByteArray &line) {
        return line.startsWith("listen failed: ") && line.size() > 15;
    });
    QVERIFY2(failure != lines.end(), run.err.constData());
    QVERIFY(run.err.endsWith('\n'));
    if (regularFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }
}

void TestServiceProgram::createsDirectoryAndRemovesStaleSocket()
{
    ServiceProcess service;
    QVERIFY2(service.isValid(), qPrintable(service.error()));
    const QString socketDir = QFileInfo(service.socketPath()).absolutePath();
    QVERIFY(!QFileInfo::exists(socketDir));
    QVERIFY(service.start());
    QVERIFY(QFileInfo(socketDir).isDir());

    // Every local user may connect: who may do what is decided per connection.
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(service.socketPath()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0777));
    TestClient client(service.socketPath());
    QVERIFY(client.hello());

    // Killed, it leaves its socket file behind; the next start removes it and listens.
    service.process().kill();
    QVERIFY(service.process().waitForFinished(10000));
    QVERIFY(QFileInfo::exists(service.socketPath()));
    QVERIFY(service.start());
    TestClient again(service.socketPath());
    QVERIFY(again.hello());
    QCOMPARE(service.terminate(), 0);

    // A socket file made by someone else at the path is just as stale.
    QFile::remove(service.socketPath());
    QVERIFY(makeStaleSocket(service.socketPath()));
    QVERIFY(service.start());
    TestClient third(service.socketPath());
    QVERIFY(third.hello());
    QCOMPARE(service.terminate(), 0);
}

void TestServiceProgram::pipeAsLastArgumentUsesEnvironment()
{
    ServiceProcess service;
    QVERIFY2(service.isValid(), qPrintable(service.error()));
    QProcessEnvironment env;
    env.insert(u"ZORTA_SERVICE_PIPE"_s, service.socketPath());
    // "--console --pipe" with nothing after it: the environment's path.
    QVERIFY(service.start({u"--console"_s, u"--pipe"_s}, env));
    TestClient client(service.socketPath());
    QVERIFY(client.hello());
    QCOMPARE(service.terminate(), 0);

    // "--pipe" followed by an empty argument: the same.
    QVERIFY(service.start({u"--console"_s, u"--pipe"_s, QString()}, env));
    TestClient second(service.socketPath());
    QVERIFY(second.hello());
    QCOMPARE(service.terminate(), 0);
}

void TestServiceProgram::workDirectory_data()
{
    QTest::addColumn<bool>("runtimeDirectory");
    QTest::addRow("first entry of RUNTIME_DIRECTORY") << true;
    QTest::addRow("application data without it") << false;
}

void TestServiceProgram::workDirectory()
{
    QFETCH(bool, runtimeDirectory);
    ServiceProcess service;
    QVERIFY2(service.isValid(), qPrintable(service.error()));
    // As root without a runtime directory the service takes a work directory only where nobody
    // but root can change the way to it: not below /tmp.
    QTemporaryDir home(canSwitchUsers() ? rootOnlyTemplate() : QString());
    QVERIFY(home.isValid());

    QProcessEnvironment env;
    QString expected;
    if (runtimeDirectory) {
        env.insert(u"RUNTIME_DIRECTORY"_s,
                   home.filePath(u"first"_s) + QLatin1Char(':') + home.filePath(u"second"_s));
        expected = home.filePath(u"first/run"_s);
    } else {
        env.insert(u"RUNTIME_DIRECTORY"_s, QString());
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        expected = home.filePath(u"data/RirevIZO/RirevIZO/service-run"_s);
    }
    QVERIFY(service.start({}, env));

    TestClient client(service.socketPath());
    const int port = freeLocalPort();
    QVERIFY(client.send(startOf(port)));
    QVERIFY(client.take(u"started"_s));
    const QList<QJsonObject> starts = service.cores().records(u"start"_s);
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.first().value(u"cwd"_s).toString(), expected);
    QCOMPARE(starts.first().value(u"configPath"_s).toString(),
             QDir(expected).filePath(u"main-sing-box.json"_s));
    QCOMPARE(QFileInfo(expected).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(service.terminate(), 0);
}

void TestServiceProgram::unsafeWorkDirectoryRefused_data()
{
    // How the data folder (XDG_DATA_HOME) is reached: the steps below a root-only folder, each
    // "dir" (made by root, mode 0755), "dir:MODE", "dir@UID" (given to that uid), or
    // "link>PATH" (a link to PATH, in which "%tmp" is a folder of /tmp). The refusal names the
    // folder at fault by its real path; "%root" is the root-only folder.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("culprit");
    QTest::addRow("below /tmp") << QStringList{u"link>%tmp"_s, u"dir"_s} << u"/tmp"_s;
    QTest::addRow("a user's home") << QStringList{u"dir@65534"_s, u"dir"_s} << u"%root/0"_s;
    QTest::addRow("writable by the group") << QStringList{u"dir:0775"_s, u"dir"_s} << u"%root/0"_s;
    QTest::addRow("writable by others, sticky")
        << QStringList{u"dir:1777"_s, u"dir"_s} << u"%root/0"_s;
    QTest::addRow("the data folder itself a user's")
        << QStringList{u"dir"_s, u"dir"_s, u"dir"_s, u"dir@65534"_s} << u"%root/0/1/2/3"_s;
    QTest::addRow("a link to a user's folder")
        << QStringList{u"dir"_s, u"link>%root/elsewhere"_s} << u"%root/elsewhere"_s;
}

// Run by hand as root (sudo -E), the service would otherwise write the cores' configuration files,
// and delete leftovers, in a place another user controls.
void TestServiceProgram::unsafeWorkDirectoryRefused()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, culprit);
    if (!canSwitchUsers())
        QSKIP("only a service running as root checks its work directory");
    QTemporaryDir root(rootOnlyTemplate());
    QTemporaryDir tmp;
    QVERIFY(root.isValid() && tmp.isValid());
    QVERIFY(QDir(root.path()).mkpath(u"elsewhere"_s));
    QVERIFY(::chown(QFile::encodeName(root.filePath(u"elsewhere"_s)).constData(), 65534, 65534) ==
            0);

    // The work directory is "<data folder>/RirevIZO/RirevIZO/service-run".
    QString path = root.path();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString step = steps.at(i);
        path += u'/' + QString::number(i);
        const QByteArray name = QFile::encodeName(path);
        if (step.startsWith(u"link>")) {
            QString target = step.mid(5);
            target.replace(u"%tmp"_s, tmp.path()).replace(u"%root"_s, root.path());
            QVERIFY(QFile::link(target, path));
            continue;
        }
        QVERIFY(::mkdir(name.constData(), 0755) == 0);
        if (const qsizetype at = step.indexOf(u'@'); at > 0) {
            const uid_t uid = step.mid(at + 1).toUInt();
            QVERIFY(::chown(name.constData(), uid, uid) == 0);
        }
        if (const qsizetype colon = step.indexOf(u':'); colon > 0)
            QVERIFY(::chmod(name.constData(), mode_t(step.mid(colon + 1).toUInt(nullptr, 8))) == 0);
    }
    culprit.replace(u"%root"_s, root.path());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"RUNTIME_DIRECTORY"_s);
    env.insert(u"XDG_DATA_HOME"_s, path);
    const QString socket = tmp.filePath(u"service.sock"_s);
    const Run run = runProgram({u"--console"_s, u"--pipe"_s, socket}, env);
    QCOMPARE(run.exitCode, 2);
    const QByteArray workDir = QFile::encodeName(path) + "/RirevIZO/RirevIZO/service-run";
    QVERIFY2(run.err.contains(QByteArray("refusing to start: the work directory " + workDir)),
             run.err.constData());
    QVERIFY2(run.err.contains(QByteArray(": " + QFile::encodeName(culprit) + " is ")),
             run.err.constData());
    // It neither listened nor made anything there.
    QVERIFY(!QFileInfo::exists(socket));
    QVERIFY(!QFileInfo::exists(path + u"/RirevIZO"_s));
}

// Whatever the service was started with, its cores (the running ones and the version probe) get
// a fixed search path and the asset location, nothing else.
void TestServiceProgram::coresGetAFixedEnvironment()
{
    ServiceProcess service;
    QVERIFY2(service.isValid(), qPrintable(service.error()));
    QProcessEnvironment env;
    env.insert(u"XRAY_LOCATION_CONFDIR"_s, u"/tmp/steered"_s);
    env.insert(u"SSL_CERT_FILE"_s, u"/tmp/steered.pem"_s);
    env.insert(u"HTTPS_PROXY"_s, u"http://127.0.0.1:9"_s);
    env.insert(u"PATH"_s, u"/tmp/steered:/usr/bin:/bin"_s);
    QVERIFY(service.start({}, env));

    TestClient client(service.socketPath());
    const int port = freeLocalPort();
    QVERIFY(client.send(startOf(port)));
    QVERIFY(client.take(u"started"_s));
    QVERIFY(service.cores().waitForRecord(u"version"_s, 15000));

    const QJsonObject expected{
        {u"PATH"_s, u"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"_s},
        {u"XRAY_LOCATION_ASSET"_s, service.cores().coreDir()}};
    const QList<QJsonObject> starts = service.cores().records(u"start"_s);
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.first().value(u"environment"_s).toObject(), expected);
    const QList<QJsonObject> versions = service.cores().records(u"version"_s);
    QVERIFY(!versions.isEmpty());
    for (const QJsonObject &version : versions)
        QCOMPARE(version.value(u"environment"_s).toObject(), expected);
    QCOMPARE(service.terminate(), 0);
}

void TestServiceProgram::sigtermStopsCores()
{
    ServiceProcess service;
    QVERIFY2(service.isValid(), qPrintable(service.error()));
    QVERIFY(service.start());

    TestClient owner(service.socketPath());
    const int port = freeLocalPort();
    QVERIFY(owner.send(startOf(port)));
    QVERIFY(owner.take(u"started"_s));
    const QList<QJsonObject> starts = service.cores().records(u"start"_s);
    QCOMPARE(starts.size(), 1);
    const QString configPath = starts.first().value(u"configPath"_s).toString();
    QVERIFY(QFileInfo::exists(configPath));

    QCOMPARE(service.terminate(), 0);
    QVERIFY(!QFileInfo::exists(configPath));
    QVERIFY(service.cores().runningPids().isEmpty());
    const QList<QJsonObject> signals_ = service.cores().records(u"signal"_s);
    QCOMPARE(signals_.size(), 1);
    QCOMPARE(signals_.first().value(u"signal"_s).toString(), u"SIGTERM"_s);
}

QTEST_GUILESS_MAIN(TestServiceProgram)
#include "tst_serviceprogram.moc"
