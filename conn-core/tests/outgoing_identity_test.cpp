// The re-check of the outgoing daemon over recorded facts, and once against a real daemon
// stand-in listening as an unprivileged user.
#include "localdaemon/outgoing_identity.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include "fake_daemon.hpp"
#include "temp_dir.hpp"

using namespace tarvo::conn::localdaemon;
using tarvo::conn::testing::FakeDaemon;
using tarvo::conn::testing::in_child;
using tarvo::conn::testing::install_fake_daemon;
using tarvo::conn::testing::kInspectingUser;
using tarvo::conn::testing::running_as_root;

// The decision is tested as a pure function of the recorded facts, so refusals that are hard to
// stage with live processes need only a filled-in struct.
TEST(OutgoingIdentity, RefusalsOverRecordedFacts) {
    const std::string changed = "exact outgoing token/session/listener changed";
    const std::string elevated(kOrdinaryTokenRefusal);
    // Our side is fixed at user 1000 and session 7, so a row matches only with those two numbers
    // and an exact result of true. The ordinary refusal stays unset unless a case sets it
    // afterwards.
    auto facts = [](std::uint32_t their_user, std::uint32_t their_session,
                    std::expected<bool, std::string> exact) {
        OutgoingFacts f;
        f.their_user = their_user;
        f.our_user = 1000u;
        f.their_session = their_session;
        f.our_session = 7u;
        f.still_exact = std::move(exact);
        return f;
    };
    struct Case {
        const char* name;
        OutgoingFacts facts;
        std::optional<std::string> refusal;
    };
    // User and session are wrong here as well, so getting the elevated text proves that this
    // refusal is decided before those comparisons.
    OutgoingFacts elevated_elsewhere = facts(1001, 8, true);
    elevated_elsewhere.ordinary_refusal = elevated;
    OutgoingFacts unreadable = facts(1000, 7, true);
    // A fact that could not be read carries its own error, and that text must come back unchanged
    // instead of being reported as a changed identity.
    unreadable.their_user =
        std::unexpected(std::string("Could not inspect the Windows process token (gone)"));
    OutgoingFacts no_session = facts(1000, 7, true);
    no_session.their_session =
        std::unexpected(std::string("Could not read exact Windows token value (gone)"));
    // No refusal means that the daemon is still the same one. User, session and exactness each
    // fail alone in one row and share one text, whereas a failed status check keeps its own
    // message.
    const Case cases[] = {
        {"the same daemon", facts(1000, 7, true), std::nullopt},
        {"another user", facts(1001, 7, true), changed},
        {"another login session", facts(1000, 8, true), changed},
        {"elevated, refused before user and session", elevated_elsewhere, elevated},
        {"exited or another listener owner", facts(1000, 7, false), changed},
        {"the status check failed", facts(1000, 7, std::unexpected(std::string("Could not check"))),
         std::string("Could not check")},
        {"a token that cannot be read", unreadable,
         std::string("Could not inspect the Windows process token (gone)")},
        {"a session that cannot be read", no_session,
         std::string("Could not read exact Windows token value (gone)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_outgoing_identity(c.facts), c.refusal);
    }
    // A default-constructed daemon, with no process found behind it, must be refused with the
    // ordinary token text and not pass as unchanged.
    EXPECT_EQ(recheck_outgoing_daemon_identity(IdentifiedDaemon{}, 9), elevated);
}

TEST(OutgoingIdentity, RealDaemonThenItsExit) {
    tarvo::conn::testing::TempDir home;
    const auto image = home.path() / "tarvo" / "bin" / "tarvod";
    install_fake_daemon(image);
    // As root the daemon and the inspecting side run as one ordinary user.
    const std::optional<uid_t> user =
        running_as_root() ? std::optional<uid_t>(kInspectingUser) : std::nullopt;
    // The third argument is the user to run as; without root it is empty and both sides keep the
    // current user.
    FakeDaemon daemon(image, {"--answer=400"}, user);
    // Port 0 would mean there is no listener to inspect, so the test stops here.
    ASSERT_NE(daemon.port(), 0);
    const std::uint16_t port = daemon.port();
    const pid_t pid = daemon.pid();
    // The lambda reports through its returned string and the assertion on it follows outside.
    // Inspecting as the same user as the daemon keeps the user comparison from being the reason
    // for a refusal.
    const std::string answer = in_child(user, [&]() -> std::string {
        auto identified = inspect_daemon_listener_owner(image, port);
        auto* found = std::get_if<IdentifiedDaemon>(&identified);
        if (!found) return "not identified";
        // This first check must run before the kill: it shows that the identity holds while the
        // daemon lives, so the later refusal can be put down to the exit.
        std::string out = recheck_outgoing_daemon_identity(*found, port).value_or("holds");
        ::kill(pid, SIGKILL);
        // Wait for the exit itself: the process descriptor turns readable.
        pollfd exited{.fd = found->process.pidfd(), .events = POLLIN, .revents = 0};
        // The timeout of -1 waits without limit. A signal can make poll return -1 with EINTR
        // before the exit, so the call is repeated; otherwise the second check could run while the
        // process still exists.
        while (::poll(&exited, 1, -1) < 0 && errno == EINTR) {
        }
        // The same identified record is used again without a new inspection, since the point is
        // that a record taken earlier stops holding once its process is gone.
        return out + "; " + recheck_outgoing_daemon_identity(*found, port).value_or("holds");
    });
    EXPECT_EQ(answer, "holds; exact outgoing token/session/listener changed");
}
