#pragma once

#include <QByteArray>

#include <optional>

namespace mirvo::updates {

// Ed25519 detached signatures over update feeds and archives. A signature file holds the 64-byte
// signature in base64 (surrounding white space ignored); a public key is 32 bytes, base64 in settings.
namespace UpdateSignature {

inline constexpr qsizetype publicKeyBytes = 32;
inline constexpr qsizetype signatureBytes = 64;
// A signature file is tiny; anything longer is not one of ours.
inline constexpr qsizetype maximumSignatureFileBytes = 1024;

// The 32 raw bytes of a base64 key; none when it is not one.
std::optional<QByteArray> decodePublicKey(const QByteArray& base64);

// True only when `signatureFile` holds a valid signature of `data` by `publicKey` (32 raw bytes).
bool verify(const char* data, qsizetype size, const QByteArray& signatureFile, const QByteArray& publicKey);
inline bool verify(const QByteArray& data, const QByteArray& signatureFile, const QByteArray& publicKey)
{
    return verify(data.constData(), data.size(), signatureFile, publicKey);
}

} // namespace UpdateSignature

} // namespace mirvo::updates
