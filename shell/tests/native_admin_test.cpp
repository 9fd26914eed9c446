// The relay commands of the administrator channel: reading, the document nonce, the window
// guard, the status rule and the connection map, with the shell's state and with a test
// authorizer.
#include "native_admin.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "localdaemon/admin/session.hpp"
#include "localdaemon/native_windows.hpp"
#include "native_document.hpp"
#include "run_async.hpp"

using namespace tarvo;
using namespace tarvo::shell;
using appshell::Json;
namespace admin = conn::localdaemon::admin;

namespace {

// The one address in these tests that the window guard accepts.
const std::string kPackaged = "tarvo://localhost/";
// The same answer covers a wrong nonce, an id that is not open and a connection that was revoked,
// so a test has to rule out the other causes by its setup.
const std::string kClosed = "Native administrator connection closed";
const std::string kUnavailable =
    "Administrator transport is unavailable until native authorization and installed provenance "
    "are verified";

// An authorizer whose verdict a test can switch while the state already holds it. None of the
// tests using it opens a connection through the relay, so a default identity is enough.
class TestAuthorizer : public admin::AdminAuthorizer {
public:
    os::ProcessIdentity administrator_identity() const override { return {}; }
    std::expected<void, admin::AdminError> verify() const override {
        if (failing)
            return std::unexpected(admin::admin_error(admin::AdminErrorKind::cooling_down));
        return {};
    }
    std::atomic<bool> failing = false;
};

// Passes every verification and reports the identity it was given. RelayRig gives it the identity
// of the test process, which is also the one its connector reports for the other end of the pipe.
class VouchedAuthorizer : public admin::AdminAuthorizer {
public:
    explicit VouchedAuthorizer(os::ProcessIdentity identity) : identity_(std::move(identity)) {}
    os::ProcessIdentity administrator_identity() const override { return identity_; }
    std::expected<void, admin::AdminError> verify() const override { return {}; }

private:
    os::ProcessIdentity identity_;
};

// A page that has loaded: its nonce is current and settled.
std::string loaded_page(NativeAdminState& state) {
    // Issuing makes the previous nonce stale and ends the connections of the previous page; the
    // new nonce is accepted only after it has been settled.
    auto issued = issue_native_document(state);
    EXPECT_TRUE(issued.has_value());
    settle_native_document(state);
    // An empty string after a failed issue lets the caller go on to its own checks; the failure
    // itself is already recorded by the EXPECT above.
    return issued ? issued->nonce : std::string();
}

// Reads every address from `urls` in turn, the last one from then on.
CurrentUrlRead addresses(std::vector<std::optional<std::string>> urls) {
    // The counter sits behind a shared pointer so that copies of the returned function go on
    // counting together.
    auto calls = std::make_shared<std::size_t>(0);
    return [urls = std::move(urls),
            calls](std::string) -> boost::asio::awaitable<std::optional<std::string>> {
        // With two addresses the calls read index 0, then 1, then 1 again. The list must not be
        // empty, since size() - 1 would wrap around and there would be no element to read.
        const std::size_t at = std::min(*calls, urls.size() - 1);
        ++*calls;
        co_return urls[at];
    };
}

// Parses and runs one command from the web view `label` as the dispatcher would; the answer
// is the value of the reply or of the refusal.
struct Answer {
    bool ok = false;
    Json value;
    // Filled by status() alone, for checks on the exact text; relay() leaves it empty.
    std::string text;  // the reply as written
};
// Runs in two stages that fail in different forms: a refused reading gives plain text, which
// becomes a JSON string here, while a refused run gives JSON text that has to be parsed. With the
// defaults the command comes from the packaged main window.
Answer relay(const std::shared_ptr<NativeAdminState>& state, const std::string& name, Json args,
             const std::string& label = "main", CurrentUrlRead urls = addresses({kPackaged}),
             bool raw = false) {
    // Reading looks at neither the label nor the address; those reach the command only when it is
    // run.
    auto command = parse_native_admin_command(*state, name, args, raw);
    if (!command) return {false, command.error()};
    auto answer =
        conn::testing::run(run_native_admin_command(state, *command, label, std::move(urls)));
    if (!answer) return {false, Json::parse(answer.error())};
    return {true, Json::parse(*answer)};
}

Answer status(NativeAdminState* state, const std::string& label,
              std::optional<std::string> url = kPackaged) {
    appshell::Invocation call;
    call.command = "native_admin_status";
    call.webview_label = label;
    call.webview_url = std::move(url);
    auto answer = native_admin_status(state, call);
    // The refusal is plain text here, unlike that of a relay command, so it is not parsed.
    if (!answer) return {false, answer.error(), answer.error()};
    return {true, Json::parse(*answer), *answer};
}

}  // namespace

TEST(NativeAdmin, TheShellsStateHasNoAdministratorChannel) {
    auto state = new_native_admin_state();
    // A settled nonce is needed so that the open below is refused for want of a channel and not
    // for its nonce.
    const std::string nonce = loaded_page(*state);
    Answer s = status(state.get(), "main");
    ASSERT_TRUE(s.ok) << s.value;
    EXPECT_EQ(s.text, R"({"available":false,"administrator":false})");
    Answer open = relay(state, "native_admin_open", {{"documentNonce", nonce}});
    EXPECT_FALSE(open.ok);
    EXPECT_EQ(open.value, kUnavailable);
    // A refused open must not leave a reserved id behind in the map.
    std::lock_guard lock(state->relay.mutex);
    EXPECT_TRUE(state->relay.connections.empty());
}

TEST(NativeAdmin, ArgumentsAreReadStrictlyBeforeAnyWindowCheck) {
    auto state = new_native_admin_state();
    // The cases that carry a nonce carry a valid one, so it cannot be the cause of their refusal.
    const std::string nonce = loaded_page(*state);
    struct Case {
        const char* what;
        std::string name;
        Json args;
        bool raw;
        // Only the beginning is compared, so a case can leave out the wording that follows, as "a
        // negative id" does.
        std::string starts;
    } cases[] = {
        {"no nonce", "native_admin_open", Json::object(), false, "missing field `documentNonce`"},
        {"an extra key",
         "native_admin_close",
         {{"connectionId", 1}, {"documentNonce", nonce}, {"x", 1}},
         false,
         "unknown field `x`"},
        {"no connection id",
         "native_admin_receive",
         {{"documentNonce", nonce}},
         false,
         "missing field `connectionId`"},
        {"a negative id",
         "native_admin_close",
         {{"connectionId", -1}, {"documentNonce", nonce}},
         false,
         "invalid"},
        {"a refused request",
         "native_admin_send",
         {{"connectionId", 1},
          {"request", {{"type", "ping"}, {"id", 1}, {"extra", true}}},
          {"documentNonce", nonce}},
         false,
         "unknown field `extra`"},
        {"a raw payload", "native_admin_open", Json::object(), true,
         "Invalid native administrator control frame"},
        {"another name",
         "native_admin_status",
         {{"documentNonce", nonce}},
         false,
         "Invalid native administrator control frame"},
    };
    for (const auto& c : cases) {
        // From a window that is not the packaged main one: the reading answers first.
        Answer a =
            relay(state, c.name, c.args, "other", addresses({"https://example.com/"}), c.raw);
        ASSERT_FALSE(a.ok) << c.what;
        ASSERT_TRUE(a.value.is_string()) << c.what;
        // rfind with position 0 tries a match at the very start and nowhere else, so 0 means
        // "starts with".
        EXPECT_EQ(a.value.get<std::string>().rfind(c.starts, 0), 0U) << c.what << ": " << a.value;
    }
}

TEST(NativeAdmin, OnlyTheCurrentSettledNonceIsAccepted) {
    auto state = new_native_admin_state();
    // This nonce was settled as well; it is refused below because a second page has loaded since.
    const std::string old = loaded_page(*state);
    const std::string current = loaded_page(*state);
    const Json close_old = {{"connectionId", 1}, {"documentNonce", old}};
    // Closing an id that is not open succeeds under a good nonce, as shown further down, so this
    // refusal must come from the old nonce.
    EXPECT_EQ(relay(state, "native_admin_close", close_old).value, kClosed);
    std::string upper = current;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The comparison is exact: a change of case, a leading space, a missing first character and an
    // empty string all fail.
    for (const std::string& wrong : {upper, " " + current, current.substr(1), std::string()})
        EXPECT_EQ(relay(state, "native_admin_open", {{"documentNonce", wrong}}).value, kClosed)
            << wrong;
    // While the next page loads, even its own nonce is refused.
    auto loading = issue_native_document(*state);
    ASSERT_TRUE(loading.has_value());
    EXPECT_EQ(relay(state, "native_admin_open", {{"documentNonce", loading->nonce}}).value,
              kClosed);
    // The very nonce refused a moment ago is accepted from here on; settling is the only thing
    // that changed.
    settle_native_document(*state);
    // Id 77 was never opened. Closing it answers null instead of an error, which makes this
    // command a probe for the nonce alone.
    Answer closed = relay(state, "native_admin_close",
                          {{"connectionId", 77}, {"documentNonce", loading->nonce}});
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.value, nullptr);
    // The main window gone: no nonce at all.
    revoke_any_native_document(*state);
    // The same arguments were accepted just before, so the revocation is what refuses them now.
    EXPECT_EQ(relay(state, "native_admin_close",
                    {{"connectionId", 77}, {"documentNonce", loading->nonce}})
                  .value,
              kClosed);
}

TEST(NativeAdmin, TheWindowGuardReadsTheCurrentAddress) {
    auto state = new_native_admin_state();
    const std::string nonce = loaded_page(*state);
    // Id 3 is not open, but a close would still succeed with this nonce, so only the window guard
    // can refuse the cases below.
    const Json args = {{"connectionId", 3}, {"documentNonce", nonce}};
    struct Case {
        const char* what;
        std::string label;
        // An empty optional stands for an address that could not be read; it is refused just like
        // a wrong one.
        std::optional<std::string> url;
    } cases[] = {
        {"another window", "other", kPackaged},
        {"the main window elsewhere", "main", "https://example.com/"},
        {"an address with a port", "main", "tarvo://localhost:8/"},
        {"an unreadable address", "main", std::nullopt},
    };
    for (const auto& c : cases) {
        Answer a = relay(state, "native_admin_close", args, c.label, addresses({c.url}));
        EXPECT_FALSE(a.ok) << c.what;
        EXPECT_EQ(a.value, std::string(kPackagedMainWindowRefusal)) << c.what;
    }
    // The same arguments pass once label and address are right, which shows that the refusals
    // above were due to the window.
    EXPECT_TRUE(relay(state, "native_admin_close", args, "main", addresses({kPackaged})).ok);
}

TEST(NativeAdmin, SendAndReceiveOfAnIdNotOpenAnswerClosed) {
    auto state = new_native_admin_state(std::make_shared<TestAuthorizer>());
    const std::string nonce = loaded_page(*state);
    const Json ping = {{"type", "ping"}, {"id", 1}};
    EXPECT_EQ(relay(state, "native_admin_send",
                    {{"connectionId", 5}, {"request", ping}, {"documentNonce", nonce}})
                  .value,
              kClosed);
    EXPECT_EQ(
        relay(state, "native_admin_receive", {{"connectionId", 5}, {"documentNonce", nonce}}).value,
        kClosed);
    // A reservation is not a connection either.
    {
        std::lock_guard lock(state->relay.mutex);
        // A null entry is an id reserved without a connection behind it. Commands that look up an
        // id have to check for null as well as for a missing entry. The inner block gives the
        // mutex back before the next command needs the map.
        state->relay.connections.emplace(5, nullptr);
    }
    EXPECT_EQ(
        relay(state, "native_admin_receive", {{"connectionId", 5}, {"documentNonce", nonce}}).value,
        kClosed);
}

TEST(NativeAdmin, StatusFollowsTheAuthorizer) {
    struct Case {
        const char* what;
        // Decides which rule applies: without an authorizer the refusal speaks of the main app
        // window, with one it speaks of the packaged main window.
        bool with_authorizer;
        std::string label;
        std::optional<std::string> url;
        Json expected;  // the answer, or the refusal text
        bool ok;
    } cases[] = {
        {"no authorizer, another window", false, "other", kPackaged,
         "Native daemon status requires the main app window", false},
        {"no authorizer, unreadable address", false, "main", std::nullopt,
         "Native daemon status requires the main app window", false},
        {"authorizer, another window", true, "other", kPackaged,
         "Native administrator commands require the packaged main window", false},
        {"authorizer, main window elsewhere", true, "main", "https://example.com/",
         "Native administrator commands require the packaged main window", false},
        {"authorizer, packaged main window",
         true,
         "main",
         kPackaged,
         {{"available", true}, {"administrator", true}},
         true},
    };
    for (const auto& c : cases) {
        auto state = new_native_admin_state(c.with_authorizer ? std::make_shared<TestAuthorizer>()
                                                              : nullptr);
        // No page was loaded in these states, so status is answered without a document nonce.
        Answer a = status(state.get(), c.label, c.url);
        EXPECT_EQ(a.ok, c.ok) << c.what;
        EXPECT_EQ(a.value, c.expected) << c.what;
    }
    auto authorizer = std::make_shared<TestAuthorizer>();
    auto state = new_native_admin_state(authorizer);
    // The authorizer is already in the state when it starts to fail, so the verdict is taken at
    // the time of the status call. "administrator" stays true because an authorizer exists; only
    // "available" follows verify().
    authorizer->failing = true;
    EXPECT_EQ(status(state.get(), "main").text, R"({"available":false,"administrator":true})");
}

TEST(NativeAdmin, TheMapHoldsAtMost128EntriesAndAPageLoadEmptiesIt) {
    auto state = new_native_admin_state(std::make_shared<TestAuthorizer>());
    const std::string nonce = loaded_page(*state);
    auto connection = std::make_shared<admin::AdminConnection>(state->relay.authorizer);
    {
        std::lock_guard lock(state->relay.mutex);
        state->relay.connections.emplace(1, connection);
        // One real connection at id 1 and null reservations for 2 to 128 make 128 entries, so
        // reservations count towards the limit too.
        for (std::uint64_t id = 2; id <= admin::kMaxAdminConnections; ++id)
            state->relay.connections.emplace(id, nullptr);
    }
    // The nonce and the window are both good, so the full map is what refuses this open.
    Answer busy = relay(state, "native_admin_open", {{"documentNonce", nonce}});
    EXPECT_EQ(busy.value, "Native administrator pipe remained busy or unavailable");
    const std::uint64_t next = state->relay.next_id.load();

    // Closing a registered connection revokes it; closing it again is no error.
    EXPECT_TRUE(
        relay(state, "native_admin_close", {{"connectionId", 1}, {"documentNonce", nonce}}).ok);
    // The test holds its own shared pointer and can therefore still look at the connection after
    // the close.
    EXPECT_TRUE(admin::is_revoked(*connection));
    // The second close has nothing left to revoke and answers like a close of an id that was never
    // opened.
    EXPECT_TRUE(
        relay(state, "native_admin_close", {{"connectionId", 1}, {"documentNonce", nonce}}).ok);

    auto other = std::make_shared<admin::AdminConnection>(state->relay.authorizer);
    {
        std::lock_guard lock(state->relay.mutex);
        // Puts a live connection back under id 1, so that the page load below meets a real
        // connection next to the null reservations.
        state->relay.connections[1] = other;
    }
    (void)loaded_page(*state);
    // A new document ends what the earlier page had open; otherwise a connection would outlive the
    // page that asked for it.
    EXPECT_TRUE(admin::is_revoked(*other));
    std::lock_guard lock(state->relay.mutex);
    // The null reservations have to go as well, although there is nothing in them to revoke.
    EXPECT_TRUE(state->relay.connections.empty());
    EXPECT_EQ(state->relay.next_id.load(), next) << "the refused open took no id";
}

TEST(NativeAdmin, RevokingTheMainWindowsDocumentEndsEveryConnection) {
    auto state = new_native_admin_state(std::make_shared<TestAuthorizer>());
    (void)loaded_page(*state);
    auto connection = std::make_shared<admin::AdminConnection>(state->relay.authorizer);
    {
        std::lock_guard lock(state->relay.mutex);
        state->relay.connections.emplace(9, connection);
    }
    // One call does both things checked below: it revokes the open connection and takes the nonce
    // away.
    revoke_any_native_document(*state);
    EXPECT_TRUE(admin::is_revoked(*connection));
    EXPECT_FALSE(current_native_document(*state).nonce.has_value());
}

namespace {

// A test authorizer vouching for this very process, and a stand-in daemon on a socket pair.
struct RelayRig {
    // Declared first and so destroyed last: the daemon's socket and the state, with any
    // connections, are gone before the io_context they run on.
    boost::asio::io_context io;
    std::shared_ptr<NativeAdminState> state;
    // Empty until an open runs the connector, since the socket needs the executor passed to it.
    // Tests write to it only after an open, and a second open would replace it.
    std::optional<admin::AdminSocket> daemon;
    std::string nonce;

    RelayRig() {
        auto own = conn::localdaemon::open_process_identity(static_cast<std::uint32_t>(::getpid()));
        state = new_native_admin_state(std::make_shared<VouchedAuthorizer>(own->second));
        // Takes the place of the real way to the daemon, so that an open ends at a socket pair in
        // this process. It captures this, so the rig must stay where it is while the state is in
        // use.
        state->relay.connector = [this](boost::asio::any_io_executor executor,
                                        std::shared_ptr<const admin::AdminAuthorizer>)
            -> boost::asio::awaitable<std::expected<admin::AdminPipe, admin::AdminError>> {
            admin::AdminSocket client(executor);
            daemon.emplace(executor);
            // Opens both ends and joins them in one step, so no path, listener or accept is
            // needed.
            boost::asio::local::connect_pair(client, *daemon);
            // Looked up afresh for each pipe because the handle in held->first is moved into it.
            // The identity in held->second is that of this process, the same one the authorizer
            // vouches for.
            auto held =
                conn::localdaemon::open_process_identity(static_cast<std::uint32_t>(::getpid()));
            co_return admin::AdminPipe{std::move(client), held->second, std::move(held->first)};
        };
        nonce = loaded_page(*state);
    }

    // Reads the command at once (as the dispatcher does) and answers the task that runs it.
    // Not a coroutine itself: its arguments are temporaries, which GCC 12 mishandles in one.
    boost::asio::awaitable<Answer> command(const std::string& name, const Json& args) {
        return command(name, args, addresses({kPackaged}));
    }
    boost::asio::awaitable<Answer> command(const std::string& name, const Json& args,
                                           CurrentUrlRead urls) {
        // The reading is done during the call, before anything is awaited, so the references to
        // name and args are no longer needed when the task runs.
        auto parsed = parse_native_admin_command(*state, name, args, false);
        return answer_of(state, std::move(parsed), std::move(urls));
    }
    // A static coroutine that takes everything by value: its frame owns the state, the parsed
    // command and the address reader for as long as the task is suspended.
    static boost::asio::awaitable<Answer> answer_of(
        std::shared_ptr<NativeAdminState> state,
        std::expected<NativeAdminCommand, std::string> parsed, CurrentUrlRead urls) {
        if (!parsed) co_return Answer{false, parsed.error()};
        NativeAdminCommand command = *parsed;
        std::string label = "main";
        auto answer = co_await run_native_admin_command(state, std::move(command), std::move(label),
                                                        std::move(urls));
        // As in relay(), a refusal of the run is JSON text, while the refusal of the reading above
        // is plain.
        if (!answer) co_return Answer{false, Json::parse(answer.error())};
        co_return Answer{true, Json::parse(*answer)};
    }

    // Runs `task`; what is left open afterwards is revoked so that its watchdog ends.
    void run(std::function<boost::asio::awaitable<void>()> task) {
        boost::asio::co_spawn(
            io,
            [this, task]() -> boost::asio::awaitable<void> {
                co_await task();
                // Has to come after the task and inside the same coroutine: io.run() returns only
                // when no work is left, and a connection still open would keep it busy through its
                // watchdog.
                revoke_any_native_document(*state);
            },
            boost::asio::detached);
        // Everything runs on the calling thread, so the tasks take turns at their co_await points
        // and share the test's locals without locks.
        io.run();
    }
};

const std::string kOpen = "native_admin_open";
const std::string kSend = "native_admin_send";
const std::string kReceive = "native_admin_receive";
// The id 1 answers the id in the request built by hello_args.
const std::string kHelloOk = R"({"type":"hello.ok","id":1})";
const std::string kState = R"({"type":"state","id":2})";

// Arguments built outside the coroutines: GCC 12 refuses braced lists inside them.
Json open_args(const std::string& nonce) { return {{"documentNonce", nonce}}; }
Json handle_args(const Json& id, const std::string& nonce) {
    return {{"connectionId", id}, {"documentNonce", nonce}};
}
Json hello_args(const Json& id, const std::string& nonce) {
    const Json hello = {{"type", "hello"},
                        {"id", 1},
                        {"protocols", {2}},
                        {"client", "t"},
                        {"features", Json::array()}};
    return {{"connectionId", id}, {"request", hello}, {"documentNonce", nonce}};
}
std::vector<std::uint8_t> text_frame(const std::string& text) {
    // A WebSocket text frame, final and unmasked, with its length in the second byte. This form
    // holds up to 125 bytes, as larger values in that byte mean something else; kHelloOk is 26
    // bytes long and kState 23.
    std::vector<std::uint8_t> frame = {0x81, static_cast<std::uint8_t>(text.size())};
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

// The first read finds the packaged page and each later one finds another address. Every call
// returns a reader with a count of its own.
CurrentUrlRead moved_on() { return addresses({kPackaged, "https://example.com/"}); }

// Lets the other tasks of the io_context run until `done` holds.
boost::asio::awaitable<void> yield_until(std::function<bool()> done) {
    // Each post puts this coroutine at the back of the queue, so handlers that are ready run
    // before the next check. There is no time limit: a condition that does not come true keeps the
    // test looping.
    while (!done())
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
}

}  // namespace

TEST(NativeAdminRelay, OpensSendsAndReceivesThroughTheVouchedChannel) {
    RelayRig rig;
    // Declared outside and checked after run() because the ASSERT macros contain a plain return,
    // which a coroutine does not allow.
    Answer opened, sent, received;
    rig.run([&]() -> boost::asio::awaitable<void> {
        opened = co_await rig.command(kOpen, open_args(rig.nonce));
        sent = co_await rig.command(kSend, hello_args(opened.value, rig.nonce));
        // The buffer passed to async_write only refers to this vector, so it needs a name that
        // lasts until the write is done.
        const auto frame = text_frame(kHelloOk);
        // The frame is written before anyone reads; it waits in the socket until the receive below
        // picks it up.
        co_await boost::asio::async_write(*rig.daemon, boost::asio::buffer(frame),
                                          boost::asio::use_awaitable);
        received = co_await rig.command(kReceive, handle_args(opened.value, rig.nonce));
    });
    ASSERT_TRUE(opened.ok) << opened.value;
    // The first open on a fresh state gets id 1.
    EXPECT_EQ(opened.value, 1);
    EXPECT_TRUE(sent.ok) << sent.value;
    ASSERT_TRUE(received.ok) << received.value;
    // The message comes back as a JSON string holding the frame's text, not as a parsed object, so
    // the page has to parse it itself.
    EXPECT_EQ(received.value, R"({"type":"hello.ok","id":1})");
}

TEST(NativeAdminRelay, TheMainWindowGoneEndsAPendingReceive) {
    RelayRig rig;
    // Empty for as long as the receive is pending, which the outer task uses to tell when it has
    // ended.
    std::optional<Answer> received;
    rig.run([&]() -> boost::asio::awaitable<void> {
        Answer opened = co_await rig.command(kOpen, open_args(rig.nonce));
        EXPECT_TRUE(opened.ok) << opened.value;
        // A receive stays suspended until a message comes, and the daemon sends none here, so it
        // needs a task of its own. The id is captured by value, the rest by reference.
        boost::asio::co_spawn(
            rig.io,
            [&, id = opened.value]() -> boost::asio::awaitable<void> {
                received = co_await rig.command(kReceive, handle_args(id, rig.nonce));
            },
            boost::asio::detached);
        // Once the receive holds the connection's reader, the window goes.
        std::shared_ptr<admin::AdminConnection> connection;
        {
            // The block releases the mutex before the next co_await; on this single thread, a task
            // that wanted it during the suspension would block everything.
            std::lock_guard lock(rig.state->relay.mutex);
            connection = rig.state->relay.connections.at(opened.value.get<std::uint64_t>());
        }
        // A failed try_lock shows that the receive holds the reader. If the attempt succeeds, the
        // temporary lock is given up at the end of the expression, before the next turn, so the
        // receive can still take it.
        co_await yield_until([&] { return !connection->reader.try_lock().owns_lock(); });
        // Revoking any earlier could refuse the receive at its nonce check, with the same text,
        // and the pending read would go untested.
        revoke_any_native_document(*rig.state);
        // Also keeps this coroutine's frame alive until the inner task, which refers to it, has
        // finished.
        co_await yield_until([&] { return received.has_value(); });
    });
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(received->ok);
    EXPECT_EQ(received->value, kClosed);
}

TEST(NativeAdminRelay, AMessageForAPageThatMovedOnIsDropped) {
    RelayRig rig;
    Answer received;
    rig.run([&]() -> boost::asio::awaitable<void> {
        Answer opened = co_await rig.command(kOpen, open_args(rig.nonce));
        // Sent ahead of the receive so that a complete message is there to be read, and what
        // decides the outcome is the address.
        const auto frame = text_frame(kState);
        co_await boost::asio::async_write(*rig.daemon, boost::asio::buffer(frame),
                                          boost::asio::use_awaitable);
        // The guard before reading passes; the one after it finds the window elsewhere.
        received = co_await rig.command(kReceive, handle_args(opened.value, rig.nonce), moved_on());
    });
    EXPECT_FALSE(received.ok);
    // The answer is the window refusal and contains nothing of the message that had already been
    // read.
    EXPECT_EQ(received.value, std::string(kPackagedMainWindowRefusal));
}
