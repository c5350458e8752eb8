#pragma once

// Salted password hashes (libsodium, Argon2): what accounts and registrations keep instead of passwords.

#include "base/Exception.h"

#include <string>
#include <string_view>

namespace qb::server {

// Raised by HashPassword when libsodium cannot be initialised or cannot get the memory it needs.
QB_DECLARE_EXCEPTION(EPasswordHash, Exception);

// HashPassword gives an encoded hash (EPasswordHash on failure); VerifyPassword checks one and is false for
// anything that is not a valid encoded hash. Both are slow by design and safe to call from any thread.
std::string HashPassword(std::string_view password);
bool VerifyPassword(std::string_view encodedHash, std::string_view password);

// The shape of an encoded hash (an Argon2 prefix, a length that fits), without checking it.
bool LooksLikePasswordHash(std::string_view hash) noexcept;

} // namespace qb::server
