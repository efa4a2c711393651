// ctest-label: process

#include "update/manifestsignature.h"

#include "signingkey.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::test::SigningKey;

namespace {

const QByteArray kManifest = R"({"linux":{"version":"9.9.9"}})"
                             "\n";

} // namespace

class TestManifestSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void verify_data();
    void verify();
    void anyChangedByteFails();
    void keysTriedInOrder();
    void decodePublicKeys();
    void signingScript();

private:
    SigningKey m_key;
    SigningKey m_other;
};

void TestManifestSignature::initTestCase()
{
    m_key = SigningKey::generate();
    m_other = SigningKey::generate();
    QCOMPARE(m_key.publicKey.size(), 32);
}

void TestManifestSignature::verify_data()
{
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<bool>("noKeys");
    QTest::addColumn<QString>("error"); // empty: accepted

    const QByteArray good = m_key.sign(kManifest).toBase64();
    const QString damaged = u"файл подписи повреждён (нужна base64-строка 64 байт)"_s;

    QTest::addRow("good") << good << false << QString();
    QTest::addRow("good with line feed and spaces") << ("  " + good + "\r\n") << false << QString();
    QTest::addRow("no keys in the build")
        << good << true << u"в этой сборке нет ключа проверки подписи"_s;
    QTest::addRow("1025 bytes of mostly white space")
        << (good + QByteArray(1025 - good.size(), ' ')) << false
        << u"файл подписи больше 1024 байт"_s;
    QTest::addRow("1024 bytes with white space")
        << (good + QByteArray(1024 - good.size(), '\n')) << false << QString();
    QTest::addRow("empty") << QByteArray(" \n\t") << false << u"файл подписи пуст"_s;
    QTest::addRow("63 bytes") << QByteArray(63, 'a').toBase64() << false << damaged;
    QTest::addRow("65 bytes") << QByteArray(65, 'a').toBase64() << false << damaged;
    QTest::addRow("not base64") << QByteArray(good).replace(10, 1, "*") << false << damaged;
    QTest::addRow("other key's signature")
        << m_other.sign(kManifest).toBase64() << false
        << u"подпись не подходит ни к одному ключу приложения — файл изменён или подписан чужим ключом"_s;
}

void TestManifestSignature::verify()
{
    QFETCH(QByteArray, signatureFile);
    QFETCH(bool, noKeys);
    QFETCH(QString, error);

    const QList<QByteArray> keys = noKeys ? QList<QByteArray>() : QList{m_key.publicKey};
    const SignatureCheck check = verifyManifestSignature(kManifest, signatureFile, keys);
    QCOMPARE(check.error, error);
    QCOMPARE(check.ok, error.isEmpty());
    QCOMPARE(check.keyIndex, error.isEmpty() ? 0 : -1);
}

void TestManifestSignature::anyChangedByteFails()
{
    const QByteArray signature = m_key.sign(kManifest);
    QVERIFY(verifyEd25519(kManifest, signature, m_key.publicKey));
    // One flipped bit anywhere in the file, the signature or the key is refused.
    for (qsizetype i = 0; i < kManifest.size(); ++i) {
        QByteArray changed = kManifest;
        changed[i] = char(changed[i] ^ 0x01);
        QVERIFY2(!verifyEd25519(changed, signature, m_key.publicKey),
                 qPrintable(QString::number(i)));
    }
    for (qsizetype i = 0; i < signature.size(); ++i) {
        QByteArray changed = signature;
        changed[i] = char(changed[i] ^ 0x20);
        QVERIFY(!verifyEd25519(kManifest, changed, m_key.publicKey));
    }
    QByteArray key = m_key.publicKey;
    key[5] = char(key[5] ^ 0x04);
    QVERIFY(!verifyEd25519(kManifest, signature, key));
    // Re-formatting, even of white space only, breaks it.
    QVERIFY(!verifyEd25519(kManifest.trimmed(), signature, m_key.publicKey));
    // Wrong lengths are refused before any check.
    QVERIFY(!verifyEd25519(kManifest, signature.left(63), m_key.publicKey));
    QVERIFY(!verifyEd25519(kManifest, signature + '\0', m_key.publicKey));
    QVERIFY(!verifyEd25519(kManifest, signature, m_key.publicKey.left(31)));
    QVERIFY(!verifyEd25519(kManifest, signature, m_key.publicKey + '\0'));
}

void TestManifestSignature::keysTriedInOrder()
{
    const QByteArray file = m_key.signatureFile(kManifest);
    SignatureCheck check =
        verifyManifestSignature(kManifest, file, {m_other.publicKey, m_key.publicKey});
    QVERIFY(check.ok);
    QCOMPARE(check.keyIndex, 1);
    check = verifyManifestSignature(kManifest, file, {m_key.publicKey, m_other.publicKey});
    QCOMPARE(check.keyIndex, 0);
    check = verifyManifestSignature(kManifest, file, {QByteArray(32, '\0'), m_other.publicKey});
    QVERIFY(!check.ok);
    QCOMPARE(check.keyIndex, -1);
}

void TestManifestSignature::decodePublicKeys()
{
    const QString a = QString::fromLatin1(m_key.publicKey.toBase64());
    const QString b = QString::fromLatin1(m_other.publicKey.toBase64());
    QCOMPARE(a.size(), 44);
    const QList<QByteArray> keys = zorta::decodePublicKeys(
        {u"  "_s + a + u"\n"_s, QString::fromLatin1(QByteArray(31, 'k').toBase64()),
         a.left(43) + u'*', a, u"not base64!"_s, b, QString()});
    QCOMPARE(keys, (QList<QByteArray>{m_key.publicKey, m_other.publicKey}));

    // This build's own list decodes without loss: every configured key is a usable one.
    for (const QByteArray &key : builtinPublicKeys())
        QCOMPARE(key.size(), 32);
}

// The documented release-signing path: a key made and a file signed with the openssl command
// line are accepted here.
void TestManifestSignature::signingScript()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = QStringLiteral(ZORTA_RELEASE_SIGNING_SCRIPT);
    QProcess keygen;
    keygen.start(script, {u"keygen"_s, dir.filePath(u"release.pem"_s)});
    QVERIFY(keygen.waitForFinished(20000));
    QVERIFY2(keygen.exitCode() == 0, keygen.readAllStandardError().constData());
    const QString publicText = QString::fromLatin1(keygen.readAllStandardOutput()).trimmed();
    QCOMPARE(publicText.size(), 44);
    QCOMPARE(QFile::permissions(dir.filePath(u"release.pem"_s)) & 0x0077, QFile::Permissions());

    QFile manifest(dir.filePath(u"latest.json"_s));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(kManifest);
    manifest.close();
    QProcess sign;
    sign.start(script, {u"sign"_s, dir.filePath(u"release.pem"_s), manifest.fileName()});
    QVERIFY(sign.waitForFinished(20000));
    QVERIFY2(sign.exitCode() == 0, sign.readAllStandardError().constData());

    QFile signature(manifest.fileName() + u".sig"_s);
    QVERIFY(signature.open(QIODevice::ReadOnly));
    const QByteArray signatureFile = signature.readAll();
    QCOMPARE(signatureFile.size(), 89); // 88 characters of base64 and a line feed
    const SignatureCheck check =
        verifyManifestSignature(kManifest, signatureFile, zorta::decodePublicKeys({publicText}));
    QVERIFY2(check.ok, qPrintable(check.error));

    // The key is never overwritten by a second keygen.
    QProcess again;
    again.start(script, {u"keygen"_s, dir.filePath(u"release.pem"_s)});
    QVERIFY(again.waitForFinished(20000));
    QVERIFY(again.exitCode() != 0);
}

QTEST_GUILESS_MAIN(TestManifestSignature)
#include "tst_manifestsignature.moc"
