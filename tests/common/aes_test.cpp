/*
 * Tests the AES text and stream helpers. Known-answer vectors from JSON files are run with each
 * vector's key and with its expanded key buffer. Edge cases cover zero padding to whole 16-byte
 * blocks, the layout of the base64 lines, long texts, the key rule, hex conversion and use from
 * several threads at once. The stream calls use an envelope of an 8-byte little-endian length
 * field followed by the cipher blocks. Encryption writes this envelope at the destination's
 * position. Decryption refuses a malformed envelope and leaves the destination untouched. The
 * helpers ParseKeySize, Lower, StreamOf and Contents turn vector fields and strings into the
 * argument types of the calls and back.
 */
#include "common/aes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "tests/support/vectors.h"

namespace {

using common::AesDecryptStream;
using common::AesDecryptText;
using common::AesEncryptStream;
using common::AesEncryptText;
using common::AesError;
using common::KeySize;
using common::MemoryStream;
using testing_support::HexToBytes;
using testing_support::HexToString;
using testing_support::LoadVectors;

// A 15-byte key, shorter than a ks128 key, so every call with it goes through the key rule rather
// than using the key unchanged.
const std::string kKey15 = "K7pQ2xV9mW4rT1z";

// Maps a vector's "key_size" field to the enum. An unknown name fails the test but still returns
// ks128, so the loop over the vectors goes on.
KeySize ParseKeySize(const std::string& name) {
    if (name == "ks192")
        return KeySize::ks192;
    if (name == "ks256")
        return KeySize::ks256;
    EXPECT_EQ(name, "ks128");
    return KeySize::ks128;
}

// Text decryption must accept lower-case hex as well as the upper-case hex the encoder writes. The
// cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

MemoryStream StreamOf(const std::string& bytes) {
    MemoryStream s;
    s.Write(bytes.data(), bytes.size());
    return s;
}

// Reads the whole buffer whatever the stream's position is, so bytes in front of the written
// region and bytes after it are both compared.
std::string Contents(const MemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Data()), s.Size());
}

// Each vector also runs with its key buffer as the key: a full-length key passes the key rule
// unchanged, so equal output proves the rule built exactly that buffer.
TEST(AesText, MatchesKnownAnswers) {
    // Each vector carries both output forms, base64 and hex, and the decrypted text, which is the
    // plain text plus its zero padding.
    for (const auto& v : LoadVectors("aes_text.json")) {
        SCOPED_TRACE(v.at("name"));
        const KeySize ks = ParseKeySize(v.at("key_size"));
        const std::string plain = HexToString(v.at("plain_hex"));
        const std::string decrypted = HexToString(v.at("decrypted_hex"));
        for (const std::string& key :
             {HexToString(v.at("key_hex")), HexToString(v.at("aes_key_hex"))}) {
            EXPECT_EQ(AesEncryptText(plain, key, ks, true), v.at("base64"));
            EXPECT_EQ(AesEncryptText(plain, key, ks, false), v.at("hex"));
            // Decryption gives back the padded block contents, not the original length, so it is
            // compared with "decrypted_hex" rather than with the plain text.
            EXPECT_EQ(AesDecryptText(v.at("base64"), key, ks, true), decrypted);
            EXPECT_EQ(AesDecryptText(v.at("hex"), key, ks, false), decrypted);
            EXPECT_EQ(AesDecryptText(Lower(v.at("hex")), key, ks, false), decrypted);
        }
    }
}

// The 3 bytes of "abc" fill one 16-byte block. Base64 turns 16 bytes into 6 groups, where the last
// group carries one byte, so the text is 24 characters ending "==". Hex turns the block into 32
// digits.
TEST(AesText, ShortTextGivesOneZeroPaddedBlock) {
    const std::string b64 = AesEncryptText("abc", kKey15, KeySize::ks128, true);
    EXPECT_EQ(b64.size(), 24u);
    EXPECT_TRUE(b64.ends_with("==")) << b64;
    EXPECT_EQ(AesEncryptText("abc", kKey15, KeySize::ks128, false).size(), 32u);
    // The padding is not stripped on decryption: 3 text bytes plus 13 zero bytes.
    EXPECT_EQ(AesDecryptText(b64, kKey15, KeySize::ks128, true),
              std::string("abc") + std::string(13, '\0'));
}

// 57 blocks fill 16 whole lines, each with its break; 32 blocks end on a padded ninth line.
TEST(AesText, Base64LinesFollowTheCipherLength) {
    // from..to is a range of plain lengths that all pad to the same cipher length. For example,
    // 897 through 912 bytes all round up to 912 bytes, which is 57 blocks.
    struct Case {
        size_t from, to, lines;
        bool endsWithBreak;
    };
    for (const Case c : {Case{897, 912, 16, true}, Case{497, 512, 9, false}}) {
        for (size_t n = c.from; n <= c.to; ++n) {
            SCOPED_TRACE(n);
            // The fill character changes with n, so neighbouring lengths give different cipher
            // texts.
            const std::string plain(n, static_cast<char>('a' + n % 26));
            const std::string b64 = AesEncryptText(plain, kKey15, KeySize::ks128, true);
            size_t lines = 0, pos = 0;
            // Counts the lines that end in CRLF and checks that each one holds exactly 76
            // characters.
            for (size_t brk; (brk = b64.find("\r\n", pos)) != std::string::npos;
                 pos = brk + 2, ++lines)
                EXPECT_EQ(brk - pos, 76u);
            // For 512 bytes: 8 full lines take 456 bytes, and the remaining 56 bytes make 19
            // groups, which is 76 characters. The last group holds 2 bytes, so the line ends in
            // one '=' and has no break.
            if (!c.endsWithBreak) {
                EXPECT_EQ(b64.size() - pos, 76u);
                EXPECT_EQ(b64.back(), '=');
                ++lines;
            }
            // The text ends exactly at a break only in the case that ends with one.
            EXPECT_EQ(pos == b64.size(), c.endsWithBreak);
            EXPECT_EQ(lines, c.lines);
            const std::string back = AesDecryptText(b64, kKey15, KeySize::ks128, true);
            // Decryption gives the plain text followed by enough zero bytes to reach c.to, the
            // cipher length of the range.
            EXPECT_EQ(back, plain + std::string(c.to - n, '\0'));
        }
    }
}

// Long texts are enciphered and encoded a piece at a time. Under a 16-byte key both forms use
// the key unchanged, so the text form must give the stream form's cipher bytes, encoded.
TEST(AesText, LongTextsGiveTheWholeCipherText) {
    const std::string key16 = "0123456789abcdef";
    for (const size_t size : {3647u, 3648u, 3649u, 10001u, 65536u}) {
        SCOPED_TRACE(size);
        // The byte pattern includes zeros and does not repeat every 256 bytes, so a piece that is
        // misplaced or repeated would change the output.
        std::string plain(size, '\0');
        for (size_t i = 0; i < size; ++i)
            plain[i] = static_cast<char>(i * 7 + i / 251);
        MemoryStream source = StreamOf(plain);
        MemoryStream sealed;
        ASSERT_TRUE(AesEncryptStream(source, key16, &sealed, KeySize::ks128));
        // Skips the envelope's 8-byte length field, leaving only the cipher blocks to compare with
        // the text form.
        const auto cipher = sealed.Bytes().subspan(8);
        const std::string base64 = AesEncryptText(plain, key16, KeySize::ks128, true);
        EXPECT_EQ(base64, common::Base64Encode(cipher));
        EXPECT_EQ(AesEncryptText(plain, key16, KeySize::ks128, false),
                  common::BytesToHexText(cipher));
        std::string padded = plain;
        // The expected text is the plain text zero-padded up to the cipher length, because text
        // decryption does not cut the padding.
        padded.resize(cipher.size(), '\0');
        EXPECT_EQ(AesDecryptText(base64, key16, KeySize::ks128, true), padded);
    }
}

// Each thread keeps the key schedules of the keys it used last; more keys than it keeps, on
// several threads at once, still give every call its own key's result.
TEST(AesThreadedTest, ManyKeysOnManyThreadsGiveEachKeysResult) {
    std::vector<std::string> keys;
    std::vector<std::string> expected;
    for (int k = 0; k < 12; ++k) {
        keys.push_back("key-" + std::to_string(k));
        // The expected results are computed on one thread before any worker starts, so they are
        // not affected by sharing.
        expected.push_back(AesEncryptText("payment 42", keys.back(), KeySize::ks128, true));
    }
    // The workers only count mismatches. The single check runs after every thread has been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (size_t k = 0; k < keys.size(); ++k) {
                    // 5 and 12 have no common factor, so k*5 mod 12 visits every key once per
                    // round. Shifting by t+round gives each thread and round its own order. For
                    // example, thread 0 in round 0 uses keys 0, 5, 10, 3, and so on.
                    const size_t at = (k * 5 + static_cast<size_t>(t + round)) % keys.size();
                    const std::string sealed =
                        AesEncryptText("payment 42", keys[at], KeySize::ks128, true);
                    const std::string plain =
                        AesDecryptText(sealed, keys[at], KeySize::ks128, true);
                    // Decryption returns the 10-byte text padded to 16 bytes, so only the first 10
                    // bytes are compared.
                    if (sealed != expected[at] || plain.substr(0, 10) != "payment 42")
                        ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

// Text decryption reports a cipher length that is not a whole number of blocks by throwing
// AesError, and the test checks the exception's message.
TEST(AesText, CipherBytesNotWholeBlocksRaise) {
    const std::string good = AesEncryptText("abc", kKey15, KeySize::ks128, false);
    for (const auto& [text, base64] : std::vector<std::pair<std::string, bool>>{
             {std::string(30, 'A'), false},              // 15 bytes
             {good + "00", false},                       // 17 bytes
             {"QUJD", true},                             // 3 bytes
             {"n7Px93PaWdUiC2BcZtzDrQ==QQ==", true}}) {  // 17 bytes
        SCOPED_TRACE(text);
        try {
            AesDecryptText(text, kKey15, KeySize::ks128, base64);
            ADD_FAILURE() << "no error raised";
        } catch (const AesError& e) {
            EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
        }
    }
    // A lone last hex digit is dropped, so 33 digits still make one block.
    EXPECT_EQ(AesDecryptText(good + "7", kKey15, KeySize::ks128, false).size(), 16u);
}

// No integrity check is made: a wrong key still yields one full block of bytes instead of an
// error.
TEST(AesText, WrongKeyGivesUnreadableBytesWithoutError) {
    const std::string b64 = AesEncryptText("hello", kKey15, KeySize::ks128, true);
    std::string out;
    EXPECT_NO_THROW(out = AesDecryptText(b64, "another key", KeySize::ks128, true));
    EXPECT_EQ(out.size(), 16u);
    EXPECT_NE(out.substr(0, 5), "hello");
}

TEST(HexText, ConvertsBothWays) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"", {}},
        {"00ff7A", {0x00, 0xFF, 0x7A}},
        {"aBc", {0xAB}},           // the odd last digit is dropped
        {"12g456", {0x12, 0, 0}},  // reading stops at "g"; the rest stays zero
        {"1 2345", {0, 0, 0}},     // a stop inside a byte leaves that byte zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(common::HexTextToBytes(c.text), c.bytes);
    }
    // The encoder writes upper-case hex digits.
    const std::vector<uint8_t> all = {0x00, 0x09, 0x5A, 0xA5, 0xF0, 0xFF};
    EXPECT_EQ(common::BytesToHexText(all), "00095AA5F0FF");
    EXPECT_EQ(common::BytesToHexText({}), "");
}

// Runs each stream vector with both the key and the expanded key buffer, in both directions.
TEST(AesStream, MatchesKnownAnswers) {
    for (const auto& v : LoadVectors("aes_stream.json")) {
        SCOPED_TRACE(v.at("name"));
        const KeySize ks = ParseKeySize(v.at("key_size"));
        const std::string plain = HexToString(v.at("plain_hex"));
        const std::string envelope = HexToString(v.at("envelope_hex"));
        for (const std::string& key :
             {HexToString(v.at("key_hex")), HexToString(v.at("aes_key_hex"))}) {
            MemoryStream source = StreamOf(plain);
            MemoryStream dest;
            ASSERT_TRUE(AesEncryptStream(source, key, &dest, ks));
            EXPECT_EQ(Contents(dest), envelope);
            // After encryption the source has been read to its end and the destination stands just
            // past the envelope.
            EXPECT_EQ(source.Position(), source.Size());
            EXPECT_EQ(dest.Position(), dest.Size());

            MemoryStream wire = StreamOf(envelope);
            MemoryStream back;
            // An empty stream's envelope is the length field alone, which does not decrypt.
            EXPECT_EQ(AesDecryptStream(wire, key, &back, ks), !plain.empty());
            if (!plain.empty()) {
                EXPECT_EQ(Contents(back), plain);
            }
        }
    }
}

TEST(AesStream, LongKeyUsesItsFirstSixteenBytes) {
    const std::string key20 = "TwentyBytesKeyText20";
    // The same payload is sealed under the 20-byte key and under its first 16 bytes.
    MemoryStream a = StreamOf("payload"), b = StreamOf("payload");
    MemoryStream da, db;
    ASSERT_TRUE(AesEncryptStream(a, key20, &da, KeySize::ks128));
    ASSERT_TRUE(AesEncryptStream(b, key20.substr(0, 16), &db, KeySize::ks128));
    EXPECT_EQ(Contents(da), Contents(db));
}

TEST(AesStream, EncryptWritesAtTheDestinationPosition) {
    // The source is 24 bytes, padded to 32 cipher bytes.
    MemoryStream source = StreamOf(std::string(24, 'x'));
    source.SetPosition(10);  // the whole source counts, whatever its position
    MemoryStream dest = StreamOf("LEN!tail-to-be-overwritten-and-more-beyond-the-envelope");
    dest.SetPosition(4);
    ASSERT_TRUE(AesEncryptStream(source, kKey15, &dest, KeySize::ks128));
    // The destination position advances by the 8-byte length field plus the 32 cipher bytes,
    // starting from 4.
    EXPECT_EQ(dest.Position(), 4u + 8 + 32);
    const std::string bytes = Contents(dest);
    // Bytes in front of the starting position are kept.
    EXPECT_EQ(bytes.substr(0, 4), "LEN!");
    // The length field holds 24, stored little-endian.
    EXPECT_EQ(bytes.substr(4, 8), std::string("\x18\0\0\0\0\0\0\0", 8));

    // Cuts the envelope out of the destination alone, without the prefix or the leftover tail,
    // before decrypting it.
    MemoryStream wire = StreamOf(bytes.substr(4, 40));
    MemoryStream plain;
    ASSERT_TRUE(AesDecryptStream(wire, kKey15, &plain, KeySize::ks128));
    EXPECT_EQ(Contents(plain), std::string(24, 'x'));
}

TEST(AesStream, DecryptWritesAtTheDestinationPosition) {
    MemoryStream source = StreamOf("twenty-one bytes long");
    MemoryStream envelope;
    ASSERT_TRUE(AesEncryptStream(source, kKey15, &envelope, KeySize::ks128));
    // The destination starts with 3 bytes and, in the second case, with 57 more bytes after them.
    for (const std::string& before : {std::string("abc"), "abc" + std::string(57, 'z')}) {
        SCOPED_TRACE(before.size());
        MemoryStream dest = StreamOf(before);
        dest.SetPosition(3);
        ASSERT_TRUE(AesDecryptStream(envelope, kKey15, &dest, KeySize::ks128));
        // Decryption writes from position 3, keeps the bytes in front and drops the older tail, so
        // the destination ends with the 21 plain bytes.
        EXPECT_EQ(Contents(dest), "abc" + std::string("twenty-one bytes long"));
        // Unlike encryption, decryption leaves the destination's position where it started.
        EXPECT_EQ(dest.Position(), 3u);
    }
}

// The two directions report a missing destination differently: encryption throws AesError, while
// decryption returns false.
TEST(AesStream, NoDestination) {
    MemoryStream source = StreamOf("abc");
    try {
        AesEncryptStream(source, kKey15, nullptr, KeySize::ks128);
        ADD_FAILURE() << "no error raised";
    } catch (const AesError& e) {
        EXPECT_STREQ(e.what(), "Dest stream not created.");
    }
    EXPECT_FALSE(AesDecryptStream(source, kKey15, nullptr, KeySize::ks128));
}

// Malformed envelopes, including stored lengths no honest sender writes, are refused
// without touching the destination.
TEST(AesStream, MalformedEnvelopesDecryptToFalse) {
    // Builds an envelope whose stored length is given as a little-endian int64, followed by the
    // given count of 0x5A filler bytes as the cipher.
    auto withLength = [](int64_t length, size_t cipherBytes) {
        std::string s(8 + cipherBytes, '\x5A');
        for (int i = 0; i < 8; ++i)
            s[i] = static_cast<char>(static_cast<uint64_t>(length) >> (8 * i));
        return s;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"short length field", std::string(7, '\0')},
        {"length field alone", withLength(0, 0)},
        {"partial block", withLength(20, 20)},
        {"block and a half", withLength(20, 24)},
        {"negative length", withLength(-1, 16)},
        {"length beyond blocks", withLength(17, 16)},
        {"huge length", withLength(INT64_MAX, 32)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Every case is refused under all three key sizes.
        for (const KeySize ks : {KeySize::ks128, KeySize::ks192, KeySize::ks256}) {
            MemoryStream source = StreamOf(bytes);
            // The destination holds "keep" beforehand, so any write during a refused call would
            // show.
            MemoryStream dest = StreamOf("keep");
            EXPECT_FALSE(AesDecryptStream(source, kKey15, &dest, ks));
            EXPECT_EQ(Contents(dest), "keep");
        }
    }
}

TEST(AesStream, WrongKeyStillCutsToTheStoredLength) {
    // 17 bytes take two cipher blocks.
    MemoryStream source = StreamOf("seventeen bytes!!");
    MemoryStream envelope;
    ASSERT_TRUE(AesEncryptStream(source, kKey15, &envelope, KeySize::ks128));
    MemoryStream dest;
    ASSERT_TRUE(AesDecryptStream(envelope, "not the key", &dest, KeySize::ks128));
    // With a wrong key the output is still cut to the 17 bytes in the length field, not to the 32
    // cipher bytes.
    EXPECT_EQ(dest.Size(), 17u);
    EXPECT_NE(Contents(dest), "seventeen bytes!!");
}

}  // namespace
