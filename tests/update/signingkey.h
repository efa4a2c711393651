#pragma once

// Ed25519 key pairs made at test time with libsodium, for signing version files in tests.

#include <QByteArray>

#include <sodium.h>

namespace zorta::test {

struct SigningKey
{
    QByteArray publicKey;
    QByteArray secretKey;

    static SigningKey generate()
    {
        SigningKey key;
        if (sodium_init() < 0)
            return key;
        key.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        key.secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(key.publicKey.data()),
                            reinterpret_cast<unsigned char *>(key.secretKey.data()));
        return key;
    }

    // The 64-byte detached signature of message.
    QByteArray sign(const QByteArray &message) const
    {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(message.constData()),
                             static_cast<unsigned long long>(message.size()),
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
        return signature;
    }

    // The signature file as the release server publishes it.
    QByteArray signatureFile(const QByteArray &message) const
    {
        return sign(message).toBase64() + '\n';
    }
};

} // namespace zorta::test
