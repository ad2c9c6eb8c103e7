/*
 * Declares SHA-256 hashing of a byte span into 32 bytes, and a digest's hexadecimal form.
 */
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quorvel {

using sha256_digest = std::array<std::uint8_t, 32>;

sha256_digest sha256(std::span<const std::uint8_t> data);
std::string to_hex(const sha256_digest& digest);

}  // namespace quorvel
