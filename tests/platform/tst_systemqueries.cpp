// ctest-label: process

#include "platform/systemqueries.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace zorta::platform;

namespace {

// Creates the parent directories first: section() drops the last path part, so
// ".../proc/net/route" gives ".../proc/net". Comparing the written size also reports a short write
// as failure, and empty content succeeds with an empty file.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Runs a command to its end; the combined output when it fails goes to *error.
bool run(const QString &program, const QStringList &args, QString *error = nullptr,
         QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // waitForFinished() is false both when the program could not be started and when 20 seconds
    // pass, so either counts as failure, as do a crash and a non-zero exit code.
    const bool ok = process.waitForFinished(20000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Read whatever the outcome, since *output is filled after a failure too.
    const QByteArray out = process.readAll();
    if (output)
        *output = out;
    // Written on failure only, so a caller's earlier error text survives a later successful run.
    if (!ok && error)
        *error = program + u' ' + args.join(u' ') + u": " + QString::fromLocal8Bit(out);
    return ok;
}

// The column titles of the kernel's IPv4 route table. The parser has to step over this line, which
// the "header only" row checks.
const QByteArray kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one tab-separated table line. Flags are hexadecimal: 0001 is "up" and 0002 is "has a
// gateway", so 0003 is a usable gateway route. A zero destination with the default zero mask makes
// it a default route.
QByteArray routeLine(const char *iface, const char *destination, const char *flags, int metric,
                     const char *mask = "00000000")
{
    return QByteArray(iface) + '\t' + destination + "\t0101A8C0\t" + flags + "\t0\t0\t" +
           QByteArray::number(metric) + '\t' + mask + "\t0\t0\t0\n";
}

// A network namespace of the test's own: every route and interface change happens inside it, so
// the machine's own routing is never touched. Removed (with its interfaces) by the destructor.
class NetNamespace
{
public:
    // The process id in the name keeps parallel test runs apart. The first deletion normally fails
    // and its result is ignored; it matters when the name is still taken, because adding it would
    // then fail.
    NetNamespace()
        : m_name(u"zt-sq-%1"_s.arg(::getpid()))
    {
        run(u"ip"_s, {u"netns"_s, u"del"_s, m_name}); // a leftover of a killed run
        m_ok = run(u"ip"_s, {u"netns"_s, u"add"_s, m_name}, &m_error);
    }
    ~NetNamespace()
    {
        // Without a successful add there is nothing of this object's to delete.
        if (m_ok)
            run(u"ip"_s, {u"netns"_s, u"del"_s, m_name});
    }
    bool isValid() const { return m_ok; }
    // Text of the last command that failed. A later success does not clear it, so it is meaningful
    // only right after a failure.
    QString error() const { return m_error; }

    // `ip -n <namespace> <args>`
    bool ip(const QString &args)
    {
        // The arguments are split at each single space, so one argument cannot contain a space and
        // a double space would pass an empty argument.
        return run(u"ip"_s, QStringList{u"-n"_s, m_name} + args.split(u' '), &m_error);
    }
    // The probe's answers inside the namespace, as key=value lines.
    QMap<QString, QString> probe(const QStringList &interfaces)
    {
        // The queries run in a separate program because `ip netns exec` places just the program it
        // starts inside the namespace, while this test process stays where it is. An empty map
        // means that the program failed, which is why callers test for it before comparing
        // answers.
        QByteArray out;
        QMap<QString, QString> answers;
        if (!run(u"ip"_s,
                 QStringList{u"netns"_s, u"exec"_s, m_name, QStringLiteral(ZORTA_NETPROBE)} +
                     interfaces,
                 &m_error, &out))
            return answers;
        for (const QByteArray &line : out.split('\n')) {
            // Splits at the first '=', so "tun:wired=0" gives the key "tun:wired" and the value
            // "0". Lines without '=' or with nothing before it are dropped, but an empty value is
            // stored, and that keeps "no interface" apart from a failed probe.
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                answers.insert(QString::fromUtf8(line.left(eq)),
                               QString::fromUtf8(line.mid(eq + 1)));
        }
        return answers;
    }

private:
    QString m_name;
    QString m_error;
    bool m_ok = false;
};

} // namespace

// Uses three kinds of input: small /proc and /sys trees in a temporary root for the parsing rules,
// a real network namespace for what the kernel reports, and real child processes for the
// application list. The namespace tests are skipped where a namespace cannot be created.
class TestSystemQueries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void osKeyAndRoot();
    void readFirstLine_data();
    void readFirstLine();
    void defaultRouteFromTable_data();
    void defaultRouteFromTable();
    void tunLikeFromTree_data();
    void tunLikeFromTree();
    void routesInOwnNamespace();
    void noNetworkMeansNoPhysicalInterface();
    void listUserAppsFromRealProcesses();
};

void TestSystemQueries::osKeyAndRoot()
{
    QCOMPARE(osKey(), u"linux"_s);
    // The effective user decides, not the real one.
    QCOMPARE(isRoot(), ::geteuid() == 0);
}

void TestSystemQueries::readFirstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("line");
    QTest::addRow("line feed") << QByteArray("abc\n") << "abc";
    QTest::addRow("no line feed") << QByteArray("abc") << "abc";
    // Blanks and the carriage return are trimmed from both ends, and nothing after the first line
    // feed is returned.
    QTest::addRow("second line ignored") << QByteArray(" abc \r\ndef\n") << "abc";
    QTest::addRow("utf-8") << QByteArray("Lenovo\xc2\xae\n") << QString::fromUtf8("Lenovo®");
    QTest::addRow("empty") << QByteArray() << "";
    // Long enough to show that the line is not cut at the size of a small read buffer.
    QTest::addRow("long line") << QByteArray(100000, 'x') << QString(100000, u'x');
}

void TestSystemQueries::readFirstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, line);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(u"f"_s), content));
    // The qualified name is needed: inside this class the plain name means the test slot itself.
    QCOMPARE(zorta::platform::readFirstLine(dir.filePath(u"f"_s)), line);
    // A missing file reads like an empty one, so callers cannot tell the two apart by the result.
    QCOMPARE(zorta::platform::readFirstLine(dir.filePath(u"missing"_s)), QString());
}

void TestSystemQueries::defaultRouteFromTable_data()
{
    QTest::addColumn<QByteArray>("routes");
    QTest::addColumn<QString>("expected");
    // The better route is listed second, so taking the first default route would fail here.
    QTest::addRow("lower metric wins")
        << kRouteHeader + routeLine("wlan0", "00000000", "0003", 600) +
               routeLine("eth0", "00000000", "0003", 100)
        << "eth0";
    // On a tie the earlier line stays, so a later route has to be strictly better to replace it.
    QTest::addRow("equal metrics: first listed")
        << kRouteHeader + routeLine("wlan0", "00000000", "0003", 100) +
               routeLine("eth0", "00000000", "0003", 100)
        << "wlan0";
    // Metric 0 would win over 100, so the expected "eth0" shows that tun0 is left out before
    // metrics are compared.
    QTest::addRow("tun default never chosen")
        << kRouteHeader + routeLine("tun0", "00000000", "0003", 0) +
               routeLine("eth0", "00000000", "0003", 100)
        << "eth0";
    // Unlike tun0, wg0 has no tun_flags file in the tree below and is recognised by its type
    // number alone.
    QTest::addRow("wireguard default never chosen")
        << kRouteHeader + routeLine("wg0", "00000000", "0003", 0) +
               routeLine("eth0", "00000000", "0003", 100)
        << "eth0";
    QTest::addRow("only a tun default")
        << kRouteHeader + routeLine("tun0", "00000000", "0003", 0) << "";
    QTest::addRow("loopback") << kRouteHeader + routeLine("lo", "00000000", "0003", 0) << "";
    QTest::addRow("no gateway flag")
        << kRouteHeader + routeLine("eth0", "00000000", "0001", 0) << "";
    QTest::addRow("route down") << kRouteHeader + routeLine("eth0", "00000000", "0002", 0) << "";
    // Up and with a gateway, but the destination is a subnet, so it says nothing about other
    // traffic.
    QTest::addRow("not a default route")
        << kRouteHeader + routeLine("eth0", "0000A8C0", "0003", 0, "00FFFFFF") << "";
    // The metric of eth1 is 0, so it would win if unreadable flags were let through.
    QTest::addRow("unparsable flags skipped")
        << kRouteHeader + routeLine("eth1", "00000000", "zz", 0) +
               routeLine("eth0", "00000000", "0003", 100)
        << "eth0";
    // "x" is read as 0, and 0 beats 100 even though the line comes second. A bad metric thus does
    // not drop the route, whereas bad flags do.
    QTest::addRow("unparsable metric counts as 0")
        << kRouteHeader + routeLine("eth0", "00000000", "0003", 100) +
               QByteArray("eth1\t00000000\t0101A8C0\t0003\t0\t0\tx\t00000000\t0\t0\t0\n")
        << "eth1";
    // Seven fields, ending before the mask. Its flags and metric would make eth1 the winner, so
    // the expected "eth0" shows that the whole line is dropped.
    QTest::addRow("short line skipped")
        << kRouteHeader + QByteArray("eth1 00000000 0 0003 0 0 0\n") +
               routeLine("eth0", "00000000", "0003", 100)
        << "eth0";
    QTest::addRow("header only") << kRouteHeader << "";
    QTest::addRow("empty file") << QByteArray() << "";
}

void TestSystemQueries::defaultRouteFromTable()
{
    QFETCH(QByteArray, routes);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath(u"proc/net/route"_s), routes));
    // The loopback device gets the same type as the ethernet ones here, so the "loopback" row can
    // pass only if the name "lo" itself is refused.
    for (const char *name : {"eth0", "eth1", "wlan0", "lo"})
        QVERIFY(
            writeFile(root.path() + u"/sys/class/net/" + QLatin1String(name) + u"/type", "1\n"));
    // tun0 carries both marks of a tunnel, the tun_flags file and the type number.
    QVERIFY(writeFile(root.filePath(u"sys/class/net/tun0/tun_flags"_s), "0x1002\n"));
    QVERIFY(writeFile(root.filePath(u"sys/class/net/tun0/type"_s), "65534\n"));
    QVERIFY(writeFile(root.filePath(u"sys/class/net/wg0/type"_s), "65534\n"));
    QCOMPARE(defaultRouteInterface(root.path()), expected);
}

void TestSystemQueries::tunLikeFromTree_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("tunFlags");
    QTest::addColumn<bool>("expected");
    QTest::addRow("ethernet") << QByteArray("1\n") << false << false;
    // A tap device has the ordinary ethernet type, so the presence of tun_flags has to be enough
    // by itself.
    QTest::addRow("tap: ethernet type with tun_flags") << QByteArray("1\n") << true << true;
    QTest::addRow("none (wireguard)") << QByteArray("65534\n") << false << true;
    QTest::addRow("ppp") << QByteArray("512") << false << true;
    QTest::addRow("ipip") << QByteArray("768") << false << true;
    QTest::addRow("ip6 tunnel") << QByteArray("769") << false << true;
    QTest::addRow("sit") << QByteArray("776") << false << true;
    QTest::addRow("gre") << QByteArray("778") << false << true;
    QTest::addRow("ip6 gre") << QByteArray("823") << false << true;
    // 772 lies between 769 and 776, which both count as tunnels, so the types have to be compared
    // one by one and not as a range.
    QTest::addRow("loopback") << QByteArray("772") << false << false;
    QTest::addRow("not a number") << QByteArray("tun") << false << false;
    // Empty content stands for no type file at all: the test body then creates just the interface
    // directory.
    QTest::addRow("no type file") << QByteArray() << false << false;
}

void TestSystemQueries::tunLikeFromTree()
{
    QFETCH(QByteArray, type);
    QFETCH(bool, tunFlags);
    QFETCH(bool, expected);
    QTemporaryDir root;
    const QString dir = root.filePath(u"sys/class/net/if0"_s);
    QVERIFY(QDir().mkpath(dir));
    if (!type.isEmpty())
        QVERIFY(writeFile(dir + u"/type", type));
    if (tunFlags)
        QVERIFY(writeFile(dir + u"/tun_flags", "0x1002\n"));
    QCOMPARE(isTunLikeInterface(u"if0"_s, root.path()), expected);
    // An interface without a directory is answered with false and not treated as an error.
    QCOMPARE(isTunLikeInterface(u"missing"_s, root.path()), false);
}

void TestSystemQueries::routesInOwnNamespace()
{
    // The order of the commands below matters: the kernel refuses a route whose gateway is not
    // reachable, so addresses are set and links brought up first. Both ends of a veth pair have to
    // be up before either has a carrier.
    NetNamespace ns;
    if (!ns.isValid())
        QSKIP(qPrintable(u"network namespaces are not available here: "_s + ns.error()));

    // Two uplinks with gateways on their own subnets: "wired" (metric 100), "wireless" (600).
    for (const QString &command :
         {u"link add wired type veth peer name wired-peer"_s,
          u"link add wireless type veth peer name wireless-peer"_s,
          u"addr add 10.77.1.2/24 dev wired"_s, u"addr add 10.77.2.2/24 dev wireless"_s,
          u"link set wired up"_s, u"link set wired-peer up"_s, u"link set wireless up"_s,
          u"link set wireless-peer up"_s,
          u"route add default via 10.77.2.1 dev wireless metric 600"_s,
          u"route add default via 10.77.1.1 dev wired metric 100"_s})
        QVERIFY2(ns.ip(command), qPrintable(ns.error()));
    auto answers = ns.probe({u"wired"_s});
    QVERIFY2(!answers.isEmpty(), qPrintable(ns.error()));
    QCOMPARE(answers.value(u"default"_s), u"wired"_s);
    QCOMPARE(answers.value(u"physical"_s), QString()); // traffic leaves through "wired" itself
    QCOMPARE(answers.value(u"tun:wired"_s), u"0"_s);

    // A TUN device with the best default route, as during a TUN connection.
    for (const QString &command :
         {u"tuntap add dev ztun0 mode tun"_s, u"addr add 10.78.0.2/24 dev ztun0"_s,
          u"link set ztun0 up"_s, u"route add default via 10.78.0.1 dev ztun0 metric 5"_s})
        QVERIFY2(ns.ip(command), qPrintable(ns.error()));
    // With metric 5 against 100 the kernel now prefers ztun0. "default" still names "wired",
    // because tunnels are passed over, and "physical" is no longer empty, because traffic would
    // otherwise leave through the tunnel.
    answers = ns.probe({u"ztun0"_s});
    QVERIFY2(!answers.isEmpty(), qPrintable(ns.error()));
    QCOMPARE(answers.value(u"tun:ztun0"_s), u"1"_s);
    QCOMPARE(answers.value(u"default"_s), u"wired"_s);
    QCOMPARE(answers.value(u"physical"_s), u"wired"_s);

    // Only the TUN default route is left.
    QVERIFY2(ns.ip(u"route del default via 10.77.1.1 dev wired"_s), qPrintable(ns.error()));
    // Both uplink routes have to go; with one left, that uplink would still be the answer. The
    // tunnel's own route stays and must not be used as a substitute.
    QVERIFY2(ns.ip(u"route del default via 10.77.2.1 dev wireless"_s), qPrintable(ns.error()));
    answers = ns.probe({});
    QVERIFY2(!answers.isEmpty(), qPrintable(ns.error()));
    QCOMPARE(answers.value(u"default"_s), QString());
    QCOMPARE(answers.value(u"physical"_s), QString());
}

void TestSystemQueries::noNetworkMeansNoPhysicalInterface()
{
    NetNamespace ns; // nothing but a loopback device that is down
    if (!ns.isValid())
        QSKIP(qPrintable(u"network namespaces are not available here: "_s + ns.error()));
    // The probe still prints its keys with empty values, so the map is not empty even though there
    // is no route.
    const auto answers = ns.probe({});
    QVERIFY2(!answers.isEmpty(), qPrintable(ns.error()));
    QCOMPARE(answers.value(u"default"_s), QString());
    QCOMPARE(answers.value(u"physical"_s), QString());
}

void TestSystemQueries::listUserAppsFromRealProcesses()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A temporary directory is open to its owner alone. The program started as another user below
    // has to be able to enter it and execute its file.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    // Makes the names unique, so that neither programs already running nor a parallel test run can
    // match them.
    const QString tag = QString::number(::getpid());
    // Renamed copies of sleep, each a program of its own name.
    const auto program = [&](const QString &relative) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(path.section(u'/', 0, -2));
        // A copy and not a link, because the kernel reports the resolved executable: a link would
        // show up as the sleep program itself.
        QFile::copy(u"/bin/sleep"_s, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                        QFile::ExeOther);
        return path;
    };
    const QString twice = program(u"bin/ztTwice"_s + tag);
    const QString gone = program(u"bin/ztGone"_s + tag);
    // The next four programs probe the name and directory rules: a libexec directory, a name
    // starting with "gvfs", the shell name "bash", and "Bash", which is listed because that
    // comparison respects case.
    const QString libexec = program(u"libexec/ztLib"_s + tag);
    const QString gvfs = program(u"bin/gvfsZt"_s + tag);
    const QString bash = program(u"shell/bash"_s);
    const QString upperBash = program(u"shell2/Bash"_s);
    const QString other = program(u"bin/ztOther"_s + tag);

    std::vector<std::unique_ptr<QProcess>> processes;
    // With a prefix, its first element is the program to start and the real path becomes an
    // argument of it. The process is stored even when starting fails, so the cleanup below covers
    // it too.
    const auto start = [&](const QString &path, const QStringList &prefix = {}) {
        auto process = std::make_unique<QProcess>();
        if (prefix.isEmpty())
            process->start(path, {u"60"_s});
        else
            process->start(prefix.first(), prefix.mid(1) + QStringList{path, u"60"_s});
        const bool started = process->waitForStarted(5000);
        processes.push_back(std::move(process));
        return started;
    };
    // A failing QVERIFY returns from the function at once, so the children are stopped by a scope
    // guard. Being declared after the vector and the directory, it runs before either is
    // destroyed.
    const auto cleanup = qScopeGuard([&] {
        for (auto &process : processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    });
    // Two processes of one program, which have to end up as a single entry.
    QVERIFY(start(twice));
    QVERIFY(start(twice));
    QVERIFY(start(gone));
    QVERIFY(start(libexec));
    QVERIFY(start(gvfs));
    QVERIFY(start(bash));
    QVERIFY(start(upperBash));
    // A program of another user is not offered.
    QVERIFY(
        start(other, {u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s}));
    // From here the kernel adds " (deleted)" to the reported path. The earlier wait for the start
    // matters, because the file must not vanish before it has been executed.
    QVERIFY(QFile::remove(gone)); // replaced or removed while it runs

    // setpriv execs the program; wait until the kernel reports it as that program.
    const qint64 otherPid = processes.back()->processId();
    // Without this wait the list could be taken while the process is still setpriv, and the check
    // that ztOther is absent would pass without testing anything.
    QTRY_COMPARE(QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(otherPid)), other);

    const QList<AppEntry> apps = listUserApps();
    QStringList names;
    QMap<QString, QString> pathOf;
    for (const AppEntry &app : apps) {
        QVERIFY(app.title.isEmpty());
        names << app.name;
        // A repeated name would overwrite the path here, so duplicates are caught through the
        // names list and not through this map.
        pathOf.insert(app.name, app.path);
    }
    QCOMPARE(names.count(u"ztTwice"_s + tag), 1);
    QCOMPARE(pathOf.value(u"ztTwice"_s + tag), twice);
    QCOMPARE(pathOf.value(u"ztGone"_s + tag), gone); // without " (deleted)"
    QCOMPARE(pathOf.value(u"Bash"_s), upperBash);
    QVERIFY(!names.contains(u"ztLib"_s + tag));
    QVERIFY(!names.contains(u"gvfsZt"_s + tag));
    QVERIFY(!names.contains(u"bash"_s));
    QVERIFY(!names.contains(u"ztOther"_s + tag));
    // The expected order ignores case, so "Bash" sorts among the lower-case names and not ahead of
    // them.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QCOMPARE(names, sorted);
    // The set compares with case, so this rules out exact repeats but not names that differ in
    // case alone.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

QTEST_GUILESS_MAIN(TestSystemQueries)
#include "tst_systemqueries.moc"
