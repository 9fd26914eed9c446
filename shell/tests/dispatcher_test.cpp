// The dispatcher's caller checks, their order, routing by exact name and argument reading.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "appshell/app.hpp"
#include "devtools.hpp"
#include "dispatcher.hpp"
#include "localdaemon/update_helper.hpp"
#include "navigation.hpp"
#include "pluginpane.hpp"
#include "shared_state.hpp"
#include "test_support.hpp"

using namespace tarvo;
using appshell::Json;

namespace {

// What one dispatched call came to. When taken is false the dispatcher declined the name, and ok
// and value keep their defaults of false and JSON null.
struct Answer {
    bool taken = false;
    bool ok = false;
    Json value;
};

// All tests of the suite share one app and its managed state, so panes, trace entries and the
// developer tools flag outlive the test that set them. A test that changes shared state has to put
// it back or expect leftovers from the others.
class DispatcherTest : public ::testing::Test {
protected:
    // State has to be managed before build, since the app comes out of the builder finished. The
    // developer tools flag starts as true, which DevtoolsFollowTheStoredChoice relies on for its
    // first toggle. The panes and the administrator state are also held by the fixture, so a test
    // can look at or feed the same objects the commands use.
    static void SetUpTestSuite() {
        appshell::AppBuilder builder;
        builder.manage(std::make_shared<shell::LocalUpdates>());
        builder.manage(std::make_shared<shell::DevtoolsFlag>(true));
        builder.manage(panes_);
        builder.manage(admin_);
        auto built = builder.build();
        ASSERT_TRUE(built.has_value()) << built.error();
        app_ = std::move(*built);
    }
    static void TearDownTestSuite() { app_.reset(); }

    // Dispatches one call and waits for its answer (tasks answer on a worker thread).
    Answer call(const std::string& name, Json args, const std::string& label = "main",
                std::optional<std::string> url = "tarvo://localhost/", std::string origin = "tarvo://localhost") {
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::pair<bool, Json>> got;
        appshell::Invocation inv;
        inv.command = name;
        inv.args = std::move(args);
        inv.webview_label = label;
        inv.webview_url = std::move(url);
        inv.frame_origin = std::move(origin);
        // The suite opens no window. The reference pairs the app with the label under test, which
        // lets a case pose as any window.
        inv.window = appshell::WindowRef{app_.get(), label};
        // The parsed value and the raw text are stored under one lock, so the waiting thread sees
        // both or neither. The raw text is kept because comparing parsed values would not pin how
        // the record was written, such as the order of its keys.
        inv.respond = appshell::Responder::to_callback([&](bool ok, std::string text) {
            std::lock_guard lock(m);
            got.emplace(ok, Json::parse(text));
            raw_ = text;
            cv.notify_all();
        });
        Answer a;
        a.taken = shell::dispatch_app_command(*app_, std::move(inv));
        // A declined call gets no answer, so waiting for one would only run into the timeout.
        if (!a.taken) return a;
        std::unique_lock lock(m);
        // The predicate is checked before sleeping, so an answer given during the dispatch itself
        // is not missed. This is an EXPECT because an ASSERT cannot return from a function with a
        // result; after a timeout the caller gets taken as true, ok as false and a null value.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.has_value(); })) << name;
        if (got) {
            a.ok = got->first;
            a.value = got->second;
        }
        return a;
    }

    // Static members, because SetUpTestSuite and TearDownTestSuite run without a fixture object.
    // The panes and the administrator state are created before the suite starts, so they are ready
    // when the builder takes them.
    static inline std::unique_ptr<appshell::App> app_;
    static inline std::shared_ptr<shell::PluginPanes> panes_ = std::make_shared<shell::PluginPanes>();
    static inline std::shared_ptr<shell::NativeAdminState> admin_ = shell::new_native_admin_state();
    std::string raw_;  // the last answer as written
};

}  // namespace

TEST_F(DispatcherTest, CallerChecksInTheirOrder) {
    // Each case varies the window label, the top document's address and the origin of the calling
    // frame, and names the one refusal expected. The arguments stay empty, so a refusal that
    // speaks of the caller also shows that the caller is checked before the arguments are read.
    struct Case {
        const char* what;
        std::string name;
        std::string label;
        // Empty when the web view's address could not be read; such a caller is refused just like
        // a plugin pane.
        std::optional<std::string> url;
        std::string origin;
        Json expected;
    } cases[] = {
        {"plugin-pane top document", "list_machines", "main", "tarvo-plugin://localhost/p/index.html",
         "tarvo-plugin://localhost", "app commands are not available to plugin panes"},
        {"plugin-pane origin over http", "list_machines", "main", "http://tarvo-plugin.localhost/x", "",
         "app commands are not available to plugin panes"},
        {"address unreadable", "local_device_name", "main", std::nullopt, "",
         "app commands are not available to plugin panes"},
        {"a pane frame inside the app", "local_device_name", "main", "tarvo://localhost/", "tarvo-plugin://localhost",
         "app commands are not available to plugin panes"},
        {"update from another window", "update_local_daemon", "other", "tarvo://localhost/", "tarvo://localhost",
         "The local daemon update requires the main app window"},
        {"update from main on another address", "local_daemon_update_status", "main", "https://example.com/",
         "https://example.com", "The local daemon update requires the main app window"},
        {"administrator query from another window", "local_daemon_administrator", "other", "tarvo://localhost/",
         "tarvo://localhost", "The local daemon update requires the main app window"},
        {"update check comes before the pane check", "local_daemon_update_running", "main",
         "tarvo-plugin://localhost/", "tarvo-plugin://localhost", "The local daemon update requires the main app window"},
        {"status needs the main window", "native_admin_status", "other", "tarvo://localhost/", "tarvo://localhost",
         "Native daemon status requires the main app window"},
    };
    for (const auto& c : cases) {
        Answer a = call(c.name, Json::object(), c.label, c.url, c.origin);
        // A refused call still counts as taken: the dispatcher owns the name and answers with an
        // error, and does not leave the call to another handler.
        EXPECT_TRUE(a.taken) << c.what;
        EXPECT_FALSE(a.ok) << c.what;
        EXPECT_EQ(a.value, c.expected) << c.what;
    }
    // The administrator commands skip the pane check: their own checks decide.
    Answer admin = call("native_admin_open", Json::object(), "main", "tarvo-plugin://localhost/", "tarvo-plugin://localhost");
    // Only the pane refusal is ruled out here. What the command answers instead is left open.
    EXPECT_NE(admin.value, "app commands are not available to plugin panes");
}

// A name that differs in case, carries a trailing space or belongs to a plugin is not taken, and
// the dispatcher reports that by returning false without an answer.
TEST_F(DispatcherTest, RoutesByExactName) {
    EXPECT_FALSE(call("LIST_MACHINES", Json::object()).taken);
    EXPECT_FALSE(call("list_machines ", Json::object()).taken);
    EXPECT_FALSE(call("plugin:app|version", Json::object()).taken);
    Answer status = call("local_daemon_update_status", Json::object());
    EXPECT_TRUE(status.ok);
    // No update has been started in this suite, so the status is a successful JSON null and not an
    // error.
    EXPECT_EQ(status.value, nullptr);
    call("native_admin_status", Json::object());
    // Compared as text to fix the key order: available comes first, although sorting by name would
    // put administrator ahead of it.
    EXPECT_EQ(raw_, R"({"available":false,"administrator":false})");
}

// Each bad argument is named in the answer together with its command. The numeric cases sit just
// outside their ranges: 4294967296 is one more than 32 unsigned bits hold, and 65536 is one more
// than the highest port, 65535. A fraction, a negative count and the string "false" are refused
// and not converted.
TEST_F(DispatcherTest, ArgumentsAreReadBeforeTheCommandRuns) {
    struct Case {
        std::string name;
        Json args;
        // Only the start of the message is compared, so the wording of a type error after the
        // colon can change without breaking the test.
        std::string expected_prefix;
    } cases[] = {
        {"connect_machine", Json::object(),
         "invalid args `id` for command `connect_machine`: command connect_machine missing required key id"},
        {"connect_machine", Json{{"id", 5}}, "invalid args `id` for command `connect_machine`: "},
        {"set_attention_badge", Json{{"count", -1}}, "invalid args `count` for command `set_attention_badge`: "},
        {"set_attention_badge", Json{{"count", 2.5}}, "invalid args `count` for command `set_attention_badge`: "},
        {"set_attention_badge", Json{{"count", 4294967296}}, "invalid args `count` for command `set_attention_badge`: "},
        {"pair_machine", Json{{"host", "h"}, {"port", 65536}}, "invalid args `port` for command `pair_machine`: "},
        {"set_devtools_enabled", Json{{"enabled", "false"}}, "invalid args `enabled` for command `set_devtools_enabled`: "},
        {"open_chat_path", Json{{"path", 7}}, "invalid args `path` for command `open_chat_path`: "},
        // Read, then checked by the job on the blocking pool.
        {"open_chat_path", Json{{"path", "docs/notes.md"}}, "the path is not absolute"},
        {"reveal_chat_path", Json{{"path", "/srv/x/../y"}}, "the path contains a .. component"},
    };
    for (const auto& c : cases) {
        Answer a = call(c.name, c.args);
        ASSERT_TRUE(a.taken) << c.name;
        EXPECT_FALSE(a.ok) << c.name;
        // Reading the value as a string throws for any other JSON type, so the type is asserted
        // first.
        ASSERT_TRUE(a.value.is_string()) << c.name;
        EXPECT_TRUE(a.value.get<std::string>().starts_with(c.expected_prefix)) << a.value;
    }
    // Well-formed arguments reach the command, which looks the target up.
    for (const char* command : {"install_local_daemon", "uninstall_local_daemon"}) {
        // The target is unknown, so both commands end at the lookup and the test neither installs
        // nor removes anything.
        Answer unknown = call(command, Json{{"targetId", "wsl:Debian"}});
        EXPECT_EQ(unknown.value, "no such install target: wsl:Debian") << command;
    }
    // Everything but gid is present and valid, so the error has to name gid and not one of the
    // arguments before it.
    Answer no_gid = call("wsl_mount_drive", Json{{"distro", "Ubuntu"}, {"letter", "G"}, {"mountPoint", "/mnt/g"},
                                                 {"uid", 1000}});
    EXPECT_TRUE(no_gid.value.get<std::string>().starts_with("invalid args `gid` for command `wsl_mount_drive`"))
        << no_gid.value;
}

TEST_F(DispatcherTest, DevtoolsFollowTheStoredChoice) {
    // The process id keeps parallel runs apart. Clearing the directory first removes what an
    // earlier process with the same id may have left, which could otherwise be read as a stored
    // choice.
    auto home = std::filesystem::temp_directory_path() / ("tarvo-devtools-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    // Set before the first call so that the stored choice goes into the temporary directory and
    // not into the settings of the user running the tests.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);

    EXPECT_TRUE(call("toggle_devtools", Json::object()).ok);
    EXPECT_TRUE(call("set_devtools_enabled", Json{{"enabled", false}}).ok);
    // Switching the setting off takes effect at once in the running app; the toggle is refused
    // without a restart.
    Answer refused = call("toggle_devtools", Json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Developer tools are disabled in Settings");
    // The choice is on disk for the next start.
    EXPECT_FALSE(shell::read_devtools_flag());
    // Besides testing the way back, this returns the shared flag to true for the other tests of
    // the suite.
    EXPECT_TRUE(call("set_devtools_enabled", Json{{"enabled", true}}).ok);
    EXPECT_TRUE(call("toggle_devtools", Json::object()).ok);
    EXPECT_TRUE(shell::read_devtools_flag());
    std::filesystem::remove_all(home);
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(DispatcherTest, PaneCommandsMountAndDrop) {
    // The nested braces make an array with one object of three pairs. The file content travels as
    // base64 text inside the JSON.
    const Json files = Json::array({{{"path", "index.html"}, {"type", "text/html"}, {"data", shell::test::base64("<p>")}}});
    Answer put = call("plugin_pane_put", Json{{"files", files}});
    ASSERT_TRUE(put.ok) << put.value;
    // The token is new for each mount, so the expected text below is built from the answer itself.
    // The comparison stops at the n parameter, whose value the test cannot know.
    const std::string token = put.value["token"];
    // The mount in record order.
    EXPECT_TRUE(raw_.starts_with(R"({"token":")" + token + R"(","url":"tarvo-plugin://localhost/)" + token +
                                 "/index.html?n="))
        << raw_;
    // The fixture looks into the same store the command wrote to, so the count shows the mount
    // itself and not just a well-formed answer. After the drop the count has to be back at 0.
    EXPECT_EQ(panes_->panes.count(token), 1u);
    EXPECT_EQ(call("plugin_pane_drop", Json{{"token", token}}).value, nullptr);
    EXPECT_EQ(panes_->panes.count(token), 0u);

    // The cases go from arguments that cannot be read to arguments that read well but do not make
    // a pane. An empty list is a valid sequence and fails only for want of an index.html. The file
    // with just a path is refused for its missing data, not for its missing type.
    struct Case {
        const char* name;
        Json args;
        std::string expected;
    } cases[] = {
        {"plugin_pane_put", Json{{"files", "index.html"}},
         "invalid args `files` for command `plugin_pane_put`: invalid type: string \"index.html\", expected a sequence"},
        {"plugin_pane_put", Json{{"files", Json::array({{{"path", "index.html"}}})}},
         "invalid args `files` for command `plugin_pane_put`: missing field `data`"},
        {"plugin_pane_put", Json{{"files", Json::array()}}, "a plugin pane needs an index.html"},
        {"artifact_pane_put", Json{{"files", files}},
         "invalid args `document` for command `artifact_pane_put`: command artifact_pane_put missing required key document"},
        {"artifact_pane_put", Json{{"files", files}, {"document", "page.html"}}, "the artifact has no page \"page.html\""},
        {"plugin_pane_drop", Json::object(),
         "invalid args `token` for command `plugin_pane_drop`: command plugin_pane_drop missing required key token"},
    };
    for (const auto& c : cases) {
        Answer a = call(c.name, c.args);
        EXPECT_FALSE(a.ok) << c.name;
        EXPECT_EQ(a.value, c.expected) << c.name;
    }
    // The same files with a document they contain are accepted, so the page.html case above failed
    // for its document alone.
    EXPECT_TRUE(call("artifact_pane_put", Json{{"files", files}, {"document", "index.html"}}).ok);
}

TEST_F(DispatcherTest, TheTraceCommandAnswersTheRing) {
    // Written straight into the state shared with the app, since no web view runs here to cause a
    // navigation. The absent outcome leaves no outcome key in the text below.
    shell::record_navigation(*admin_, shell::NavigationEvent::finished, "main", shell::NavigationKind::packaged,
                             shell::NavigationKind::unknown, std::nullopt);
    Answer trace = call("native_admin_document_trace", Json::object());
    ASSERT_TRUE(trace.ok);
    // Only the end is compared: other tests may have left entries in the shared ring, and the
    // sequence number ahead of the event depends on them.
    EXPECT_TRUE(raw_.ends_with(R"("event":"finished","window":"main","destination":"packaged","current":"unknown"}])")) << raw_;
    Answer refused = call("native_admin_document_trace", Json::object(), "other");
    EXPECT_EQ(refused.value, "Native administrator commands require the packaged main window");
}

TEST_F(DispatcherTest, TheUpdateLockAsTheMainWindowAsksForIt) {
    char pattern[] = "/tmp/tarvo-update-lock-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, which is why the pattern is a
    // writable array and is read only after the call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    // The place the command looks under XDG_DATA_HOME. The folder is created but not the file, so
    // the first question below meets a missing lock, which counts as no update running.
    const auto lock = root / "tarvo" / "tarvo-update.lock";
    std::filesystem::create_directories(lock.parent_path());

    Answer absent = call("local_daemon_update_running", Json::object());
    EXPECT_TRUE(absent.ok);
    EXPECT_EQ(absent.value, false);
    {
        // The lock is held for this block only. Leaving it destroys the holder, and the question
        // after the block shows that the lock is free again.
        auto held = conn::localdaemon::take_update_lock(lock);
        ASSERT_TRUE(held.has_value()) << held.error().text();
        // This process holds it through another opening: the test opening cannot share it.
        Answer running = call("local_daemon_update_running", Json::object());
        EXPECT_TRUE(running.ok);
        EXPECT_EQ(running.value, true);
    }
    Answer free = call("local_daemon_update_running", Json::object());
    EXPECT_EQ(free.value, false);
    std::filesystem::remove(lock);
    // The link points to a name that does not exist. Following it would look like a missing lock
    // and give false, but the command has to report an error.
    std::filesystem::create_symlink(root / "elsewhere", lock);
    Answer link = call("local_daemon_update_running", Json::object());
    EXPECT_FALSE(link.ok) << "a lock that cannot be tested is no answer";
    EXPECT_TRUE(link.value.is_string());
    // The link is still in place, so the window message shows that the caller is checked before
    // the lock is looked at.
    Answer other = call("local_daemon_update_running", Json::object(), "second");
    EXPECT_EQ(other.value, "The local daemon update requires the main app window");
    ::unsetenv("XDG_DATA_HOME");
    // This removes the link itself and does not follow it.
    std::filesystem::remove_all(root);
}
