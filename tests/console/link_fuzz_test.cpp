// Random and mutated frames into the decoder and the message reader: no crash, no hang, no
// read outside a buffer (the address-sanitizer build runs this too).
#include <gtest/gtest.h>

#include <random>

#include "console/core/client_socket_thread.h"
#include "console/core/link_frame.h"
#include "tests/console/link_peer.h"
#include "tests/console/link_recorder.h"
#include "tests/support/vectors.h"

namespace {

using common::MemoryStream;

std::vector<uint8_t> Mutate(std::vector<uint8_t> bytes, std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    const int rounds = 1 + static_cast<int>(random() % 4);
    for (int r = 0; r < rounds && !bytes.empty(); ++r) {
        const size_t at = random() % bytes.size();
        switch (kind(random)) {
            case 0:
                bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                bytes[at] = static_cast<uint8_t>(byte(random));
                break;
            case 2:
                bytes.resize(at);
                break;
            case 3:
                bytes.insert(bytes.begin() + static_cast<long>(at), random() % 40, 0);
                break;
            default:  // the plain length field, a favourite of broken peers
                if (bytes.size() >= 8)
                    bytes[random() % 8] = static_cast<uint8_t>(byte(random));
        }
    }
    return bytes;
}

TEST(LinkFuzzThreadedTest, RandomAndMutatedFramesNeverHurtTheReader) {
    // The reader runs on this thread, beside a link that never connects and so never reads;
    // its thread stays in the pause after its first refused attempt.
    testing_support::ManualClock clock;
    testing_support::LinkRecorder recorder(clock);
    clock.Hold(console::ClientSocketThread::kPauseAfterFailedAttemptMs);
    testing_support::LinkPeer closed(false);
    console::ClientSocketThread link(1, "127.0.0.1", closed.Port(), testing_support::kTestLinkKey,
                                     recorder.Environment());
    // Lets the held thread go before the link joins it, however the test ends.
    const std::shared_ptr<void> release(nullptr, [&clock](void*) { clock.Release(); });
    size_t handled = 0;
    link.SetOnEventReadData([&](MemoryStream& stream, const console::HeadPackClient& head) {
        ++handled;
        plat::AnsiString text;
        while (console::ReadStreamStr(stream, text)) {
        }
        if (head.FResult1 % 3 == 0)
            throw std::runtime_error("x");
    });

    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& v : testing_support::LoadVectors("link_frames.json")) {
        const auto frame = testing_support::HexToBytes(v.at("frame_hex"));
        seeds.emplace_back(frame.begin() + 4, frame.end());
    }
    ASSERT_FALSE(seeds.empty());

    std::mt19937 random(20240131);
    size_t decoded = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> body;
        if (i % 4 == 0) {
            body.resize(random() % 120);
            for (auto& b : body)
                b = static_cast<uint8_t>(random());
        } else {
            body = Mutate(seeds[random() % seeds.size()], random);
        }
        MemoryStream bodyStream(body);
        MemoryStream plain;
        if (!console::DecodeFrameBody(bodyStream, testing_support::kTestLinkKey, plain))
            continue;
        ++decoded;
        ASSERT_GE(plain.Size(), console::HeadPackClient::kSize);
        ASSERT_LE(plain.Size(), body.size() - 8);
        link.ReadData(plain);
        // The reader also copes with messages that never passed the decoder.
        MemoryStream raw(std::span<const uint8_t>(body).first(std::min<size_t>(body.size(), 40)));
        link.ReadData(raw);
    }
    EXPECT_GT(decoded, 1000u);  // the mutations reach the reader, not only the checks
    EXPECT_GT(handled, 0u);
    link.SetOnEventReadData({});
}

}  // namespace
