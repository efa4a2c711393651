#include "standincore.h"

#include "recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorta::test {

using namespace Qt::StringLiterals;

namespace {

int g_signalPipe[2] = {-1, -1};

// How long the open connections outlive an exit after the last scripted answer.
constexpr int kHoldConnectionsMs = 2000;

void signalHandler(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Every variable of this process's environment.
QJsonObject environmentObject()
{
    QJsonObject object;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList names = environment.keys();
    for (const QString &name : names)
        object.insert(name, environment.value(name));
    return object;
}

QJsonObject findByKey(const QJsonArray &array, const QString &key, const QString &value)
{
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        if (o.value(key).toString() == value)
            return o;
    }
    return {};
}

// The address of the server that the outbound tagged "proxy" talks to.
QString proxyServer(const QString &core, const QJsonObject &config)
{
    const QJsonObject out = findByKey(config.value(u"outbounds"_s).toArray(), u"tag"_s, u"proxy"_s);
    if (core == u"sing-box")
        return out.value(u"server"_s).toString();
    const QJsonObject settings = out.value(u"settings"_s).toObject();
    for (const QString &list : {u"vnext"_s, u"servers"_s}) {
        const QJsonObject first = settings.value(list).toArray().first().toObject();
        if (first.contains(u"address"_s))
            return first.value(u"address"_s).toString();
    }
    return settings.value(u"address"_s).toString();
}

QJsonObject mixedInbound(const QString &core, const QJsonObject &config)
{
    return findByKey(config.value(u"inbounds"_s).toArray(),
                     core == u"sing-box" ? u"type"_s : u"protocol"_s, u"mixed"_s);
}

int mixedPort(const QString &core, const QJsonObject &inbound)
{
    return inbound.value(core == u"sing-box" ? u"listen_port"_s : u"port"_s).toInt();
}

// "127.0.0.1:9090" -> 9090; 0 when there is no port.
int portOf(const QString &address)
{
    return address.mid(address.lastIndexOf(u':') + 1).toInt();
}

QString fileMode(const QString &path)
{
    struct stat st = {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return {};
    return QString::number(st.st_mode & 07777, 8);
}

QString defaultVersion(const QString &core)
{
    if (core == u"sing-box")
        return u"sing-box version 1.12.4\n\nEnvironment: go1.24.5 linux/amd64\n"
               "Tags: with_gvisor,with_quic,with_utls\nCGO: disabled"_s;
    return u"Xray 25.8.3 (test stand-in) Custom (go1.24.5 linux/amd64)\n"
           "A small program that plays a core in tests."_s;
}

QString roleOf(const QString &configPath)
{
    const QString name = QFileInfo(configPath).fileName();
    const qsizetype dash = name.indexOf(u'-');
    return dash > 0 ? name.left(dash) : QString();
}

} // namespace

StandinCore::StandinCore(const QString &core, const QStringList &argv, const QString &configPath,
                         QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_argv(argv)
    , m_configPath(configPath)
{}

void StandinCore::printLines(const QStringList &lines)
{
    for (const QString &line : lines)
        printLine(line);
}

int StandinCore::start()
{
    m_parentPid = ::getppid();
    QFile file(m_configPath);
    QByteArray text;
    const bool readable = file.open(QIODevice::ReadOnly);
    if (readable)
        text = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    m_config = doc.object();
    const QJsonObject inbound = mixedInbound(m_core, m_config);

    StandinSelector who;
    who.core = m_core;
    who.role = roleOf(m_configPath);
    who.server = proxyServer(m_core, m_config);
    who.port = mixedPort(m_core, inbound);

    const QByteArray asset = qgetenv("XRAY_LOCATION_ASSET");
    const QString mode = fileMode(m_configPath);
    Recorder::record(u"start"_s,
                     {{u"argv"_s, QJsonArray::fromStringList(m_argv)},
                      {u"cwd"_s, QDir::currentPath()},
                      {u"xrayLocationAsset"_s, qEnvironmentVariableIsSet("XRAY_LOCATION_ASSET")
                                                   ? QJsonValue(QString::fromLocal8Bit(asset))
                                                   : QJsonValue(QJsonValue::Null)},
                      {u"environment"_s, environmentObject()},
                      {u"configPath"_s, m_configPath},
                      {u"configMode"_s, mode.isEmpty() ? QJsonValue(QJsonValue::Null) : mode},
                      {u"configText"_s, QString::fromUtf8(text)},
                      {u"config"_s, doc.isObject() ? QJsonValue(m_config) : QJsonValue()},
                      {u"role"_s, who.role},
                      {u"server"_s, who.server}});

    m_control = StandinControl::load(StandinFiles::find().control, who);
    if (!m_control.error().isEmpty()) {
        printLine(u"standin: bad control file: "_s + m_control.error());
        finish(2, u"bad-control"_s);
        return 2;
    }

    printLines(m_control.values(u"output"_s));
    if (m_control.has(u"fail-start"_s)) {
        const int code = m_control.intValue(u"fail-start"_s, 1);
        finish(code, u"fail-start"_s);
        return code;
    }
    if (!readable || !doc.isObject()) {
        if (m_core == u"sing-box")
            printLine(u"FATAL[0000] decode config at %1: %2"_s.arg(
                m_configPath, readable ? parseError.errorString() : file.errorString()));
        else
            printLine(u"Failed to start: main: failed to load config files: [%1] > %2"_s.arg(
                m_configPath, readable ? parseError.errorString() : file.errorString()));
        finish(m_core == u"sing-box" ? 1 : 23, u"config-error"_s);
        return m_core == u"sing-box" ? 1 : 23;
    }

    // Signals reach the event loop through a socket pair; the handler only writes one byte.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, &StandinCore::onSignal);
        struct sigaction action = {};
        action.sa_handler = signalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &action, nullptr);
    }

    // A test that dies must not leave a core behind, even one told to ignore SIGTERM.
    auto *parentWatch = new QTimer(this);
    connect(parentWatch, &QTimer::timeout, this, [this] {
        if (::getppid() != m_parentPid)
            finish(0, u"orphaned"_s);
    });
    parentWatch->start(200);

    if (m_control.has(u"exit-after-ms"_s)) {
        QTimer::singleShot(m_control.intValue(u"exit-after-ms"_s, 0), this, [this] {
            printLines(m_control.values(u"exit-output"_s));
            finish(m_control.intValue(u"exit-code"_s, 1), u"exit-after"_s);
        });
    }
    if (!m_control.flag(u"never-ready"_s))
        QTimer::singleShot(m_control.intValue(u"ready-delay-ms"_s, 0), this,
                           &StandinCore::openListeners);
    return -1;
}

bool StandinCore::listen(QTcpServer *server, int port, const QString &what)
{
    if (port <= 0 || port > 65535)
        return true;
    if (server->listen(QHostAddress::LocalHost, quint16(port))) {
        Recorder::record(u"listen"_s, {{u"port"_s, port}, {u"what"_s, what}});
        return true;
    }
    const QString reason = server->serverError() == QAbstractSocket::AddressInUseError
                               ? u"bind: address already in use"_s
                               : server->errorString();
    if (m_core == u"sing-box")
        printLine(
            u"FATAL[0000] start service: start inbound/%1: listen tcp 127.0.0.1:%2: %3"_s.arg(what)
                .arg(port)
                .arg(reason));
    else
        printLine(
            u"Failed to start: main: failed to start %1: listen tcp 127.0.0.1:%2: %3"_s.arg(what)
                .arg(port)
                .arg(reason));
    finish(1, u"listen-failed"_s);
    return false;
}

void StandinCore::openListeners()
{
    if (m_finished)
        return;
    const QJsonObject inbound = mixedInbound(m_core, m_config);
    ProxyOptions proxy;
    if (m_core == u"sing-box") {
        for (const QJsonValue &v : inbound.value(u"users"_s).toArray()) {
            const QJsonObject u = v.toObject();
            proxy.accounts.append(
                {u.value(u"username"_s).toString(), u.value(u"password"_s).toString()});
        }
    } else {
        for (const QJsonValue &v : inbound.value(u"settings"_s)[u"accounts"_s].toArray()) {
            const QJsonObject u = v.toObject();
            proxy.accounts.append({u.value(u"user"_s).toString(), u.value(u"pass"_s).toString()});
        }
    }
    const QString upstream = m_control.value(u"upstream"_s, u"direct"_s);
    proxy.upstream = upstream == u"refuse"      ? ProxyOptions::Upstream::Refuse
                     : upstream == u"blackhole" ? ProxyOptions::Upstream::Blackhole
                                                : ProxyOptions::Upstream::Direct;
    const auto intList = [this](const QString &key) {
        QList<int> list;
        for (const QString &v : m_control.values(key))
            list.append(v.toInt());
        return list;
    };
    proxy.answerStatuses = intList(u"answer-status"_s);
    proxy.answerHosts = m_control.values(u"answer-host"_s);
    proxy.answerDelaysMs = intList(u"answer-delay-ms"_s);
    proxy.exitAfterAnswers = m_control.intValue(u"exit-after-answers"_s, 0);
    proxy.onAnswerLimit = [this] { exitHoldingConnections(); };
    if (m_control.has(u"answer-cert"_s)) {
        QFile keyFile(m_control.value(u"answer-key"_s));
        const QList<QSslCertificate> chain =
            QSslCertificate::fromPath(m_control.value(u"answer-cert"_s), QSsl::Pem);
        if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            printLine(u"standin: cannot read answer-cert or answer-key"_s);
            finish(2, u"bad-control"_s);
            return;
        }
        proxy.tls = QSslConfiguration::defaultConfiguration();
        proxy.tls.setLocalCertificateChain(chain);
        proxy.tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
        if (proxy.tls.privateKey().isNull()) {
            keyFile.seek(0);
            proxy.tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        }
        proxy.tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        proxy.hasTls = true;
    }
    auto *mixed = new MixedProxy(proxy, &m_counters, this);
    const int port = mixedPort(m_core, inbound);

    StatsOptions stats;
    stats.delayMs = m_control.intValue(u"stats-delay-ms"_s, 0);
    QList<QPair<QTcpServer *, QPair<int, QString>>> order;
    if (m_core == u"sing-box") {
        const QJsonObject clash = m_config.value(u"experimental"_s)[u"clash_api"_s].toObject();
        stats.kind = StatsOptions::Kind::ClashApi;
        stats.secret = clash.value(u"secret"_s).toString();
        stats.trafficLines = m_control.values(u"traffic-line"_s);
        stats.trafficRaw = m_control.flag(u"traffic-raw"_s);
        stats.trafficIntervalMs = qMax(10, m_control.intValue(u"traffic-interval-ms"_s, 1000));
        stats.trafficCloseAfter = m_control.intValue(u"traffic-close-after"_s, -1);
        order.append({mixed, {port, u"mixed"_s}});
        if (!clash.isEmpty())
            order.append(
                {new StatsServer(stats, &m_counters, this),
                 {portOf(clash.value(u"external_controller"_s).toString()), u"clash-api"_s}});
    } else {
        const QJsonObject metrics = m_config.value(u"metrics"_s).toObject();
        stats.kind = StatsOptions::Kind::Metrics;
        const bool statsOn = m_config.value(u"stats"_s).isObject();
        const QJsonObject system = m_config.value(u"policy"_s)[u"system"_s].toObject();
        stats.inboundUplink = statsOn && system.value(u"statsInboundUplink"_s).toBool();
        stats.inboundDownlink = statsOn && system.value(u"statsInboundDownlink"_s).toBool();
        for (const QString &pair : m_control.values(u"metrics"_s)) {
            const QStringList parts = pair.split(u',');
            stats.metrics.append(
                {parts.value(0).trimmed().toLongLong(), parts.value(1).trimmed().toLongLong()});
        }
        if (!metrics.isEmpty())
            order.append({new StatsServer(stats, &m_counters, this),
                          {portOf(metrics.value(u"listen"_s).toString()), u"metrics"_s}});
        order.append({mixed, {port, u"mixed"_s}});
    }

    // The ready port is opened last, so a connection to it means that everything is up.
    int last = 0;
    for (const auto &entry : std::as_const(order)) {
        if (!listen(entry.first, entry.second.first, entry.second.second))
            return;
        if (entry.second.first > 0)
            last = entry.second.first;
    }
    if (last > 0)
        Recorder::record(u"ready"_s, {{u"port"_s, last}});
}

void StandinCore::onSignal()
{
    char byte = 0;
    if (::read(g_signalPipe[0], &byte, 1) != 1)
        return;
    const int sig = byte;
    const QString name = sig == SIGTERM ? u"SIGTERM"_s : sig == SIGINT ? u"SIGINT"_s : u"SIGHUP"_s;
    const bool ignored = sig != SIGHUP && m_control.flag(u"ignore-sigterm"_s);
    Recorder::record(u"signal"_s, {{u"signal"_s, name}, {u"ignored"_s, ignored}});
    if (ignored)
        return;
    finish(0, u"signal"_s);
}

void StandinCore::exitHoldingConnections()
{
    // A child inherits every socket and keeps it open for a while, so the client sees this
    // process end before any of its connections drops. It lets go of the output channels, whose
    // end tells the parent that this process is gone.
    if (::fork() == 0) {
        for (int fd : {0, 1, 2})
            ::close(fd);
        ::usleep(kHoldConnectionsMs * 1000);
        ::_exit(0);
    }
    printLines(m_control.values(u"exit-output"_s));
    const int code = m_control.intValue(u"exit-code"_s, 1);
    Recorder::record(u"exit"_s, {{u"code"_s, code}, {u"reason"_s, u"exit-after-answers"_s}});
    std::fflush(stdout);
    ::_exit(code); // no orderly close of the sockets: the child holds them
}

void StandinCore::finish(int code, const QString &reason)
{
    if (m_finished)
        return;
    m_finished = true;
    Recorder::record(u"exit"_s, {{u"code"_s, code}, {u"reason"_s, reason}});
    std::fflush(stdout);
    QCoreApplication::exit(code);
}

int runStandin(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString core = QFileInfo(args.value(0)).fileName();
    const StandinFiles files = StandinFiles::find();
    Recorder::setup(core, files.record);

    const QStringList rest = args.mid(1);
    const bool known = core == u"sing-box" || core == u"xray";
    const bool isVersion = rest == QStringList{u"version"_s};
    const bool isRun =
        (core == u"xray" && rest.size() == 3 && rest.at(0) == u"run" && rest.at(1) == u"-c") ||
        (core == u"sing-box" && rest.size() == 4 && rest.at(0) == u"run" &&
         rest.at(1) == u"--disable-color" && rest.at(2) == u"-c");
    if (!known || (!isVersion && !isRun)) {
        std::fprintf(stderr, "standin: unexpected arguments: %s\n",
                     qPrintable(known ? rest.join(u' ') : args.join(u' ')));
        Recorder::record(u"start"_s, {{u"argv"_s, QJsonArray::fromStringList(args)},
                                      {u"cwd"_s, QDir::currentPath()}});
        Recorder::record(u"exit"_s, {{u"code"_s, 2}, {u"reason"_s, u"bad-args"_s}});
        return 2;
    }

    if (isVersion) {
        Recorder::record(u"version"_s, {{u"environment"_s, environmentObject()}});
        const StandinControl control = StandinControl::load(files.control, {core, {}, {}, 0});
        if (!control.error().isEmpty()) {
            std::printf("standin: bad control file: %s\n", qPrintable(control.error()));
            return 2;
        }
        if (control.has(u"version-delay-ms"_s))
            QThread::msleep(ulong(qMax(0, control.intValue(u"version-delay-ms"_s, 0))));
        const QStringList lines = control.has(u"version-output"_s)
                                      ? control.values(u"version-output"_s)
                                      : defaultVersion(core).split(u'\n');
        for (const QString &line : lines)
            printLine(line);
        const int code = control.intValue(u"version-exit-code"_s, 0);
        Recorder::record(u"exit"_s, {{u"code"_s, code}, {u"reason"_s, u"version"_s}});
        return code;
    }

    QCoreApplication app(argc, argv);
    StandinCore standin(core, args, rest.constLast());
    const int early = standin.start();
    if (early >= 0)
        return early;
    return app.exec();
}

} // namespace zorta::test
