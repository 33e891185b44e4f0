// mirvo-update-sign: the ed25519 keys and signatures of update feeds and archives.
//   mirvo-update-sign keygen SECRET_FILE PUBLIC_FILE   a new key pair, each base64 (the secret 0600)
//   mirvo-update-sign sign SECRET_FILE FILE            writes FILE.sig
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The length libsodium reports includes the closing NUL, so the string is cut back to its text
// afterwards: 64 bytes need 89 characters of room and give 88.
std::string base64(const unsigned char* bytes, size_t size)
{
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Replaces an existing file and adds a newline; the mode is set before the text is written.
bool writeText(const char* path, const std::string& text, mode_t mode)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    ::chmod(path, mode);
    const bool ok = std::fputs((text + "\n").c_str(), f) >= 0;
    // fclose() stands first so the file is closed even after a failed fputs(). Buffered text may
    // reach the disk only here, so its result counts too.
    return std::fclose(f) == 0 && ok;
}

// Decodes the first line only. The length test rejects valid base64 of another size, such as the
// 32-byte public key.
bool readSecret(const char* path, unsigned char (&secret)[crypto_sign_SECRETKEYBYTES])
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    size_t length = 0;
    return sodium_base642bin(secret, sizeof secret, text.c_str(), text.size(), " \n", &length, nullptr,
                             sodium_base64_VARIANT_ORIGINAL)
        == 0
        && length == sizeof secret;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to precede the other libsodium calls; a negative result means failure.
    if (sodium_init() < 0)
        return 1;
    if (argc == 4 && std::strcmp(argv[1], "keygen") == 0) {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        // If the secret cannot be written, the public file is left untouched.
        const bool ok = writeText(argv[2], base64(sk, sizeof sk), 0600) && writeText(argv[3], base64(pk, sizeof pk), 0644);
        sodium_memzero(sk, sizeof sk);
        return ok ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "sign") == 0) {
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        if (!readSecret(argv[2], sk)) {
            std::fprintf(stderr, "mirvo-update-sign: %s holds no secret key\n", argv[2]);
            return 1;
        }
        // Binary mode and a full read, because the signature covers the exact bytes in one call.
        std::ifstream in(argv[3], std::ios::binary);
        const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk);
        sodium_memzero(sk, sizeof sk);
        return writeText((std::string(argv[3]) + ".sig").c_str(), base64(sig, sizeof sig), 0644) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: mirvo-update-sign keygen SECRET PUBLIC | sign SECRET FILE\n");
    return 2;
}
