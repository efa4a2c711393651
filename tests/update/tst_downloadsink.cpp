#include "update/downloadsink.h"
#include "update/updateinstaller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestDownloadSink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void verifiedPackageSurvives();
    void finishFailures_data();
    void finishFailures();
    void sizeLimitOfTheInstaller();
    void notOpen();
    void uncreatableFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestDownloadSink::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"zorta.deb"_s);
}

void TestDownloadSink::verifiedPackageSurvives()
{
    const QByteArray data = "package body";
    {
        QFile old(m_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older package");
    }
    {
        DownloadSink sink;
        QString error;
        QVERIFY(sink.open(m_path, &error));
        QVERIFY(QFile::exists(m_path + u".part"));
        QVERIFY(sink.write(data.left(5), 100, &error));
        QVERIFY(sink.write(data.mid(5), 100, &error));
        // The signed digest may be written in upper case.
        QVERIFY2(sink.finish(sha256Of(data).toUpper(), data.size(), &error), qPrintable(error));
        QCOMPARE(sink.written, data.size());
    } // destroying the sink must not touch the renamed package
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), data);
    QVERIFY(!QFile::exists(m_path + u".part"));
}

void TestDownloadSink::finishFailures_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<QString>("error");

    const QByteArray data = "12345";
    const QString other = sha256Of("other");
    QTest::addRow("short body") << data << sha256Of(data) << qint64(10)
                                << u"файл скачан не полностью (5 из 10 байт)"_s;
    QTest::addRow("longer than announced")
        << data << sha256Of(data) << qint64(4) << u"файл скачан не полностью (5 из 4 байт)"_s;
    QTest::addRow("digest mismatch")
        << data << other.toUpper() << qint64(-1)
        << u"SHA-256 скачанного файла (%1…) не совпадает с подписанным (%2…)"_s.arg(
               sha256Of(data).left(16), other.left(16));
}

void TestDownloadSink::finishFailures()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, digest);
    QFETCH(qint64, expectedSize);
    QFETCH(QString, error);

    DownloadSink sink;
    QString message;
    QVERIFY(sink.open(m_path, &message));
    QVERIFY(sink.write(data, 100, &message));
    QVERIFY(!sink.finish(digest, expectedSize, &message));
    QCOMPARE(message, error);
    QVERIFY(!QFile::exists(m_path));
    QVERIFY(!QFile::exists(m_path + u".part"));
}

// Exactly 512 MiB pass; one byte more fails, leaves nothing behind and closes the sink.
void TestDownloadSink::sizeLimitOfTheInstaller()
{
    DownloadSink sink;
    QString error;
    QVERIFY(sink.open(m_path, &error));
    const QByteArray chunk(8 * 1024 * 1024, '\0');
    for (qint64 total = 0; total < kPackageMaxBytes; total += chunk.size())
        QVERIFY2(sink.write(chunk, kPackageMaxBytes, &error), qPrintable(error));
    QCOMPARE(sink.written, qint64(536870912));
    QVERIFY(!sink.write("x", kPackageMaxBytes, &error));
    QCOMPARE(error, u"файл больше 512 МБ"_s);
    QVERIFY(!QFile::exists(m_path + u".part"));
    QVERIFY(!sink.write("x", kPackageMaxBytes, &error));
    QCOMPARE(error, u"файл не открыт"_s);
}

void TestDownloadSink::notOpen()
{
    DownloadSink sink;
    QString error;
    QVERIFY(!sink.write("x", 10, &error));
    QCOMPARE(error, u"файл не открыт"_s);
    QVERIFY(!sink.finish(sha256Of("x"), -1, &error));
    QCOMPARE(error, u"файл не открыт"_s);
}

void TestDownloadSink::uncreatableFile()
{
    // A directory in place of the partial file: it cannot be opened for writing, even by root.
    QVERIFY(QDir().mkpath(m_path + u".part"));
    DownloadSink sink;
    QString error;
    QVERIFY(!sink.open(m_path, &error));
    QVERIFY2(error.startsWith(u"не удалось создать файл " + QDir::toNativeSeparators(m_path) +
                              u".part: "),
             qPrintable(error));
}

QTEST_GUILESS_MAIN(TestDownloadSink)
#include "tst_downloadsink.moc"
