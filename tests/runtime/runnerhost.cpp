// Owns a CoreRunner that starts one sing-box with a ready port, and says "started" on standard
// output once it is up; a test then kills this program to see what becomes of the core.
//
//   zorta-runner-host <core dir> <work dir> <ready port>

#include "runtime/corerunner.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const int port = args.at(3).toInt();

    zorta::CoreRunnerConfig config;
    config.coreDir = args.at(1);
    config.workDir = args.at(2);
    config.startTimeoutMs = 10000;
    zorta::CoreRunner runner(config);

    zorta::CoreProcessSpec spec;
    spec.core = zorta::CoreSingBox;
    spec.role = u"main"_s;
    spec.config = QJsonObject{{u"inbounds"_s, QJsonArray{QJsonObject{{u"type"_s, u"mixed"_s},
                                                                     {u"listen"_s, u"127.0.0.1"_s},
                                                                     {u"listen_port"_s, port}}}}};
    spec.readyPort = port;

    QObject::connect(&runner, &zorta::CoreRunner::started, [] {
        std::fputs("started\n", stdout);
        std::fflush(stdout);
    });
    QObject::connect(&runner, &zorta::CoreRunner::failed, [](const QString &error) {
        std::fprintf(stdout, "failed %s\n", qPrintable(error));
        std::fflush(stdout);
        QCoreApplication::exit(1);
    });
    runner.start({spec});
    return app.exec();
}
