// The token with which a push logs in when the push-URL service gave none.
#pragma once

#include <cstdint>
#include <string>

namespace plax {

// What the server decrypts: "<device id>:<decimal ms>:<check text>", nothing around it.
std::string login_plaintext(const std::string& device_id, uint64_t now_ms,
                            const std::string& check_text);

// RSA PKCS#1 v1.5 of `plaintext` under the PEM public key, as raw bytes (256 for a 2048-bit key).
// Empty when the key cannot be read or the text does not fit one block; the server then refuses.
std::string rsa_login_token(const std::string& plaintext, const std::string& public_key_pem);

}  // namespace plax
