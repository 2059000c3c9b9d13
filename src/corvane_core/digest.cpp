/*
 * Feeds bytes to one OpenSSL SHA-256 context, memory in a single piece and files in 64 KiB chunks,
 * so a file's size does not decide how much memory its digest takes.
 */
#include "corvane_core/digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "corvane_core/common.h"

namespace corvane {

namespace {

struct Hasher {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    Hasher() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
    void update(const void* data, size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }
    // Finalises the context, so it is called once, after the last update().
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), out, &len);
        static const char* digits = "0123456789abcdef";
        std::string s(len * 2, '0');
        for (unsigned i = 0; i < len; ++i) {
            // High nibble first: 0x3A becomes '3', then 'a'.
            s[2 * i] = digits[out[i] >> 4];
            s[2 * i + 1] = digits[out[i] & 15];
        }
        return s;
    }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Hasher h;
    h.update(bytes.data(), bytes.size());
    return h.hex();
}

std::string file_sha256(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Datei nicht lesbar: " + path.string());
    Hasher h;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last, short read sets the fail state, yet its bytes still count.
        if (in.gcount() > 0) h.update(buf.data(), static_cast<size_t>(in.gcount()));
    }
    // End of file and a read error both end the loop; bad() marks only the latter.
    if (in.bad()) throw Error("Datei nicht lesbar: " + path.string());
    return h.hex();
}

}  // namespace corvane
