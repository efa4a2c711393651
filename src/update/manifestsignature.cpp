#include "update/manifestsignature.h"

#include "updatebuild.h"

#include <sodium.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr qsizetype kSignatureBytes = crypto_sign_BYTES;
constexpr qsizetype kPublicKeyBytes = crypto_sign_PUBLICKEYBYTES;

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
        check.error = u"в этой сборке нет ключа проверки подписи"_s;
        return check;
    }
    if (signatureFile.size() > kSignatureFileMaxBytes) {
        check.error = u"файл подписи больше %1 байт"_s.arg(kSignatureFileMaxBytes);
        return check;
    }
    const QByteArray text = signatureFile.trimmed();
    if (text.isEmpty()) {
        check.error = u"файл подписи пуст"_s;
        return check;
    }
    const auto signature = decodeBase64(text);
    if (!signature || signature->size() != kSignatureBytes) {
        check.error = u"файл подписи повреждён (нужна base64-строка 64 байт)"_s;
        return check;
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (verifyEd25519(manifest, *signature, keys[i])) {
            check.ok = true;
            check.keyIndex = int(i);
            return check;
        }
    }
    check.error = u"подпись не подходит ни к одному ключу приложения — файл изменён "
                  "или подписан чужим ключом"_s;
    return check;
}

bool verifyEd25519(const QByteArray &message, const QByteArray &signature,
                   const QByteArray &publicKey)
{
    if (signature.size() != kSignatureBytes || publicKey.size() != kPublicKeyBytes)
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
        if (key && key->size() == kPublicKeyBytes && !keys.contains(*key))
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
