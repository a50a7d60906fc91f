// The hand-over's wire form between copies: what is sent and in what order, the bounds a sender
// keeps, and the strictness of the holder's decoding of bytes from another process.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace nubrio::testing::single_instance;
using ::testing::ElementsAre;

// Each test gets the fixture's fresh temporary home and runtime folder, so the socket path is new
// and no holder from another test can answer on it.
class HandOverTest : public SingleInstanceTest {};

// Most significant byte first: bigEndian(1) gives the bytes 00 00 00 01 and bigEndian(4097) gives
// 00 00 10 01; the hand-built messages below use it for their counts and lengths.
std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// A raw client: sends the bytes, half-closes, and reports whether the holder acknowledged.
bool sendRaw(const fs::path& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the holder may close on us halfway through an oversized message
        sent += static_cast<std::size_t>(n);
    }
    // Half-closing lets the holder see the end of the stream, so it can judge a message that stops
    // short or has bytes after it, while this end can still read the reply.
    shutdown(fd, SHUT_WR);
    pollfd waiting{fd, POLLIN, 0};
    char byte = 0;
    // Only a reply byte within 30 s counts as acknowledged; a holder that closes without replying
    // makes recv return 0, which counts as refused.
    const bool acknowledged = poll(&waiting, 1, 30000) == 1 && recv(fd, &byte, 1, 0) == 1;
    close(fd);
    return acknowledged;
}

TEST_F(HandOverTest, HandOverDeliversLinksInOrder) {
    InstanceRegistry holder(socket);
    ASSERT_EQ(holder.claim(), State::Holder);
    std::vector<std::vector<std::string>> received;
    onLinks(holder, [&](const std::vector<std::string>& links) {
        received.push_back(links);
        return true;
    });

    const std::string longLink = "nubrio://connect/" + std::string(handover::kMaxLinkBytes - 17, 'x');
    // The holder's handler runs on this thread while spinUntil turns the event loop, so the copy
    // must talk to it from another thread.
    const bool sent = fromAnotherProcessLikeThread([&] {
        InstanceRegistry copy(socket);
        // claim gives OtherCopy because the holder already has the socket; && sends the second
        // message only after the first succeeded, so the order in received is the order of
        // delivery.
        return copy.claim() == State::OtherCopy && copy.handOver(links({"nubrio://connect?a=1", "https://nubrio.app/ñ"})) &&
               copy.handOver(links({longLink}));
    });

    EXPECT_TRUE(sent);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_THAT(received[0], ElementsAre("nubrio://connect?a=1", "https://nubrio.app/ñ"));
    EXPECT_THAT(received[1], ElementsAre(longLink));
}

TEST_F(HandOverTest, LinksBeyondTheBoundsAreNotSent) {
    InstanceRegistry holder(socket);
    ASSERT_EQ(holder.claim(), State::Holder);
    int handed = 0;
    onLinks(holder, [&](const std::vector<std::string>&) { return ++handed, true; });

    // Each list is one step outside a bound: no links, one link too many, a link one byte too
    // long, an empty link, and bytes that are not UTF-8; handed staying 0 shows none reached the
    // handler.
    const std::vector<std::vector<std::string>> refused = {
        {},
        std::vector<std::string>(handover::kMaxLinks + 1, "nubrio://connect"),
        {std::string(handover::kMaxLinkBytes + 1, 'n')},
        {""},
        {"nubrio://\xff\xfe"},
    };
    fromAnotherProcessLikeThread([&] {
        InstanceRegistry copy(socket);
        copy.claim();
        for (const auto& list : refused) EXPECT_FALSE(copy.handOver(links(list)));
        return 0;
    });
    EXPECT_EQ(handed, 0);
}

TEST_F(HandOverTest, MalformedMessagesAreDroppedAndTheHolderKeepsServing) {
    InstanceRegistry holder(socket);
    ASSERT_EQ(holder.claim(), State::Holder);
    std::vector<std::vector<std::string>> received;
    onLinks(holder, [&](const std::vector<std::string>& links) {
        received.push_back(links);
        return true;
    });

    const std::string link = "nubrio://connect";
    // A well-formed links message: magic NBL1, a count of 1, the length 16 and the 16 bytes of the
    // link, 28 bytes in all. substr(4) drops the magic and substr(8) drops the magic and the
    // count, so most malformed cases are edits of it.
    const std::string one = "NBL1" + bigEndian(1) + bigEndian(link.size()) + link;
    const std::vector<std::pair<const char*, std::string>> malformed = {
        {"nothing", ""},
        {"wrong magic", "XBL1" + one.substr(4)},
        {"no links", "NBL1" + bigEndian(0)},
        {"too many links", "NBL1" + bigEndian(17) + one.substr(8)},
        {"empty link", "NBL1" + bigEndian(1) + bigEndian(0)},
        {"link too long", "NBL1" + bigEndian(1) + bigEndian(4097) + std::string(4097, 'a')},
        {"length beyond the message", "NBL1" + bigEndian(1) + bigEndian(0xFFFFFFFF) + link},
        {"truncated", one.substr(0, one.size() - 3)},
        {"trailing bytes", one + "extra"},
        {"not UTF-8", "NBL1" + bigEndian(1) + bigEndian(4) + "a\xc3\x28z"},
        {"NUL inside", "NBL1" + bigEndian(1) + bigEndian(3) + std::string("a\0b", 3)},
        {"oversized stream", "NBL1" + bigEndian(16) + std::string(200 * 1024, 'z')},
        {"empty command", "NBC1" + bigEndian(0)},
        {"command not in lower case letters", "NBC1" + bigEndian(4) + "Quit"},
        {"command too long", "NBC1" + bigEndian(33) + std::string(33, 'q')},
        {"command with trailing bytes", "NBC1" + bigEndian(4) + "quitquit"},
    };

    // Each case goes over its own connection and must go unacknowledged; sending the well-formed
    // message afterwards shows the holder still serves.
    for (const auto& [name, bytes] : malformed) {
        EXPECT_FALSE(fromAnotherProcessLikeThread([&] { return sendRaw(socket, bytes); })) << name;
    }
    EXPECT_TRUE(received.empty());

    EXPECT_TRUE(fromAnotherProcessLikeThread([&] { return sendRaw(socket, one); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0], ElementsAre(link));
}

TEST_F(HandOverTest, CommandsReachTheHolderAndOnlyWellFormedOnes) {
    InstanceRegistry holder(socket);
    ASSERT_EQ(holder.claim(), State::Holder);
    std::vector<handover::Message> received;
    // The handler records everything it is given but takes only "quit", so "restart" arrives and
    // the sender still gets false.
    holder.setHandOverHandler([&](const handover::Message& message) {
        received.push_back(message);
        return message.command == "quit";
    });
    const bool taken = fromAnotherProcessLikeThread([&] {
        InstanceRegistry copy(socket);
        copy.claim();
        // Refused before sending, as is the message with both links and a command, so received
        // holds only "restart" and "quit".
        EXPECT_FALSE(copy.handOver({{}, "Quit"})) << "not sent at all";
        EXPECT_FALSE(copy.handOver({{"nubrio://connect"}, "quit"})) << "links or a command, never both";
        EXPECT_FALSE(copy.handOver({{}, "restart"})) << "sent, but the holder did not take it";
        return copy.handOver({{}, "quit"});
    });
    EXPECT_TRUE(taken);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].command, "restart");
    EXPECT_EQ(received[1], (handover::Message{{}, "quit"}));
}

// The wire form itself, without a socket: what is encoded decodes to the same message, and a message
// that has not come whole yet is waited for rather than refused.
TEST(HandOver, AMessageDecodesFromItsBytesAndEachPartOfThemIsIncomplete) {
    const std::vector<handover::Message> messages = {
        links({"nubrio://connect?a=1", "https://nubrio.app/ñ"}),
        links({"nubrio://connect/" + std::string(handover::kMaxLinkBytes - 17, 'x')}),
        links(std::vector<std::string>(handover::kMaxLinks, "nubrio://connect")),
        {{}, "quit"},
        {{}, std::string(handover::kMaxCommandBytes, 'q')},
    };
    for (const handover::Message& message : messages) {
        // Every message here is within the bounds, so encode must give bytes for each, including
        // kMaxLinks links and a command of kMaxCommandBytes.
        const std::optional<std::string> bytes = handover::encode(message);
        ASSERT_TRUE(bytes);
        handover::Message decoded;
        EXPECT_EQ(handover::decode(*bytes, decoded), handover::DecodeResult::Complete);
        EXPECT_EQ(decoded, message);
        // Every strict prefix, the empty one included, must be Incomplete, so a reader waits for
        // the rest of a message that arrives in pieces instead of refusing it.
        for (std::size_t size = 0; size < bytes->size(); ++size)
            ASSERT_EQ(handover::decode(bytes->substr(0, size), decoded), handover::DecodeResult::Incomplete)
                << "the first " << size << " bytes";
    }
}

// A start with more links than one message holds hands over the first ones that may be sent.
TEST(HandOver, TheLinksThatFitAreTheFirstWithinTheBounds) {
    std::vector<std::string> given;
    for (std::size_t i = 0; i < handover::kMaxLinks + 4; ++i) given.push_back("nubrio://connect/" + std::to_string(i));
    // The over-long link goes in at index 1, giving kMaxLinks + 5 links; it is skipped and the
    // first kMaxLinks of the rest are kept in order, so the last kept is number kMaxLinks - 1.
    given.insert(given.begin() + 1, "nubrio://connect/" + std::string(handover::kMaxLinkBytes, 'x'));
    const std::vector<std::string> fit = handover::linksThatFit(given);
    ASSERT_EQ(fit.size(), handover::kMaxLinks);
    EXPECT_EQ(fit[0], "nubrio://connect/0");
    EXPECT_EQ(fit[1], "nubrio://connect/1") << "the link too long is left out";
    EXPECT_EQ(fit.back(), "nubrio://connect/" + std::to_string(handover::kMaxLinks - 1));
    EXPECT_TRUE(handover::encode(links(fit)));
}

}  // namespace
