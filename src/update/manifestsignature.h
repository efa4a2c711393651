#pragma once

// The detached Ed25519 signature "latest.json.sig" of the version file, checked over the exact
// bytes served against the release keys built into the program (see the release-signing section
// of the README).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace zorta {

inline constexpr qsizetype kSignatureFileMaxBytes = 1024;

struct SignatureCheck
{
    bool ok = false;
    int keyIndex = -1; // index of the accepting key
    QString error;     // Russian reason when not ok
};

// The signature file is standard base64 of the 64-byte signature, white space around it allowed.
// Keys are tried in order; the first one that accepts wins.
SignatureCheck verifyManifestSignature(const QByteArray &manifest, const QByteArray &signatureFile,
                                       const QList<QByteArray> &keys);

// Pure Ed25519 (RFC 8032) over message; false for a signature other than 64 bytes or a key
// other than 32.
bool verifyEd25519(const QByteArray &message, const QByteArray &signature,
                   const QByteArray &publicKey);

// Standard base64 texts of 32-byte keys, in order; damaged, wrongly sized and repeated ones are
// dropped.
QList<QByteArray> decodePublicKeys(const QStringList &texts);

// The release-signing public keys of this build (ZORTA_RELEASE_PUBLIC_KEYS), decoded.
QList<QByteArray> builtinPublicKeys();

} // namespace zorta
