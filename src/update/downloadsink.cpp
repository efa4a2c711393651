#include "update/downloadsink.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace zorta {

bool DownloadSink::open(const QString &target, QString *error)
{
    discard();
    path = target;
    written = 0;
    sha256.reset();
    file.setFileName(path + u".part");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = u"не удалось создать файл %1: %2"_s.arg(QDir::toNativeSeparators(file.fileName()),
                                                         file.errorString());
        return false;
    }
    return true;
}

bool DownloadSink::write(const QByteArray &data, qint64 limit, QString *error)
{
    if (!file.isOpen()) {
        *error = u"файл не открыт"_s;
        return false;
    }
    if (written + data.size() > limit) {
        *error = u"файл больше %1 МБ"_s.arg(limit / 1048576);
        discard();
        return false;
    }
    if (file.write(data) < data.size()) {
        *error = u"не удалось записать файл: %1"_s.arg(file.errorString());
        discard();
        return false;
    }
    sha256.addData(data);
    written += data.size();
    return true;
}

bool DownloadSink::finish(const QString &expectedSha256, qint64 expectedSize, QString *error)
{
    if (!file.isOpen()) {
        *error = u"файл не открыт"_s;
        return false;
    }
    if (!file.flush()) {
        *error = u"не удалось записать файл: %1"_s.arg(file.errorString());
        discard();
        return false;
    }
    file.close();
    if (expectedSize >= 0 && expectedSize != written) {
        *error = u"файл скачан не полностью (%1 из %2 байт)"_s.arg(written).arg(expectedSize);
        discard();
        return false;
    }
    const QString actual = QString::fromLatin1(sha256.result().toHex());
    const QString expected = expectedSha256.toLower();
    if (actual != expected) {
        *error = u"SHA-256 скачанного файла (%1…) не совпадает с подписанным (%2…)"_s.arg(
            actual.left(16), expected.left(16));
        discard();
        return false;
    }
    QFile::remove(path);
    if (!file.rename(path)) {
        *error =
            u"не удалось переименовать проверенный файл в %1"_s.arg(QDir::toNativeSeparators(path));
        discard();
        return false;
    }
    // The file now carries the final name; forget it so that discard() leaves the package alone.
    file.setFileName(QString());
    return true;
}

void DownloadSink::discard()
{
    if (file.isOpen())
        file.close();
    if (!file.fileName().isEmpty() && file.exists())
        file.remove();
}

} // namespace zorta
