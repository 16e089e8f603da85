// The end-to-end cipher of media payloads. Every peer derives the same IV from a per-packet seed
// (an audio time tag or a video frame number), so the relay passes the packets unopened. The
// scheme is fixed by what peers speak: the IV is the MD5 of the seed's hexadecimal text, the XTS
// methods pad with hexadecimal characters, and nothing is authenticated.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/crypto/session_cipher.h"

namespace plax {

// Thread-safe: a lock keeps the IV of one call with its cipher operation.
class MediaCipher {
 public:
  // `type` is an AES method of EncryptMethodTable (2 to 6). Any other makes a cipher that fails
  // every operation.
  MediaCipher(uint32_t type, const std::string& key);

  bool usable() const { return method_ != nullptr; }
  // Nothing on failure.
  std::optional<Bytes> encrypt(uint32_t seed, ByteView plain) const;
  std::optional<Bytes> decrypt(uint32_t seed, ByteView encrypted) const;

 private:
  bool pads() const;
  void set_iv(uint32_t seed) const;

  EncryptMethodTable table_;
  ENCRYPT::iencryptMethod* method_ = nullptr;  // Owned by `table_`.
  mutable std::mutex mutex_;
};

// Whether the call encrypts, and the cipher of each kind of media. Media heads stay in clear
// before the cipher text: 12 bytes of audio, 24 of video.
struct MediaCiphers {
  static constexpr size_t kAudioClearBytes = 12;
  static constexpr size_t kVideoClearBytes = 24;

  // Both null when the call does not encrypt.
  static MediaCiphers make(uint32_t type, const std::string& key);
  bool on() const { return audio != nullptr; }

  std::shared_ptr<const MediaCipher> audio;
  std::shared_ptr<const MediaCipher> video;
};

// The clear head followed by the encrypted rest. Nothing when `bytes` is shorter than its head,
// or the cipher fails.
std::optional<Bytes> seal(const MediaCipher& cipher, uint32_t seed, size_t clear_bytes,
                          ByteView bytes);
std::optional<Bytes> unseal(const MediaCipher& cipher, uint32_t seed, size_t clear_bytes,
                            ByteView bytes);

}  // namespace plax
