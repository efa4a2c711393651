#include "update/manifestsignature.h"

#include "updatebuild.h"

#include <sodium.h>

#include <optional>

namespace zorta {

namespace {

constexpr qsizetype SignatureBytes = crypto_sign_BYTES;
constexpr qsizetype PublicKeyBytes = crypto_sign_PUBLICKEYBYTES;

std::optional<QByteArray> decodeBase64(const QByteArray &text)
{
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

SignatureCheck verifyManifestSignature(const QByteArray &manifest, const QByteArray &signatureFile,
                                       const QList<QByteArray> &keys)
{
    SignatureCheck check;
    if (keys.isEmpty()) {
        check.error = QStringLiteral("в этой сборке нет ключа проверки подписи");
        return check;
    }
    if (signatureFile.size() > SignatureFileMaxBytes) {
        check.error = QStringLiteral("файл подписи больше %1 байт").arg(SignatureFileMaxBytes);
        return check;
    }
    const QByteArray text = signatureFile.trimmed();
    if (text.isEmpty()) {
        check.error = QStringLiteral("файл подписи пуст");
        return check;
    }
    const auto signature = decodeBase64(text);
    if (!signature || signature->size() != SignatureBytes) {
        check.error = QStringLiteral("файл подписи повреждён (нужна base64-строка 64 байт)");
        return check;
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (verifyEd25519(manifest, *signature, keys[i])) {
            check.ok = true;
            check.keyIndex = int(i);
            return check;
        }
    }
    check.error = QStringLiteral("подпись не подходит ни к одному ключу приложения — файл изменён "
                                 "или подписан чужим ключом");
    return check;
}

bool verifyEd25519(const QByteArray &message, const QByteArray &signature,
                   const QByteArray &publicKey)
{
    if (signature.size() != SignatureBytes || publicKey.size() != PublicKeyBytes)
        return false;
    // Safe to call any number of times from any thread; fails only when no entropy source exists.
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char *>(signature.constData()),
               reinterpret_cast<const unsigned char *>(message.constData()),
               static_cast<unsigned long long>(message.size()),
               reinterpret_cast<const unsigned char *>(publicKey.constData())) == 0;
}

QList<QByteArray> decodePublicKeys(const QStringList &texts)
{
    QList<QByteArray> keys;
    for (const QString &text : texts) {
        const auto key = decodeBase64(text.trimmed().toLatin1());
        if (key && key->size() == PublicKeyBytes && !keys.contains(*key))
            keys.append(*key);
    }
    return keys;
}

QList<QByteArray> builtinPublicKeys()
{
    return decodePublicKeys(
        QString::fromLatin1(kReleasePublicKeys).split(u';', Qt::SkipEmptyParts));
}

} // namespace zorta
