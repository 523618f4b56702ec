// The digests and RSA encryption the login methods use, and the password
// scrambles built on them, checked against published test vectors, against
// values a MariaDB server computes (OLD_PASSWORD, PASSWORD), and against
// OpenSSL decrypting what the program encrypts.
#include "crypto/Crypto.h"

#include "PacketBytes.h"
#include "RsaKeyPair.h"
#include "crypto/Ed25519.h"
#include "protocol/Scramble.h"

#include <gtest/gtest.h>
#include <string>

using namespace qx::protocol;
using qx::test::bytes;
using qx::test::RsaKeyPair;
using qx::test::toHex;

namespace {

// The digest functions take a list of byte parts, so a single text goes in as a list of one. The
// expected digests in this file are written in lower-case hex, without a prefix, to match what
// toHex returns.
std::string sha1Hex(std::string_view text) {
    const auto digest = qx::crypto::sha1({bytes(text)});
    return toHex({digest.begin(), digest.end()});
}

std::string sha256Hex(std::string_view text) {
    const auto digest = qx::crypto::sha256({bytes(text)});
    return toHex({digest.begin(), digest.end()});
}

std::string sha512Hex(std::string_view text) {
    const auto digest = qx::crypto::sha512({bytes(text)});
    return toHex({digest.begin(), digest.end()});
}

// Each expected digest is 128 hex digits, split into two adjacent literals that the compiler
// joins. The empty text hashes a block made of padding alone.
TEST(Sha512, MatchesPublishedVectors) {
    EXPECT_EQ(sha512Hex("abc"), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(sha512Hex(""), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

// RFC 8032 section 7.1, tests 1 to 3: the secret key is the 32-byte seed,
// hashed with SHA-512 as MariaDB hashes the password.
TEST(Ed25519, MatchesRfc8032Vectors) {
    // All four values are hex text, decoded before use where they are inputs. The message may be
    // empty, and "72" means the single byte 0x72, not two characters.
    struct Vector {
        const char* secret;
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    const Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
         "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
         "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
         "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Vector& v : vectors) {
        // The checks below are shared by all vectors, so the public key is attached to any failure
        // to tell which vector it came from.
        SCOPED_TRACE(v.publicKey);
        const auto secret = qx::test::fromHex(v.secret);
        const auto message = qx::test::fromHex(v.message);
        // The public key is derived and checked apart from the signature, so a wrong derivation
        // can be told from wrong signing. Ed25519 signatures are deterministic, which is why they
        // can be compared with fixed bytes, unlike the RSA results further down.
        const auto publicKey = qx::crypto::ed25519PublicKey(secret);
        EXPECT_EQ(toHex({publicKey.begin(), publicKey.end()}), v.publicKey);
        const auto signature = qx::crypto::ed25519Sign(secret, message);
        EXPECT_EQ(toHex({signature.begin(), signature.end()}), v.signature);
    }
}

TEST(Sha1, MatchesPublishedVectors) {
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // This text is 56 bytes long. With the 0x80 marker and the 8-byte length it needs 65 bytes,
    // one more than a 64-byte block, so the padding spills into a second block.
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // One million bytes are exactly 15625 blocks of 64, so the data ends on a block boundary and
    // the padding fills a block of its own.
    EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha256, MatchesPublishedVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// The 200 bytes cover more than three blocks of 64, and the cut at 7 makes the second part start
// in the middle of a block. The empty part in the SHA-1 call must leave the digest unchanged.
TEST(Digests, PartsGiveTheDigestOfTheirConcatenation) {
    const std::string text(200, 'x');
    const auto piece = bytes(std::string_view(text).substr(0, 7));
    const auto rest = bytes(std::string_view(text).substr(7));
    const auto sha1 = qx::crypto::sha1({piece, {}, rest});
    const auto sha256 = qx::crypto::sha256({piece, rest});
    EXPECT_EQ(toHex({sha1.begin(), sha1.end()}), sha1Hex(text));
    EXPECT_EQ(toHex({sha256.begin(), sha256.end()}), sha256Hex(text));
}

// The outer hash runs over the 20 raw bytes of the inner digest, not over its hex text. The
// expected value is the server's output without the leading star and in lower case.
TEST(Sha1, DoubleHashIsWhatTheServerStoresForANativePassword) {
    // SELECT PASSWORD('4711') on MariaDB: *08536ACFE17C809685660BDA33EBFED4A48F0356
    const auto stage2 = qx::crypto::sha1({qx::crypto::sha1({bytes("4711")})});
    EXPECT_EQ(toHex({stage2.begin(), stage2.end()}), "08536acfe17c809685660bda33ebfed4a48f0356");
}

// The challenge is given as a C string, so it must not contain a NUL. The answer is 20 bytes,
// written as 40 hex digits.
struct NativeCase {
    const char* challenge;
    const char* password;
    const char* answer;
};

// By the protocol the answer is SHA1(p) XOR SHA1(challenge + SHA1(SHA1(p))), so it depends on both
// inputs: "4711" appears with two challenges and must give two different answers.
TEST(NativePasswordScramble, AnswersTheChallenge) {
    const NativeCase cases[] = {
        {"abcdefghijklmnopqrst", "4711", "686e4fb51e74697a6998836627c33ee40ab1215d"},
        {"abcdefghijklmnopqrst", "secret", "88fc0f26ccf164460d805be9782caa3c1b457bd6"},
        {"abcdefghijklmnopqrst", "old pass 1", "a230d11ac045aee02f20f20c86f4eb880628f851"},
        {"\x3b\x2f\x5c\x4a\x7e\x21\x60\x2d\x4f\x6b\x39\x57\x4d\x6e\x2a\x7c\x31\x55\x41\x4e", "4711",
         "9a22d25772ef33ae9e3743d5566961f5e9114ea2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(nativePasswordScramble(bytes(c.challenge), c.password)), c.answer)
            << c.password;
    }
    // An empty password is answered with no bytes at all, not with a scramble of the empty text.
    EXPECT_TRUE(nativePasswordScramble(bytes("abcdefghijklmnopqrst"), "").empty());
}

struct OldCase {
    const char* password;
    const char* hash;   // SELECT OLD_PASSWORD(password) on MariaDB
    const char* answer; // to challenge "abcdefghijklmnopqrst"
};

TEST(OldPasswordScramble, HashesAsTheServerDoesAndAnswersTheChallenge) {
    const OldCase cases[] = {
        {"old pass 1", "66ae06ed66d4e2dd", "504957545d4b405d00"},
        {"oldpass1", "66ae06ed66d4e2dd", "504957545d4b405d00"}, // spaces do not count
        {"4711", "03aafe970936d7d4", "594a5e594d5b524900"},
        {"a\tb c", "7cd2b5942be28759", "51534857574a554700"}, // nor do tabs
    };
    for (const auto& c : cases) {
        // The old hash is two 32-bit words. Each is printed with eight zero-padded digits, so
        // "03aafe97" keeps its leading zero; 16 digits and the NUL fill the 17 characters of the
        // buffer.
        const auto hash = oldPasswordHash(c.password);
        char text[17];
        std::snprintf(text, sizeof text, "%08x%08x", hash[0], hash[1]);
        EXPECT_EQ(std::string(text), c.hash) << c.password;
        // The answer is nine bytes, eight characters and a closing NUL, which is why each expected
        // value ends in 00.
        EXPECT_EQ(toHex(oldPasswordScramble(bytes("abcdefghijklmnopqrst"), c.password)), c.answer)
            << c.password;
    }
    EXPECT_TRUE(oldPasswordScramble(bytes("abcdefghijklmnopqrst"), "").empty());
}

// Here the nonce follows the double hash, while the native scramble puts the challenge first. The
// 21-byte nonce is built with an explicit length, since a plain literal would be cut at its NUL
// and merely repeat the 20-byte case.
TEST(CachingSha2Scramble, AnswersTheNonce) {
    // SHA256(p) XOR SHA256(SHA256(SHA256(p)) + nonce), computed with Python's hashlib.
    EXPECT_EQ(toHex(cachingSha2Scramble(bytes("abcdefghijklmnopqrst"), "4711")),
              "3627612d860c5a7777c1215715ef33a9eea62c4c826f7b6d8ff6c1464229486e");
    EXPECT_EQ(toHex(cachingSha2Scramble(bytes("abcdefghijklmnopqrst"), "secret")),
              "c76e2898612a4cf042c77fa8c4702c4c64c0c2c557c53c4d75595aaa6abae809");
    // The NUL a switch request ends its nonce with does not count.
    EXPECT_EQ(toHex(cachingSha2Scramble(bytes(std::string("abcdefghijklmnopqrst\0", 21)), "4711")),
              "3627612d860c5a7777c1215715ef33a9eea62c4c826f7b6d8ff6c1464229486e");
    EXPECT_TRUE(cachingSha2Scramble(bytes("abcdefghijklmnopqrst"), "").empty());
}

TEST(RsaEncryptedPassword, TheServerRecoversPasswordAndNulXorNonce) {
    const RsaKeyPair key(2048);
    const auto nonce = bytes("abcdefghijklmnopqrst");
    // Longer than the nonce, so the nonce repeats.
    const std::string password = "a password longer than twenty bytes";
    // The password has 35 bytes and its NUL makes 36, so byte 20 meets the first nonce byte again
    // and the NUL is masked with nonce byte 15, the 'p'.
    const auto cipher = rsaEncryptedPassword(nonce, password, key.publicPem());
    // The checks below dereference the result, so the test has to stop here if there is none.
    ASSERT_TRUE(cipher.has_value());
    // An RSA result is as long as the modulus, 2048 / 8 = 256 bytes, whatever the length of the
    // password.
    EXPECT_EQ(cipher->size(), 256u);
    EXPECT_EQ(key.unmask(*cipher, nonce),
              bytes(std::string(password.c_str(), password.size() + 1)));
    // OAEP is randomised: the same password never gives the same bytes twice.
    EXPECT_NE(rsaEncryptedPassword(nonce, password, key.publicPem()), cipher);
}

TEST(RsaEncryptedPassword, RefusesWhatIsNoUsableKey) {
    const RsaKeyPair key(1024); // OAEP with SHA-1 holds at most 128 - 42 = 86 bytes
    const auto nonce = bytes("abcdefghijklmnopqrst");
    const std::string pem = key.publicPem();
    // The NUL counts towards the limit: 85 characters make 86 bytes and just fit, while 86
    // characters make 87 and must be refused, not cut short.
    EXPECT_TRUE(rsaEncryptedPassword(nonce, std::string(85, 'p'), pem).has_value());
    EXPECT_FALSE(rsaEncryptedPassword(nonce, std::string(86, 'p'), pem).has_value());
    // Three kinds of bad key follow: no text at all, a proper PEM frame around content that is no
    // key, and a real key cut in half, which loses its END line. Each must give an empty result,
    // not an exception.
    EXPECT_FALSE(rsaEncryptedPassword(nonce, "4711", "").has_value());
    EXPECT_FALSE(rsaEncryptedPassword(nonce, "4711",
                                      "-----BEGIN PUBLIC KEY-----\nAAAA\n"
                                      "-----END PUBLIC KEY-----\n")
                     .has_value());
    EXPECT_FALSE(rsaEncryptedPassword(nonce, "4711", pem.substr(0, pem.size() / 2)).has_value());
}

} // namespace
