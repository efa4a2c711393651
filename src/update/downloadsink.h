#pragma once

// Streams a package download into "<path>.part" while hashing it, and moves it to its final name
// only when its size and SHA-256 are right. The package is never held in memory.

#include <QCryptographicHash>
#include <QFile>
#include <QString>

namespace zorta {

struct DownloadSink
{
    DownloadSink() = default;
    ~DownloadSink() { discard(); }
    DownloadSink(const DownloadSink &) = delete;
    DownloadSink &operator=(const DownloadSink &) = delete;

    // Starts over on path: creates (truncates) the partial file.
    bool open(const QString &path, QString *error);
    // Appends data unless the total would pass limit; on any failure the partial file is gone.
    bool write(const QByteArray &data, qint64 limit, QString *error);
    // Checks the size (when expectedSize >= 0) and the digest (any letter case), then renames the
    // partial file to path, replacing what was there.
    bool finish(const QString &expectedSha256, qint64 expectedSize, QString *error);
    // Closes and deletes the partial file.
    void discard();

    QString path;
    QFile file;
    QCryptographicHash sha256{QCryptographicHash::Sha256};
    qint64 written = 0;
};

} // namespace zorta
