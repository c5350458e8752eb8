/*
 * Wraps libsodium's Argon2 string hashes. EnsureSodium initialises the library once per process,
 * HashPassword makes an encoded hash with the interactive cost limits, and VerifyPassword checks a
 * password against an encoded hash.
 */
#include "server/PasswordHash.h"

#include <algorithm>
#include <array>
#include <sodium.h>

namespace qb::server {
namespace {

void EnsureSodium() {
    // sodium_init is itself safe to call repeatedly; the static only saves the work.
    static const bool ready = sodium_init() >= 0;
    // The static keeps a failed result too, so after a failed initialisation every later call
    // throws.
    if (!ready) throw EPasswordHash("libsodium could not be initialised");
}

} // namespace

std::string HashPassword(std::string_view password) {
    EnsureSodium();
    std::array<char, crypto_pwhash_STRBYTES> out{};
    // An empty view may have a null data pointer, so an empty literal is passed instead; the size
    // still says zero bytes.
    const char* data = password.empty() ? "" : password.data();
    if (crypto_pwhash_str(out.data(), data, password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw EPasswordHash("password hashing failed (out of memory)");
    return std::string(out.data());
}

bool VerifyPassword(std::string_view encodedHash, std::string_view password) {
    // The library reads a NUL-terminated string. A hash containing a zero byte, or one too long to
    // leave room for the terminator, is refused here, and the zeroed array below supplies the
    // terminator.
    if (encodedHash.empty() || encodedHash.size() >= crypto_pwhash_STRBYTES ||
        encodedHash.find('\0') != std::string_view::npos)
        return false;
    try {
        EnsureSodium();
    } catch (const EPasswordHash&) {
        return false;
    }
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    std::copy(encodedHash.begin(), encodedHash.end(), hash.begin());
    const char* data = password.empty() ? "" : password.data();
    return crypto_pwhash_str_verify(hash.data(), data, password.size()) == 0;
}

bool LooksLikePasswordHash(std::string_view hash) noexcept {
    return hash.size() < crypto_pwhash_STRBYTES && (hash.starts_with("$argon2id$") || hash.starts_with("$argon2i$"));
}

} // namespace qb::server
