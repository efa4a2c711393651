#include "service/servicemain.h"

#include "runtime/quitsignal.h"
#include "runtime/serviceprotocol.h"
#include "service/serviceserver.h"
#include "service/workdirectory.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

void printUsage()
{
    const QByteArray text = "Zorta VPN service " + serviceVersion().toUtf8() +
                            "\n  --console [--pipe PATH]   (socket by default: " +
                            QFile::encodeName(defaultPipePath()) +
                            ")\n  Installed by the package as systemd unit zorta-vpn.service\n";
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

void printError(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace

int serviceMain(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (!args.contains(u"--console"_s)) {
        printUsage();
        return 0;
    }

    QCoreApplication app(argc, argv);
    installQuitSignalHandlers(&app);
    QCoreApplication::setOrganizationName(u"RirevIZO"_s);
    QCoreApplication::setApplicationName(u"RirevIZO"_s);

    const QStringList appArgs = QCoreApplication::arguments();
    const qsizetype pipeAt = appArgs.indexOf(u"--pipe"_s);
    const QString pipe = pipeAt >= 0 ? appArgs.value(pipeAt + 1) : QString();

    QString error;
    const QString workDir = serviceWorkDir(&error);
    if (workDir.isEmpty()) {
        printError("refusing to start: " + error.toLocal8Bit());
        return 2;
    }
    auto server = std::make_unique<ServiceServer>(workDir);
    if (!server->listen(pipe.isEmpty() ? defaultPipePath() : pipe, &error)) {
        printError("listen failed: " + error.toLocal8Bit());
        server.reset();
        return 2;
    }
    const int code = QCoreApplication::exec();
    server.reset();
    return code;
}

} // namespace zorta
