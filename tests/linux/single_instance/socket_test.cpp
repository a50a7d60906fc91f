// The client's side of the single-instance socket: how a hand-over ends when the holder refuses it,
// is busy for a while, or stays busy.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/linux/single_instance/socket.h"

#include "fixture.h"

namespace {

using namespace nubrio::testing::single_instance;
using ::testing::ElementsAre;

class InstanceSocketTest : public SingleInstanceTest {};

TEST_F(InstanceSocketTest, HandOverFailsWhenTheHolderDoesNotTakeTheLinks) {
    InstanceRegistry holder(socket);
    ASSERT_EQ(holder.claim(), State::Holder);
    onLinks(holder, [](const std::vector<std::string>&) { return false; });

    EXPECT_FALSE(fromAnotherProcessLikeThread([&] {
        InstanceRegistry copy(socket);
        copy.claim();
        return copy.handOver(links({"nubrio://connect"}));
    }));
}

// Eight idle clients take every slot of the holder: a hand-over meanwhile is told the holder is busy,
// and asked again until their deadline frees a slot, instead of being taken for refused.
TEST_F(InstanceSocketTest, ABusyHolderSaysSoAndTheHandOverIsTriedAgainUntilASlotFrees) {
    InstanceRegistry holder(socket);
    ASSERT_EQ(holder.claim(), State::Holder);
    std::vector<std::string> received;
    holder.setHandOverHandler([&](const handover::Message& message) {
        received.push_back(message.command);
        return true;
    });
    std::vector<int> idle;
    for (std::size_t i = 0; i < InstanceRegistry::kMaxClients; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(fd);
    }
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();

    nubrio::linux_platform::instance_socket::Delivery outcome{};
    const bool taken = fromAnotherProcessLikeThread([&] {
        InstanceRegistry copy(socket);
        copy.claim();
        return copy.handOver({{}, "about"}, &outcome);
    });
    EXPECT_TRUE(taken);
    EXPECT_EQ(outcome, nubrio::linux_platform::instance_socket::Delivery::Taken);
    EXPECT_THAT(received, ElementsAre("about"));
    for (int fd : idle) close(fd);
}

// A holder that stays busy (its slots kept taken): the hand-over gives up after its bound and says so.
TEST_F(InstanceSocketTest, AHandOverToAHolderThatStaysBusyFailsAfterItsBoundAndSaysWhy) {
    // The copy sees a live holder first; then a stand-in that answers every connection "busy".
    std::optional<InstanceRegistry> copy;
    {
        InstanceRegistry holder(socket);
        ASSERT_EQ(holder.claim(), State::Holder);
        copy.emplace(socket);
        ASSERT_EQ(copy->claim(), State::OtherCopy);
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0};
    std::thread busy([&] {
        while (!stop) {
            pollfd waiting{listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) != 1) continue;
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++attempts;
            send(client, &handover::kBusy, 1, MSG_NOSIGNAL);
            close(client);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    nubrio::linux_platform::instance_socket::Delivery outcome{};
    EXPECT_FALSE(copy->handOver({{}, "about"}, &outcome));
    const auto took = std::chrono::steady_clock::now() - started;
    stop = true;
    busy.join();
    close(listener);
    EXPECT_EQ(outcome, nubrio::linux_platform::instance_socket::Delivery::Busy);
    EXPECT_GT(attempts.load(), 1) << "asked again";
    EXPECT_GE(took, InstanceRegistry::kBusyPatience);
    EXPECT_LT(took, InstanceRegistry::kBusyPatience + kDeadline);
}

}  // namespace
