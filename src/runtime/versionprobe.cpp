/*
 * Finds a core's version by running it and taking the first text in its output that looks like
 * one. The existence check and the optional verification come before the start, because starting
 * the file already runs its code. Each failure gives the same empty text.
 */
#include "runtime/versionprobe.h"

#include "runtime/coreenvironment.h"
#include "runtime/corepaths.h"
#include "runtime/fileverify.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kVersionWaitMs = 8000;
constexpr int kVersionKillWaitMs = 1000;

// Compiled once; the first use may come from any thread.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern = [] {
        // Three numbers and an optional suffix: "1.11.4-beta.2" is taken whole, "1.11" does not
        // match.
        QRegularExpression re(u"(\\d+\\.\\d+\\.\\d+[\\w.\\-]*)"_s);
        re.optimize();
        return re;
    }();
    return pattern;
}

} // namespace

QString probeCoreVersion(const QString &coreDir, CoreKind core, bool verify)
{
    return probeCoreVersionWithin(coreDir, core, verify, kVersionWaitMs, kVersionKillWaitMs);
}

QString probeCoreVersionWithin(const QString &coreDir, CoreKind core, bool verify, int waitMs,
                               int killWaitMs)
{
    const QString path = corePath(coreDir, core);
    if (!QFileInfo::exists(path))
        return {};
    if (verify && !verifyCoreFiles(coreDir, core))
        return {};

    QProcess process;
    // Merged, so the version is found on whichever stream the core prints it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // "version" needs nothing from the caller's environment, and the service's probe runs the
    // core as root.
    process.setProcessEnvironment(coreEnvironment(coreDir, false));
    process.start(path, {u"version"_s}, QIODevice::ReadOnly);
    // Also false when the process could not start, so that case needs no check of its own.
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(killWaitMs);
        return {};
    }
    const QRegularExpressionMatch match =
        versionPattern().match(QString::fromUtf8(process.readAll()));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace zorta
