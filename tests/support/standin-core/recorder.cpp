#include "recorder.h"

#include <QDateTime>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace zorta::test {

namespace {
QString g_core;
QString g_path;
} // namespace

void Recorder::setup(const QString &core, const QString &path)
{
    g_core = core;
    g_path = path;
}

void Recorder::record(const QString &event, QJsonObject fields)
{
    if (g_path.isEmpty())
        return;
    fields.insert(u"event"_s, event);
    fields.insert(u"pid"_s, qint64(::getpid()));
    fields.insert(u"core"_s, g_core);
    fields.insert(u"ms"_s, QDateTime::currentMSecsSinceEpoch());
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    // One O_APPEND write per line keeps lines of several cores from interleaving.
    const int fd =
        ::open(g_path.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}

} // namespace zorta::test
