// ctest-label: process

// Verification of shipped core files against the built-in digests. This test links the test table
// (tests/runtime/CMakeLists.txt): the stand-in core is both "sing-box" and "xray", and
// ZORTA_TEST_LIBCRONET holds the content that passes as "libcronet.so".

#include "runtime/fileverify.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

// Tests hash this file or copy it, and never write to it, so damage done to a copy cannot leak
// into another test.
const QString kStandin = QStringLiteral(ZORTA_STANDIN_CORE);

// An empty result stands both for a file that cannot be opened and for a file with no content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a new file in place of any old one.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile::remove(path);
    QFile file(path);
    // A short write counts as a failure, so a test does not go on with a truncated file.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The single text expected for each kind of refusal: changed, missing and unreadable files are
// reported alike, with the bare file name and no directory.
QString mismatchMessage(const QString &name)
{
    return u"Файл %1 не совпадает с файлом из дистрибутива — переустановите приложение"_s.arg(name);
}

} // namespace

// Tests that verify files each work in their own temporary directory. Passes are cached per path
// for the whole run, so a shared fixed path would let one test's pass answer for another's.
class TestFileVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sha256Hex_data();
    void sha256Hex();
    void expectedDigestIgnoresCase_data();
    void expectedDigestIgnoresCase();
    void verify_data();
    void verify();
    void verifyWithoutErrorOutParameter();
    void cacheSkipsUnchangedFile();
    void cacheRehashesChangedFile_data();
    void cacheRehashesChangedFile();
    void failureIsNotCached();
    void concurrentChecks();
    void generatorFailsClosed();
};

void TestFileVerify::sha256Hex_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("digest");
    // The SHA-256 of zero bytes is a real digest. It keeps an empty but readable file apart from
    // an unreadable one, which gives an empty string.
    QTest::addRow("empty file")
        << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::addRow("abc") << QByteArray("abc")
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // 3 * 1024 * 1024 + 17 is 3145745 bytes. The odd length leaves a partial last block for reads
    // in power-of-two sizes, and the expected value is hashed from memory in one call.
    QTest::addRow("several read blocks")
        << QByteArray(3 * 1024 * 1024 + 17, 'a')
        << QString::fromLatin1(QCryptographicHash::hash(QByteArray(3 * 1024 * 1024 + 17, 'a'),
                                                        QCryptographicHash::Sha256)
                                   .toHex());
}

void TestFileVerify::sha256Hex()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, digest);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"file"_s);
    QVERIFY(writeFile(path, content));
    // The namespace is needed: inside this class a plain sha256Hex would find the test slot of the
    // same name.
    QCOMPARE(zorta::sha256Hex(path), digest);

    // Unreadable: missing, or a directory (tests run as root, so permissions cannot deny).
    QCOMPARE(zorta::sha256Hex(dir.filePath(u"missing"_s)), QString());
    QCOMPARE(zorta::sha256Hex(dir.path()), QString());
}

void TestFileVerify::expectedDigestIgnoresCase_data()
{
    const QString standin = zorta::sha256Hex(kStandin);
    const QString cronet = zorta::sha256Hex(QStringLiteral(ZORTA_TEST_LIBCRONET));
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("digest");
    QTest::addRow("sing-box") << "sing-box" << standin;
    QTest::addRow("capitals") << "SING-BOX" << standin;
    QTest::addRow("mixed case") << "Xray" << standin;
    QTest::addRow("libcronet.so") << "libcronet.so" << cronet;
    // An empty digest means that the name is not in the table. verify() shows the consequence:
    // such a file passes without a look at its content.
    QTest::addRow("configuration file") << "main-sing-box.json" << QString();
    // The whole name has to match. Neither a prefix nor a full path finds the entry, so a caller
    // must strip the directory first.
    QTest::addRow("prefix of a name") << "sing" << QString();
    QTest::addRow("path, not a name") << "/cores/sing-box" << QString();
    QTest::addRow("empty") << "" << QString();
}

void TestFileVerify::expectedDigestIgnoresCase()
{
    QFETCH(QString, name);
    QFETCH(QString, digest);
    QCOMPARE(expectedDigest(name), digest);
}

void TestFileVerify::verify_data()
{
    QTest::addColumn<QString>("name");
    // The word tells verify() what to put at the path. "missing" has no branch there, so nothing
    // is created.
    QTest::addColumn<QString>("source"); // "standin", "cronet", "other", "missing", "directory"
    QTest::addColumn<bool>("ok");
    QTest::addRow("shipped sing-box") << "sing-box"
                                      << "standin" << true;
    QTest::addRow("shipped xray") << "xray"
                                  << "standin" << true;
    QTest::addRow("name in capitals") << "SING-BOX"
                                      << "standin" << true;
    QTest::addRow("shipped libcronet.so") << "libcronet.so"
                                          << "cronet" << true;
    QTest::addRow("other xray") << "xray"
                                << "other" << false;
    QTest::addRow("other libcronet.so") << "libcronet.so"
                                        << "other" << false;
    // A digest belongs to a name: content that is right for one shipped file is refused under the
    // name of another.
    QTest::addRow("sing-box with libcronet's content") << "sing-box"
                                                       << "cronet" << false;
    QTest::addRow("missing sing-box") << "sing-box"
                                      << "missing" << false;
    QTest::addRow("unreadable sing-box") << "sing-box"
                                         << "directory" << false;
    // A refusal here also proves that the name is in the table, since a name outside it would pass
    // with this content.
    QTest::addRow("data file with other content") << "geoip.dat"
                                                  << "other" << false;
    // Names outside the table pass without being opened, whatever is there.
    QTest::addRow("configuration file") << "main-xray.json"
                                        << "other" << true;
    QTest::addRow("missing configuration file") << "main-xray.json"
                                                << "missing" << true;
    QTest::addRow("unreadable configuration file") << "main-xray.json"
                                                   << "directory" << true;
}

void TestFileVerify::verify()
{
    QFETCH(QString, name);
    QFETCH(QString, source);
    QFETCH(bool, ok);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (source == QLatin1String("standin"))
        QVERIFY(QFile::copy(kStandin, path));
    else if (source == QLatin1String("cronet"))
        QVERIFY(QFile::copy(QStringLiteral(ZORTA_TEST_LIBCRONET), path));
    else if (source == QLatin1String("other"))
        QVERIFY(writeFile(path, "#!/bin/sh\necho not the shipped file\n"));
    else if (source == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(path));

    // The marker text shows that a successful check neither writes nor clears the error.
    QString error = u"untouched"_s;
    QCOMPARE(verifyDistributionFile(path, &error), ok);
    QCOMPARE(error, ok ? u"untouched"_s : mismatchMessage(name));
}

void TestFileVerify::verifyWithoutErrorOutParameter()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"xray"_s);
    QVERIFY(writeFile(path, "tampered"));
    // The error pointer is left at its default here, so the refusal must not write through it.
    QVERIFY(!verifyDistributionFile(path));
    // QFile::copy does not overwrite an existing file, so the old one has to go first. The same
    // path then passes, although it was refused a moment ago.
    QVERIFY(QFile::remove(path) && QFile::copy(kStandin, path));
    QVERIFY(verifyDistributionFile(path));
}

// A file that passed is not hashed again while its size and modification time stay: the same
// size and time with other content still passes during this run (the documented trade-off).
void TestFileVerify::cacheSkipsUnchangedFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sing-box"_s);
    QVERIFY(QFile::copy(kStandin, path));
    // This pass creates the cache entry that the rest of the test relies on.
    QVERIFY(verifyDistributionFile(path));

    const QDateTime modified = QFileInfo(path).lastModified();
    QByteArray content = readAll(path);
    // XOR with a non-zero mask is certain to change the byte, while the size stays the same.
    content[content.size() / 2] = char(content.at(content.size() / 2) ^ 0x55);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(content), content.size());
        // Closing writes out the buffered data. The time is set through a second open, after the
        // last write, because a later write would move it to the present again.
        file.close();
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // Checks the precondition: if the file system had rounded the restored time, the cache entry
    // would no longer apply.
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    // The content really is wrong now, so the pass on the next line can come only from the cache.
    QVERIFY(zorta::sha256Hex(path) != expectedDigest(u"sing-box"_s));
    QVERIFY(verifyDistributionFile(path));
    // The same content under another path is hashed: the cache is per path.
    const QString other = dir.filePath(u"copy/sing-box"_s);
    // The file keeps the name sing-box inside a subdirectory, so the table still demands a digest.
    // writeFile() does not create directories, hence the mkpath.
    QVERIFY(QDir().mkpath(QFileInfo(other).path()) && writeFile(other, content));
    QVERIFY(!verifyDistributionFile(other));
}

void TestFileVerify::cacheRehashesChangedFile_data()
{
    // Both rows also get a new modification time; the row with false changes the size as well.
    QTest::addColumn<bool>("sameSize");
    QTest::addRow("new size") << false;
    QTest::addRow("same size, new modification time") << true;
}

void TestFileVerify::cacheRehashesChangedFile()
{
    QFETCH(bool, sameSize);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"xray"_s);
    QVERIFY(QFile::copy(kStandin, path));
    QString error;
    QVERIFY(verifyDistributionFile(path, &error));

    QByteArray content = readAll(path);
    if (sameSize)
        content[0] = char(content.at(0) ^ 0x01);
    else
        content.append('\n');
    // The time moves back, not forward, so a check that looked only for newer files would fail
    // here. An hour is also far more than the rounding of file system timestamps.
    const QDateTime modified = QFileInfo(path).lastModified().addSecs(-3600);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
        // Without the flush, buffered data could reach the file after the time is set and replace
        // it with the current time.
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QVERIFY(!verifyDistributionFile(path, &error));
    QCOMPARE(error, mismatchMessage(u"xray"_s));
}

void TestFileVerify::failureIsNotCached()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sing-box"_s);
    QVERIFY(QFile::copy(kStandin, path));
    // The bad and the good content will both carry this time and the same size, so those two
    // values cannot tell them apart. The good copy is not verified beforehand, which leaves no
    // pass in the cache.
    const QDateTime modified = QFileInfo(path).lastModified();
    const QByteArray good = readAll(path);
    QByteArray bad = good;
    bad[1] = char(bad.at(1) ^ 0x01);
    QVERIFY(writeFile(path, bad));
    {
        // writeFile() has already closed its own handle, so no write can follow and disturb the
        // time set here.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QVERIFY(!verifyDistributionFile(path));
    // Repaired with the same size and time: a cached failure would keep refusing it, and a
    // cached pass of the bad content would have let it through before.
    QVERIFY(writeFile(path, good));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QVERIFY(verifyDistributionFile(path));
}

// The service's main thread and its version worker check the same files at the same time.
void TestFileVerify::concurrentChecks()
{
    QTemporaryDir dir;
    const QString good = dir.filePath(u"good/sing-box"_s);
    const QString bad = dir.filePath(u"bad/xray"_s);
    QVERIFY(QDir().mkpath(QFileInfo(good).path()) && QDir().mkpath(QFileInfo(bad).path()));
    QVERIFY(QFile::copy(kStandin, good));
    // The bad file is hashed again in each round because failures are not cached, while the good
    // one soon comes from the cache. The threads thus mix both routes.
    QVERIFY(writeFile(bad, "not a core"));

    // Threads only count failures, because QVERIFY in a thread would merely return from the
    // lambda. The single comparison at the end runs on the test's own thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Six threads with 20 rounds make 120 rounds. A round adds at most one to the counter, as the
    // conditions are joined by ||.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                QString error;
                if (!verifyDistributionFile(good) || verifyDistributionFile(bad, &error) ||
                    error != mismatchMessage(u"xray"_s))
                    ++wrong;
            }
        });
    }
    // The lambdas hold references to locals of this function, so all threads must end before it
    // returns and before the counter is read.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

// The build's table generator: a file present in the directory gets its digest, a missing one a
// digest that nothing matches (never an empty one, which would mean "not checked").
void TestFileVerify::generatorFailsClosed()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(u"cores"_s)));
    QVERIFY(writeFile(dir.filePath(u"cores/xray"_s), "abc"));
    QVERIFY(QDir().mkdir(dir.filePath(u"cores/geoip.dat"_s))); // not a file
    const QString output = dir.filePath(u"table.cpp"_s);

    QProcess cmake;
    // Merged channels put CMake's error output into the text shown when the exit code is not 0.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    // CMake handles its arguments in order, so the -D definitions must stand before -P for the
    // script to see them.
    cmake.start(QStringLiteral(ZORTA_CMAKE_COMMAND),
                {u"-DZORTA_DIGEST_OUTPUT="_s + output,
                 u"-DZORTA_DIGEST_DIR="_s + dir.filePath(u"cores"_s), u"-P"_s,
                 QStringLiteral(ZORTA_DIGESTS_SCRIPT)});
    QVERIFY(cmake.waitForFinished(30000));
    QVERIFY2(cmake.exitCode() == 0, cmake.readAll().constData());

    const QString table = QString::fromUtf8(readAll(output));
    // It has the length of a real SHA-256 in hex and is not empty, so the file still counts as
    // checked and is refused.
    const QString never(64, QLatin1Char('0'));
    // The list gives the expected order of the rows as well as their names; the search below
    // depends on it.
    const QStringList names{
        u"sing-box"_s,     u"libcronet.so"_s,           u"xray"_s, u"geoip.dat"_s, u"geosite.dat"_s,
        u"geoip-ru.srs"_s, u"geosite-category-ru.srs"_s};
    qsizetype at = 0;
    for (const QString &name : names) {
        const QString digest = name == QLatin1String("xray")
                                   ? u"ba7816bf8f01cfea414140de5dae2223b00361a396177a"
                                     "9cb410ff61f20015ad"_s
                                   : never;
        const QString row = u"{\"%1\", \"%2\"}"_s.arg(name, digest);
        // Each search starts at the previous match, so a row that stands earlier in the table than
        // its predecessor is not found. The names differ, so one row cannot match twice.
        const qsizetype found = table.indexOf(row, at);
        QVERIFY2(found >= 0, qPrintable(u"%1 missing or out of order in\n%2"_s.arg(row, table)));
        at = found;
    }
}

QTEST_GUILESS_MAIN(TestFileVerify)
#include "tst_fileverify.moc"
