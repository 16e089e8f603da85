/*
 * Checks the cipher and digest facade against known answers, then its state rules, then a single
 * method object used without the facade. A facade works through a selected method: SetMethod comes
 * first, and the keys and padding set afterwards go to that method. Failures are expected as empty
 * optionals, not exceptions.
 */
#include "base/crypto/encrypt_facade.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/crypto/digest.h"
#include "base/string_util.h"
#include "support/hex.h"

namespace ubrik {
namespace {

using enum EncryptMethod;

std::string raw(std::string_view hex) {
  // The view points into the temporary that from_hex returns, so the bytes are copied into a
  // string before that temporary dies at the end of the statement.
  return std::string(plax::text_view(plax::test::from_hex(hex)));
}

TEST(EncryptFacade, PublishedVectors) {
  // 32 bytes, so the AES-128 and AES-192 rows also show that surplus key bytes are dropped: they
  // use the first 16 and 24.
  const std::string counting =
      raw("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string block = raw("00112233445566778899aabbccddeeff");
  const char* sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const struct {
    EncryptMethod method;
    std::string key, plain, expected;
  } cases[] = {
      {kPassThrough, "", "abc", "616263"},
      {kRc4, raw("0102030405060708090a0b0c0d0e0f10"), std::string(8, '\0'), "9ac7cc9a609d1ef7"},
      {kRc2Ecb, raw("88bca90e90875a7f0f79c384627bafb2"), std::string(8, '\0'), "2269552ab0f85ca6"},
      {kCast5Ecb, raw("0123456712345678234567893456789a"), raw("0123456789abcdef"),
       "238b4fe5847e44b2"},
      {kDesEcb, raw("133457799bbcdff1") + "ignored!", raw("0123456789abcdef"), "85e813540f0ab405"},
      {kAes128Ecb, counting, block, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {kAes192Ecb, counting, block, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {kAes256Ecb, counting, block, "8ea2b7ca516745bfeafc49904b496089"},
      {kAes128Cbc, counting, block, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {kAes256Cbc, counting, block, "8ea2b7ca516745bfeafc49904b496089"},
      {kMd4, "", "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {kMd5, "", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {kSha0, "", "abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
      {kSha0, "", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
      {kSha1, "", "abc", sha1},
      {kDss, "", "abc", sha1},
      {kDss1, "", "abc", sha1},
  };
  Encrypt_Impl facade;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.method));
    ASSERT_TRUE(facade.SetMethod(c.method) && facade.SetEncryptKey(c.key) &&
                facade.SetDecryptKey(c.key) && facade.SetPadding(false));
    EXPECT_EQ(BinaryToHexString(facade.Encrypt(c.plain).value_or("")), c.expected);
    // Relies on the enum placing every cipher before kMd4; digests from there on must refuse to
    // decrypt. For RC4 it also needs a decrypting keystream separate from the one Encrypt has just
    // advanced.
    EXPECT_EQ(facade.Decrypt(raw(c.expected)),
              c.method < kMd4 ? std::optional(c.plain) : std::nullopt);
  }
}

TEST(EncryptFacade, MethodsKeepTheirStateAndRefuseWithoutAKey) {
  Encrypt_Impl facade;
  EXPECT_FALSE(facade.Encrypt("x"));
  facade.SetMethod(kRc4);
  EXPECT_FALSE(facade.Encrypt("secret"));
  facade.SetEncryptKey("key");
  EXPECT_FALSE(facade.Decrypt("secret"));
  std::string pieces = facade.Encrypt("01234").value();
  facade.SetMethod(kMd5);
  facade.SetMethod(kRc4);
  EXPECT_FALSE(facade.SetMethod(static_cast<EncryptMethod>(18)));
  // The keystream goes on at byte 5: neither the detour through kMd5 nor the refused value 18
  // resets or deselects RC4.
  pieces += facade.Encrypt("56789").value();
  // Setting the key again, even the same one, restarts the keystream, so ten bytes at once must
  // equal the two pieces.
  facade.SetEncryptKey("key");
  EXPECT_EQ(facade.Encrypt("0123456789"), pieces);
  EXPECT_EQ(facade.GetMethods(), (std::vector{kRc4, kMd5}));
}

TEST(EncryptFacade, PaddingIvAndKeyFitting) {
  const auto aes = CreateMethod(kAes128Cbc);
  EXPECT_FALSE(aes->Encrypt("no key"));
  const auto secret = aes->CreateKey().value();
  EXPECT_NE(secret.key, aes->CreateKey()->key);
  aes->SetEncryptKey(secret.key);
  aes->SetIv(secret.iv);
  const std::string text(1024, 't');
  const std::string enciphered = aes->Encrypt(text).value();
  // 1024 is a multiple of the 16-byte block, so padding adds a whole block: 1024 + 16 = 1040.
  EXPECT_EQ(enciphered.size(), 1040u);
  EXPECT_EQ(aes->Decrypt(enciphered), text);
  EXPECT_FALSE(aes->Decrypt(enciphered.substr(1)));
  aes->SetIv("short");
  EXPECT_FALSE(aes->Encrypt(text));

  // Length 32 gives the MD5 digest as hex text, length 8 the first 8 raw digest bytes.
  EXPECT_EQ(FitKeyLength(32, "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(FitKeyLength(8, "abc"), raw("900150983cd24fb0"));
}

}  // namespace
}  // namespace ubrik
