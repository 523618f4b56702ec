// The digests and RSA encryption the login methods use, and the password
// scrambles built on them, checked against published test vectors, against
// values a MariaDB server computes (OLD_PASSWORD, PASSWORD), and against
// OpenSSL decrypting what the program encrypts.
#include "crypto/Crypto.h"

#include "PacketBytes.h"
#include "RsaKeyPair.h"
#include "protocol/Scramble.h"

#include <gtest/gtest.h>
#include <string>

using namespace qx::protocol;
using qx::test::bytes;
using qx::test::RsaKeyPair;
using qx::test::toHex;

namespace {

std::string sha1Hex(std::string_view text) {
    const auto digest = qx::crypto::sha1({bytes(text)});
    return toHex({digest.begin(), digest.end()});
}

std::string sha256Hex(std::string_view text) {
    const auto digest = qx::crypto::sha256({bytes(text)});
    return toHex({digest.begin(), digest.end()});
}

TEST(Sha1, MatchesPublishedVectors) {
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha256, MatchesPublishedVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Digests, PartsGiveTheDigestOfTheirConcatenation) {
    const std::string text(200, 'x');
    const auto piece = bytes(std::string_view(text).substr(0, 7));
    const auto rest = bytes(std::string_view(text).substr(7));
    const auto sha1 = qx::crypto::sha1({piece, {}, rest});
    const auto sha256 = qx::crypto::sha256({piece, rest});
    EXPECT_EQ(toHex({sha1.begin(), sha1.end()}), sha1Hex(text));
    EXPECT_EQ(toHex({sha256.begin(), sha256.end()}), sha256Hex(text));
}

TEST(Sha1, DoubleHashIsWhatTheServerStoresForANativePassword) {
    // SELECT PASSWORD('4711') on MariaDB: *08536ACFE17C809685660BDA33EBFED4A48F0356
    const auto stage2 = qx::crypto::sha1({qx::crypto::sha1({bytes("4711")})});
    EXPECT_EQ(toHex({stage2.begin(), stage2.end()}), "08536acfe17c809685660bda33ebfed4a48f0356");
}

struct NativeCase {
    const char* challenge;
    const char* password;
    const char* answer;
};

TEST(NativePasswordScramble, AnswersTheChallenge) {
    const NativeCase cases[] = {
        {"abcdefghijklmnopqrst", "4711", "686e4fb51e74697a6998836627c33ee40ab1215d"},
        {"abcdefghijklmnopqrst", "secret", "8817c50fa779daef010ee7577825b0847df9842e"},
        {"abcdefghijklmnopqrst", "old pass 1", "a230d11ac045aee02f20f20c86f4eb880628f851"},
        {"\x3b\x2f\x5c\x4a\x7e\x21\x60\x2d\x4f\x6b\x39\x57\x4d\x6e\x2a\x7c\x31\x55\x41\x4e", "4711",
         "9a22d25772ef33ae9e3743d5566961f5e9114ea2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(nativePasswordScramble(bytes(c.challenge), c.password)), c.answer)
            << c.password;
    }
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
        const auto hash = oldPasswordHash(c.password);
        char text[17];
        std::snprintf(text, sizeof text, "%08x%08x", hash[0], hash[1]);
        EXPECT_EQ(std::string(text), c.hash) << c.password;
        EXPECT_EQ(toHex(oldPasswordScramble(bytes("abcdefghijklmnopqrst"), c.password)), c.answer)
            << c.password;
    }
    EXPECT_TRUE(oldPasswordScramble(bytes("abcdefghijklmnopqrst"), "").empty());
}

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
    const auto cipher = rsaEncryptedPassword(nonce, password, key.publicPem());
    ASSERT_TRUE(cipher.has_value());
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
    EXPECT_TRUE(rsaEncryptedPassword(nonce, std::string(85, 'p'), pem).has_value());
    EXPECT_FALSE(rsaEncryptedPassword(nonce, std::string(86, 'p'), pem).has_value());
    EXPECT_FALSE(rsaEncryptedPassword(nonce, "4711", "").has_value());
    EXPECT_FALSE(rsaEncryptedPassword(nonce, "4711",
                                      "-----BEGIN PUBLIC KEY-----\nAAAA\n"
                                      "-----END PUBLIC KEY-----\n")
                     .has_value());
    EXPECT_FALSE(rsaEncryptedPassword(nonce, "4711", pem.substr(0, pem.size() / 2)).has_value());
}

} // namespace
