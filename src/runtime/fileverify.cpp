#include "runtime/fileverify.h"

#include "runtime/corepaths.h"
#include "runtime/digests.h"
#include "runtime/logging.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

struct PassedFile
{
    qint64 size = 0;
    qint64 modifiedMs = 0;
};

// Files that passed during this run, by absolute path; never pruned.
struct VerifiedCache
{
    QMutex mutex;
    QHash<QString, PassedFile> files;
};

VerifiedCache &verifiedCache()
{
    static VerifiedCache cache;
    return cache;
}

} // namespace

QString sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString expectedDigest(const QString &fileName)
{
    for (const DistributionDigest &entry : distributionDigests()) {
        if (fileName.compare(QLatin1String(entry.fileName), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(entry.sha256).toLower();
    }
    return {};
}

bool verifyDistributionFile(const QString &path, QString *error)
{
    const QFileInfo info(path);
    const QString expected = expectedDigest(info.fileName());
    if (expected.isEmpty())
        return true;

    // Metadata is read before hashing: a file rewritten while it is hashed then does not get the
    // new metadata cached against the old content.
    const bool exists = info.exists();
    const PassedFile seen{
        info.size(), info.lastModified().isValid() ? info.lastModified().toMSecsSinceEpoch() : 0};
    const QString key = info.absoluteFilePath();
    VerifiedCache &cache = verifiedCache();

    if (exists) {
        QMutexLocker lock(&cache.mutex);
        const auto it = cache.files.constFind(key);
        if (it != cache.files.cend() && it->size == seen.size && it->modifiedMs == seen.modifiedMs)
            return true;
    }

    if (sha256Hex(path) != expected) {
        qCInfo(lcRuntime).noquote() << info.fileName() << "does not match its built-in digest";
        if (error) {
            *error = u"Файл %1 не совпадает с файлом из дистрибутива — "
                     "переустановите приложение"_s.arg(info.fileName());
        }
        return false;
    }

    QMutexLocker lock(&cache.mutex);
    cache.files.insert(key, seen);
    return true;
}

bool verifyCoreFiles(const QString &coreDir, CoreKind core, QString *error)
{
    if (!verifyDistributionFile(corePath(coreDir, core), error))
        return false;
    const QString cronet = QDir(coreDir).filePath(u"libcronet.so"_s);
    return core == CoreXray || !QFileInfo::exists(cronet) || verifyDistributionFile(cronet, error);
}

} // namespace zorta
