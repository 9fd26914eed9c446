// The system's facts about processes and listeners, read about this test process itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "os/process_identity.hpp"

namespace os = tarvo::os;

namespace {

// A listening socket on 127.0.0.1 or 0.0.0.0 at a free port.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    // On a failed bind or listen the port stays 0, which is what the tests check before using it;
    // the destructor closes the descriptor in either case.
    explicit Listener(in_addr_t address, std::uint16_t at_port = 0, bool share = false) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in at{.sin_family = AF_INET, .sin_port = htons(at_port), .sin_addr = {htonl(address)}, .sin_zero = {}};
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) return;
        // With at_port 0 the system picks the port at bind, so the real number has to be read
        // back.
        socklen_t length = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
    }
    ~Listener() { ::close(fd); }
};

}  // namespace

// Two sockets of this process listen on one port at different addresses, so the query must return
// two separate rows that agree on port, user and holder but differ in address and socket id.
TEST(Listeners, RowsOfAPortWithTheirHolder) {
    auto first_ptr = std::make_unique<Listener>(INADDR_LOOPBACK, 0, true);
    Listener& first = *first_ptr;
    ASSERT_NE(first.port, 0);
    auto second = std::make_unique<Listener>(INADDR_ANY, first.port, true);
    ASSERT_NE(second->port, 0);

    auto rows = os::tcp_listeners(first.port);
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    std::vector<std::array<std::uint8_t, 4>> addresses;
    for (const auto& row : *rows) {
        EXPECT_EQ(row.family, os::AddressFamily::ipv4);
        EXPECT_EQ(row.port, first.port);
        EXPECT_EQ(row.socket_user, ::getuid());
        EXPECT_NE(row.socket_id, 0u);
        // The holder list must name this process exactly once.
        EXPECT_EQ(row.holders, std::vector<os::ProcessId>{static_cast<os::ProcessId>(::getpid())});
        addresses.push_back({row.address[0], row.address[1], row.address[2], row.address[3]});
    }
    // Sorting makes the comparison independent of the order in which the rows come back.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::array<std::uint8_t, 4>>{{0, 0, 0, 0}, {127, 0, 0, 1}}));
    EXPECT_NE((*rows)[0].socket_id, (*rows)[1].socket_id);

    // Closed listeners are no rows.
    const std::uint16_t port = first.port;
    // The port was copied first because `first` refers into the object destroyed here.
    first_ptr.reset();
    second.reset();
    EXPECT_EQ(os::tcp_listeners(port).value().size(), 0u);
}

TEST(Processes, ThisProcessThroughItsHandle) {
    auto handle = os::open_process(static_cast<os::ProcessId>(::getpid()));
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    EXPECT_EQ(os::process_id_of(*handle).value(), static_cast<os::ProcessId>(::getpid()));
    EXPECT_EQ(os::process_exited(*handle).value(), false);

    // The identity read through the handle is compared with what the process can learn about
    // itself by other means: /proc/self/exe, getuid, getpid and its current session.
    auto identity = os::read_process_identity(*handle);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->image_path, std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(identity->user, std::to_string(::getuid()));
    EXPECT_EQ(identity->process_id, static_cast<os::ProcessId>(::getpid()));
    EXPECT_EQ(identity->session_id, os::current_session().value());

    // The token read through the handle must agree with the one the process reads for itself, and
    // the elevated flag must follow from that same token.
    auto mine = os::current_token();
    auto read = os::process_token(*handle);
    ASSERT_TRUE(mine.has_value() && read.has_value());
    EXPECT_EQ(mine->uids, read->uids);
    EXPECT_EQ(mine->gids, read->gids);
    EXPECT_EQ(mine->effective_capabilities, read->effective_capabilities);
    EXPECT_EQ(identity->elevated, os::is_elevated(*mine));

    auto snapshot = os::process_snapshot();
    ASSERT_TRUE(snapshot.has_value());
    auto self = std::find_if(snapshot->begin(), snapshot->end(),
                             [](const os::SnapshotEntry& e) { return e.process_id == static_cast<os::ProcessId>(::getpid()); });
    ASSERT_NE(self, snapshot->end());
    // Linux keeps at most 15 characters of a process name, so a longer file name such as
    // "process_identity_test" appears in the snapshot as "process_identit".
    EXPECT_EQ(self->name, identity->image_path.filename().string().substr(0, 15));

    // No process can be opened under id 0, and the error carries the errno value.
    EXPECT_EQ(os::open_process(0).error().code, ESRCH);
}
