// SHA-1 and the two password scrambles, checked against published SHA-1 test
// vectors and against values a MariaDB server computes (OLD_PASSWORD, PASSWORD).
#include "PacketBytes.h"
#include "protocol/Scramble.h"
#include "protocol/Sha1.h"

#include <gtest/gtest.h>
#include <string>

using namespace qx::protocol;
using qx::test::bytes;
using qx::test::toHex;

namespace {

std::string sha1Hex(std::string_view text) {
    const auto digest = Sha1::of(bytes(text));
    return toHex({digest.begin(), digest.end()});
}

TEST(Sha1, MatchesPublishedVectors) {
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, FeedingInPiecesGivesTheSameDigest) {
    const std::string text(200, 'x');
    Sha1 sha;
    for (std::size_t i = 0; i < text.size(); i += 7) {
        sha.update(bytes(std::string_view(text).substr(i, 7)));
    }
    const auto digest = sha.finish();
    EXPECT_EQ(toHex({digest.begin(), digest.end()}), sha1Hex(text));
}

TEST(Sha1, DoubleHashIsWhatTheServerStoresForANativePassword) {
    // SELECT PASSWORD('4711') on MariaDB: *08536ACFE17C809685660BDA33EBFED4A48F0356
    const auto stage2 = Sha1::of(Sha1::of(bytes("4711")));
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

} // namespace
