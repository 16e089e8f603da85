/*
 * Checks the ciphers that a method table creates by id, against fixed digests, round trips and
 * keys made by the openssl program. A method is created, given a key and, for the modes that use
 * one, an IV, and then encrypts or decrypts. The table also remembers its current method, which a
 * later create_method replaces. The last test passes PEM keys with each call instead of setting
 * them first, and needs openssl on the path.
 */
#include "base/crypto/session_cipher.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/hex.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

using Table = EncryptMethodTable;

// The five-byte key is stretched to the length of the cipher, so one helper serves every AES id.
// The reference points at a method reached through the table, so the table has to stay alive while
// it is used.
ENCRYPT::iencryptMethod& keyed(Table& table, int id) {
  auto& method = *table.create_method(id);
  method.set_key(byte_view("hello"));
  method.set_iv(byte_view("0123456789abcdef"));
  return method;
}

TEST(SessionCipher, FitsKeysAsPeersDo) {
  const std::string md5 = "5d41402abc4b2a76b9719d911017c592";
  // A short key becomes its MD5: the 16 raw bytes for length 16, their hex text for 32, and the
  // hex of that text for 64. A key that is long enough is cut, as 40 bytes are to 32.
  EXPECT_EQ(test::to_hex(fit_key_length(16, byte_view("hello"))), md5);
  EXPECT_EQ(text_view(fit_key_length(32, byte_view("hello"))), md5);
  EXPECT_EQ(text_view(fit_key_length(64, byte_view("hello"))), test::to_hex(byte_view(md5)));
  EXPECT_EQ(fit_key_length(32, Bytes(40, 'k')), Bytes(32, 'k'));
}

// The expected values come from `openssl enc`.
TEST(SessionCipher, AesMatchesKnownAnswers) {
  const struct {
    int id;
    size_t size;
    const char* md5;
  } cases[] = {
      {Table::kAes128Ecb, 256, "f98c5ec0408d6ef0a6714a734a9a09cf"},
      {Table::kAes256Cbc, 256, "909162e0a3aafc648a0809db5ca4ac1f"},
      {Table::kAes256Ctr, 241, "9702fb3f4c83fc3d1649347b2bd9c3e1"},
  };
  for (const auto& expected : cases) {
    Table table;
    auto& method = keyed(table, expected.id);
    Bytes bytes(241, 'p');
    ASSERT_TRUE(method.encrypt_in_place(bytes));
    EXPECT_EQ(bytes.size(), expected.size);
    EXPECT_EQ(test::to_hex(Md5Digest(bytes)), expected.md5);
    ASSERT_TRUE(method.decrypt_in_place(bytes));
    EXPECT_EQ(bytes, Bytes(241, 'p'));
  }
}

TEST(SessionCipher, XtsRestartsEvery240Bytes) {
  for (const int id : {Table::kAes128Xts, Table::kAes256Xts}) {
    Table table;
    auto& method = keyed(table, id);
    Bytes bytes(497, 'p');
    ASSERT_TRUE(method.encrypt_in_place(bytes));
    // With equal plaintext, the second 240 bytes come out the same as the first, because the tweak
    // starts over with each unit. Neighbouring 16-byte blocks within a unit still differ. The 497
    // bytes are two units and a last one of 17, one byte over a block.
    EXPECT_TRUE(std::equal(&bytes[0], &bytes[240], &bytes[240]));
    EXPECT_FALSE(std::equal(&bytes[0], &bytes[16], &bytes[16]));
    ASSERT_TRUE(method.decrypt_in_place(bytes));
    EXPECT_EQ(bytes, Bytes(497, 'p'));

    // 241 bytes leave a last unit of a single byte, and XTS cannot encrypt less than one 16-byte
    // block.
    EXPECT_FALSE(method.encrypt(Bytes(241), bytes));
    method.set_key(Bytes(64, 'k'));
    EXPECT_FALSE(method.encrypt(Bytes(32), bytes)) << "equal key halves";
  }
}

TEST(SessionCipher, RefusesShortKeysAndIvsAndBadInput) {
  Table table;
  Bytes out;
  for (int id = Table::kAes256Cbc; id <= Table::kAes256Xts; ++id) {
    table.create_method(id)->set_iv(Bytes(16));
    EXPECT_FALSE(table.method()->encrypt(Bytes(32), out)) << "default key, method " << id;
    // Creating the method again starts it afresh, so the IV set above is gone and only the key is
    // there.
    table.create_method(id)->set_key(byte_view("hello"));
    EXPECT_FALSE(table.method()->decrypt(Bytes(32), out)) << "no IV, method " << id;
  }
  auto* ecb = table.create_method(Table::kAes128Ecb);
  EXPECT_TRUE(ecb->encrypt({}, out));
  // Empty input becomes one full block of padding. No key was set, so unlike the modes above this
  // one works with its default.
  EXPECT_EQ(out.size(), 16u);
  EXPECT_FALSE(ecb->decrypt(Bytes(17), out));
  EXPECT_EQ(table.create_method(7), nullptr);
  // An unknown id yields null and leaves the current method in place.
  EXPECT_EQ(table.method(), ecb);
}

TEST(SessionCipher, RsaWithGeneratedNumbers) {
  Table table;
  auto& rsa = *table.create_method(Table::kRsa);
  Bytes public_key, private_key, bytes(100, 'p');
  ASSERT_TRUE(rsa.generate_key(public_key, private_key));
  // The public key ends with a little-endian length of 3 and the exponent 0x010001, which is
  // 65537.
  EXPECT_EQ(test::to_hex(ByteView(public_key).subspan(68)), "03000000010001");

  ASSERT_TRUE(rsa.set_key(public_key));
  ASSERT_TRUE(rsa.encrypt_in_place(bytes));
  EXPECT_EQ(bytes.size(), 128u);
  // Decryption fails without the private key and must leave the bytes unchanged, as the same
  // buffer is decrypted two lines on.
  EXPECT_FALSE(rsa.decrypt_in_place(bytes));
  ASSERT_TRUE(rsa.set_private_key(private_key));
  ASSERT_TRUE(rsa.decrypt_in_place(bytes));
  EXPECT_EQ(bytes, Bytes(100, 'p'));

  // Every shorter prefix, the empty one included, must be refused, so a length field that points
  // past the end is caught wherever the key is cut.
  for (size_t size = 0; size < private_key.size(); ++size)
    EXPECT_FALSE(rsa.set_private_key(to_bytes(ByteView(private_key).first(size))));
  // These bytes could be encrypted earlier; after the refused private keys, encryption fails too.
  EXPECT_FALSE(rsa.encrypt_in_place(bytes));
}

TEST(SessionCipher, RsaWithPemKeysOfBothForms) {
  const test::TempFolder folder;
  const std::string key_file = folder / "key.pem";
  const std::string public_file = folder / "public.pem";
  ASSERT_EQ(test::run({"openssl", "genrsa", "-out", key_file, "1024"}).exit_code, 0);
  const std::string private_pem = test::read_file(key_file);

  Table table;
  auto& rsa = *table.create_method(Table::kRsa);
  // A 1024-bit key makes 128-byte blocks, and PKCS #1 v1.5 padding takes at least 11 of them. So
  // 234 bytes are two full pieces of 117 and come out as 256.
  const Bytes plain(234, 'p');
  Bytes encrypted, decrypted;
  // The first option writes a "PUBLIC KEY" block, the second an "RSA PUBLIC KEY" block; both must
  // be read.
  for (const char* form : {"-pubout", "-RSAPublicKey_out"}) {
    ASSERT_EQ(test::run({"openssl", "rsa", "-in", key_file, form, "-out", public_file}).exit_code,
              0);
    const std::string pem = test::read_file(public_file);
    ASSERT_TRUE(rsa.encrypt_with_public_key(plain, encrypted, pem));
    EXPECT_EQ(encrypted.size(), 256u);
    ASSERT_TRUE(rsa.decrypt_with_private_key(encrypted, decrypted, private_pem));
    EXPECT_EQ(decrypted, plain);
    EXPECT_FALSE(rsa.encrypt_with_public_key({}, encrypted, pem));
    EXPECT_FALSE(rsa.encrypt_with_public_key(plain, encrypted, pem.substr(0, 80)));
  }
  EXPECT_FALSE(rsa.encrypt_with_public_key(plain, encrypted, private_pem));
  EXPECT_FALSE(rsa.decrypt_with_private_key(encrypted, decrypted, ""));
}

}  // namespace
}  // namespace plax
