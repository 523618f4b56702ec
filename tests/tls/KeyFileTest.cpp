// The readers of the Windows build's client key files, which are pure code:
// PEM blocks and the PKCS#8 wrapper around an RSA key. What a real key of
// openssl's does is proven end to end by tls_wine_tests; here the edges.
#include "net/PemBlocks.h"
#include "net/PrivateKeyInfo.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using qx::net::KeyAlgorithm;
using qx::net::pemBlocks;
using qx::net::readPrivateKeyInfo;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A DER element with a length in the shortest form.
Bytes element(std::uint8_t tag, const Bytes& contents) {
    Bytes out{tag};
    const std::size_t size = contents.size();
    if (size < 0x80) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else if (size < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(size)});
    } else {
        out.insert(out.end(),
                   {0x82, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    }
    return concat({out, contents});
}

const Bytes kRsaOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kEcOid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kP256Oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kEd25519Oid = {0x2B, 0x65, 0x70};
const Bytes kNull = {0x05, 0x00};

// PrivateKeyInfo ::= SEQUENCE { version, algorithm, privateKey [, more] }
Bytes privateKeyInfo(std::uint8_t version, const Bytes& algorithm, const Bytes& key,
                     const Bytes& more = {}) {
    return element(0x30, concat({element(0x02, {version}), element(0x30, algorithm),
                                 element(0x04, key), more}));
}

TEST(PrivateKeyInfo, NamesTheAlgorithmAndGivesTheInnerKey) {
    const Bytes inner(300, 0x5A); // long enough for a two-byte length
    struct Case {
        const char* name;
        Bytes der;
        KeyAlgorithm algorithm;
    };
    const Case cases[] = {
        {"RSA", privateKeyInfo(0, concat({element(0x06, kRsaOid), kNull}), inner),
         KeyAlgorithm::Rsa},
        {"RSA, version 2 with the public key after it",
         privateKeyInfo(1, concat({element(0x06, kRsaOid), kNull}), inner,
                        {0x81, 0x02, 0x00, 0x01}),
         KeyAlgorithm::Rsa},
        {"EC on P-256",
         privateKeyInfo(0, concat({element(0x06, kEcOid), element(0x06, kP256Oid)}), inner),
         KeyAlgorithm::EllipticCurve},
        {"Ed25519", privateKeyInfo(0, element(0x06, kEd25519Oid), inner), KeyAlgorithm::Other},
        {"an OID that only starts like RSA's",
         privateKeyInfo(0, element(0x06, Bytes(kRsaOid.begin(), kRsaOid.end() - 1)), inner),
         KeyAlgorithm::Other},
    };
    for (const auto& [name, der, algorithm] : cases) {
        SCOPED_TRACE(name);
        const auto info = readPrivateKeyInfo(der);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->algorithm, algorithm);
        EXPECT_EQ(Bytes(info->privateKey.begin(), info->privateKey.end()), inner);
    }
}

TEST(PrivateKeyInfo, AnythingElseIsRefused) {
    const Bytes rsa = concat({element(0x06, kRsaOid), kNull});
    const Bytes good = privateKeyInfo(0, rsa, {1, 2, 3});
    struct Case {
        const char* name;
        Bytes der;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"not a SEQUENCE", concat({{0x31}, Bytes(good.begin() + 1, good.end())})},
        {"a byte after the SEQUENCE", concat({good, {0x00}})},
        {"version 2", privateKeyInfo(2, rsa, {1, 2, 3})},
        {"no version", element(0x30, concat({element(0x30, rsa), element(0x04, {1})}))},
        {"no algorithm", element(0x30, concat({element(0x02, {0}), element(0x04, {1})}))},
        {"an algorithm without an OID", privateKeyInfo(0, kNull, {1, 2, 3})},
        {"no key", element(0x30, concat({element(0x02, {0}), element(0x30, rsa)}))},
        {"an indefinite length", {0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00}},
        {"a length in five bytes (not DER)",
         concat({{0x30, 0x85, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(good.size() - 2)},
                 Bytes(good.begin() + 2, good.end())})},
        {"a length beyond the end", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
    };
    for (const auto& [name, der] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readPrivateKeyInfo(der).has_value());
    }
    // Cut anywhere, the good one is refused too.
    for (std::size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(readPrivateKeyInfo(std::span(good.data(), size)).has_value());
    }
}

TEST(PemBlocks, FindsEachBlockWithItsLabelInOrder) {
    const std::string pem =
        "Bag Attributes\r\n    localKeyID: 01\r\n"
        "-----BEGIN CERTIFICATE-----\r\nQUJD\r\n-----END CERTIFICATE-----\r\n"
        "text between\n"
        "-----BEGIN RSA PRIVATE KEY-----\nREVG\n-----END RSA PRIVATE KEY-----\n";
    const auto blocks = pemBlocks(pem);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].label, "CERTIFICATE");
    EXPECT_EQ(blocks[0].text, "-----BEGIN CERTIFICATE-----\r\nQUJD\r\n-----END CERTIFICATE-----");
    EXPECT_EQ(blocks[1].label, "RSA PRIVATE KEY");
    EXPECT_EQ(blocks[1].text,
              "-----BEGIN RSA PRIVATE KEY-----\nREVG\n-----END RSA PRIVATE KEY-----");
}

TEST(PemBlocks, ABlockWithoutItsOwnFooterEndsTheList) {
    struct Case {
        const char* name;
        std::string pem;
        std::size_t blocks;
    };
    const Case cases[] = {
        {"no footer", "-----BEGIN CERTIFICATE-----\nQUJD\n", 0},
        {"another label's footer", "-----BEGIN PRIVATE KEY-----\nQUJD\n-----END CERTIFICATE-----\n",
         0},
        {"a good block, then one cut off",
         "-----BEGIN CERTIFICATE-----\nQQ==\n-----END CERTIFICATE-----\n"
         "-----BEGIN PRIVATE KEY-----\nQUJD\n",
         1},
        {"a header broken over lines, then a good block",
         "-----BEGIN PRIVATE\nKEY-----\n-----BEGIN CERTIFICATE-----\nQQ==\n"
         "-----END CERTIFICATE-----\n",
         1},
        {"no block at all", "just text\n", 0},
    };
    for (const auto& [name, pem, count] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(pemBlocks(pem).size(), count);
    }
}

} // namespace
