// Splitting packets into frames and joining them again, with a tiny frame size
// standing in for the 16 MiB one.
#include "protocol/Framing.h"

#include "EMyError.h"
#include "PacketBytes.h"
#include "PacketChannel.h"
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

using namespace qx::test;
using qx::protocol::appendFrames;
using qx::protocol::FrameAssembler;

namespace {

// Checks framing both ways: appendFrames cuts payloads, FrameAssembler rebuilds them, and
// PacketChannel does both against scripted conversations. The sequence id ties them together:
// appendFrames advances the caller's counter, the assembler holds each header to the id it
// expects, and the channel keeps one count across sending and receiving.
constexpr std::size_t kFrame = 4;

struct SplitCase {
    const char* payload;
    const char* frames; // hex
};

TEST(Framing, SplitsAtTheFrameSizeAndMarksExactMultiplesWithAnEmptyFrame) {
    // A header is three length bytes, lowest first, then the sequence id. Only a frame shorter
    // than kFrame ends a packet: "abcd" fills frame 5, so an empty frame 6 must follow, while
    // "abcdefghi" ends with the one-byte frame 7.
    const SplitCase cases[] = {
        {"", "00000005"},
        {"abc", "03000005616263"},
        {"abcd", "040000056162636400000006"},
        {"abcdefgh", "0400000561626364040000066566676800000007"},
        {"abcdefghi", "040000056162636404000006656667680100000769"},
    };
    for (const auto& c : cases) {
        Bytes out;
        // Left by appendFrames at the next free id: 6 after "abc", 7 after "abcd".
        std::uint8_t sequenceId = 5;
        appendFrames(out, bytes(c.payload), sequenceId, kFrame);
        EXPECT_EQ(toHex(out), c.frames) << c.payload;

        FrameAssembler assembler(kFrame);
        assembler.expectSequenceId(5);
        // Hand the frames over one byte at a time: a packet appears only when complete.
        std::optional<Bytes> packet;
        // The check at the top looks at the result of the byte before. For "abcd" the eighth byte
        // completes a full frame, yet the packet must wait for the twelfth, the end of the empty
        // frame's header.
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_FALSE(packet) << "packet complete before its last byte";
            assembler.receiveBuffer(1)[0] = out[i];
            assembler.received(1);
            packet = assembler.nextPacket();
        }
        ASSERT_TRUE(packet) << c.payload;
        EXPECT_EQ(*packet, bytes(c.payload));
        EXPECT_EQ(assembler.nextSequenceId(), sequenceId);
        EXPECT_EQ(assembler.bufferedBytes(), 0u);
    }
}

TEST(Framing, SeveralPacketsInOneReadComeOutInOrder) {
    FrameAssembler assembler(kFrame);
    // Four frames make three packets: "abcd" fills its frame, so the empty frame 2 closes it and
    // is no packet of its own.
    const Bytes stream = concat(
        {frame(0, bytes("ab")), frame(1, bytes("abcd")), frame(2, {}), frame(3, bytes("z"))});
    auto buffer = assembler.receiveBuffer(stream.size());
    std::copy(stream.begin(), stream.end(), buffer.begin());
    assembler.received(stream.size());
    EXPECT_EQ(assembler.nextPacket(), bytes("ab"));
    EXPECT_EQ(assembler.nextPacket(), bytes("abcd"));
    EXPECT_EQ(assembler.nextPacket(), bytes("z"));
    EXPECT_FALSE(assembler.nextPacket());
}

TEST(Framing, AFrameOutOfSequenceIsMalformed) {
    // With 1 expected, these are the id before, the id after and the top of the byte's range.
    for (std::uint8_t wrongId : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{255}}) {
        FrameAssembler assembler;
        assembler.expectSequenceId(1);
        const Bytes stream = frame(wrongId, bytes("x"));
        auto buffer = assembler.receiveBuffer(stream.size());
        std::copy(stream.begin(), stream.end(), buffer.begin());
        assembler.received(stream.size());
        try {
            assembler.nextPacket();
            ADD_FAILURE() << "accepted sequence id " << int(wrongId);
        } catch (const EMyError& error) {
            EXPECT_EQ(error.ErrorCode(), 2027);
        }
    }
}

TEST(Framing, APacketLongerThanTheLimitIsRefusedAtTheFrameThatPassesIt) {
    constexpr std::size_t kLimit = 10;
    struct LimitCase {
        std::size_t length;
        bool accepted;
    };
    // With a limit of 10, lengths 8 (4+4+0) and 10 (4+4+2) pass, so the limit itself is allowed;
    // 11 (4+4+3) is the first one refused.
    const LimitCase cases[] = {{3, true},   {8, true},   {10, true},
                               {11, false}, {12, false}, {40, false}};
    for (const auto& c : cases) {
        const Bytes payload(c.length, 'p');
        Bytes stream;
        std::uint8_t sequenceId = 0;
        appendFrames(stream, payload, sequenceId, kFrame);
        FrameAssembler assembler(kFrame, kLimit);
        // Feed frame headers and bodies as they come; the refusal must not wait
        // for the body of the offending frame.
        std::optional<Bytes> packet;
        bool refused = false;
        std::size_t fed = 0;
        try {
            // A throw skips the increment, so fed stays at the index of the byte that caused the
            // refusal: 2 * 8 + 4 - 1 = 19, the last byte of the third header.
            for (; fed < stream.size() && !packet; ++fed) {
                assembler.receiveBuffer(1)[0] = stream[fed];
                assembler.received(1);
                packet = assembler.nextPacket();
            }
        } catch (const EMyError& error) {
            EXPECT_EQ(error.ErrorCode(), 2027);
            refused = true;
        }
        EXPECT_EQ(refused, !c.accepted) << c.length;
        if (c.accepted) {
            EXPECT_EQ(packet, payload) << c.length;
        } else {
            // Two full frames of 4 fit; the header of the third says it will not.
            EXPECT_EQ(fed, 2 * (4 + kFrame) + 4 - 1) << c.length;
        }
    }
}

TEST(Framing, ChannelSendsSplitFramesAndContinuesTheSequenceWithTheAnswer) {
    auto conversation = std::make_shared<Conversation>();
    // Ids 0 and 1 go out, 2 and 3 come back, and the second send must use 4, because
    // beginCommand() is called only once. Without the empty frame 3 the answer would be
    // unfinished, since "wxyz" fills its frame.
    conversation->client(concat({frame(0, bytes("abcd")), frame(1, bytes("ef"))}))
        .server(concat({frame(2, bytes("wxyz")), frame(3, {})}))
        .client(frame(4, bytes("ok")));
    auto transport = scriptedFactory({conversation})("h", 1, {});
    qx::PacketChannel channel(std::move(transport), kFrame);
    channel.beginCommand();
    channel.send(bytes("abcdef"), {});
    EXPECT_EQ(channel.receive({}), bytes("wxyz"));
    channel.send(bytes("ok"), {});
    EXPECT_TRUE(conversation->finished());
    EXPECT_TRUE(conversation->mismatches.empty()) << conversation->mismatches.front();
}

TEST(Framing, ChannelFramesATextHeldInPiecesExactlyAsTheJoinedText) {
    // The command byte sent ahead of the pieces counts towards the first frame: "abc" makes 4
    // bytes and so needs an empty frame after it, and in the fourth text the cut falls inside
    // "cde", after its c.
    const std::vector<std::vector<std::string_view>> texts = {
        {},
        {"", ""},
        {"abc"},
        {"ab", "", "cde", "f"}, // a frame boundary inside a piece
        {"abc", "defg"},        // an exact multiple of the frame size: empty frame follows
        {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"},
    };
    for (const auto& pieces : texts) {
        std::string joined = "\x03";
        for (const auto piece : pieces) {
            joined += piece;
        }
        Bytes expected;
        std::uint8_t sequenceId = 0;
        // The first test holds appendFrames to literal bytes, so its output can serve as the
        // reference here.
        appendFrames(expected, bytes(joined), sequenceId, kFrame);

        auto conversation = std::make_shared<Conversation>();
        conversation->client(expected);
        qx::PacketChannel channel(scriptedFactory({conversation})("h", 1, {}), kFrame);
        channel.beginCommand();
        const std::uint8_t command[] = {0x03};
        channel.send(command, pieces, {});
        EXPECT_TRUE(conversation->finished()) << joined;
        EXPECT_TRUE(conversation->mismatches.empty()) << conversation->mismatches.front();
    }
}

} // namespace
