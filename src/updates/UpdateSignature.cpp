/*
 * Decodes base64 keys and signatures to an exact byte length and checks detached signatures with
 * libsodium. A refusal comes back as an empty optional or false, without a reason.
 */
#include "updates/UpdateSignature.h"

#include <sodium.h>

namespace mirvo::updates::UpdateSignature {

namespace {

bool sodiumReady()
{
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static runs it once, even with several threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<QByteArray> decodeExactly(const QByteArray& base64, qsizetype bytes)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != bytes)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

std::optional<QByteArray> decodePublicKey(const QByteArray& base64)
{
    return decodeExactly(base64, publicKeyBytes);
}

bool verify(const char* data, qsizetype size, const QByteArray& signatureFile, const QByteArray& publicKey)
{
    // libsodium reads 32 key bytes from a bare pointer, so the length must be checked here first.
    if (!sodiumReady() || publicKey.size() != publicKeyBytes || signatureFile.size() > maximumSignatureFileBytes)
        return false;
    const auto signature = decodeExactly(signatureFile, signatureBytes);
    if (!signature)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                       reinterpret_cast<const unsigned char*>(data), quint64(size),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

} // namespace mirvo::updates::UpdateSignature
