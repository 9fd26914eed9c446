/*
 * Adapts the release-feed coroutines to the callback hooks of the updater plugin. Both hooks keep
 * their own copy of the release source, start a coroutine through spawn on a fresh strand of the
 * shared runtime, and hand the plugin's callback either a value or an error text. A release that
 * is found becomes an offer, whose install step starts a second coroutine when it is called and
 * reports progress as JSON events.
 */
#include "updater_check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "client_update.hpp"
#include "os/restart.hpp"
#include "runtime.hpp"

namespace tarvo::shell {
namespace {

namespace asio = boost::asio;

appshell::Json event_payload(const conn::ClientInstallEvent& event) {
    using Kind = conn::ClientInstallEvent::Kind;
    // A length that is not known is sent as null rather than left out, so the key is present in
    // each Started event; a known length of 1000 gives {"contentLength": 1000}.
    switch (event.kind) {
        case Kind::started:
            return {{"event", "Started"},
                    {"data",
                     {{"contentLength", event.content_length ? appshell::Json(*event.content_length)
                                                             : appshell::Json(nullptr)}}}};
        case Kind::progress:
            return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
        case Kind::finished:
            return {{"event", "Finished"}};
    }
    // Reached only by a value outside the enumerators handled above.
    return nullptr;
}

// Runs the coroutine and turns a thrown exception into an ordinary T, so that done has one way to
// learn of a failure. T must be default-constructible, because asio passes an empty value along
// with an exception.
template <class T>
void spawn(asio::awaitable<T> work, std::function<void(T)> done,
           std::function<T(std::string)> failed) {
    asio::co_spawn(asio::make_strand(runtime()), std::move(work),
                   [done, failed](std::exception_ptr error, T value) {
                       if (!error) return done(std::move(value));
                       std::string text = "the client update failed";
                       try {
                           // Rethrowing is the way to get at the message inside an exception_ptr;
                           // something not derived from std::exception leaves the general text as
                           // it is.
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           text += std::string(": ") + e.what();
                       } catch (...) {
                       }
                       done(failed(text));
                   });
}

}  // namespace

appshell::UpdateCheck client_update_check(conn::localdaemon::ReleaseSource source,
                                          std::string running_version) {
    return [source, running_version](auto done) {
        using Checked = std::expected<std::optional<conn::ClientRelease>, std::string>;
        spawn<Checked>(
            conn::check_client_release(source, running_version),
            [source, running_version, done](Checked checked) {
                if (!checked) return done(std::unexpected(checked.error()));
                // An empty optional is a successful check without an offer, kept apart from the
                // error case above.
                if (!*checked) return done(std::optional<appshell::UpdateOffer>());
                conn::ClientRelease release = **checked;
                appshell::UpdateOffer offer{.version = release.version,
                                            .current_version = running_version};
                // Source and release are copied in, since the offer may be installed long after
                // this callback has returned.
                offer.install = [source, release](auto event, auto finished) {
                    // The executable this process was started from, links resolved.
                    auto target = os::current_executable();
                    // Without a path to replace, the install ends here and no coroutine is
                    // started.
                    if (!target) return finished(std::unexpected(target.error()));
                    using Installed = std::expected<void, std::string>;
                    spawn<Installed>(
                        conn::install_client_release(source, release, *target,
                                                     [event](const conn::ClientInstallEvent& e) {
                                                         event(event_payload(e));
                                                     }),
                        finished,
                        [](std::string text) { return Installed(std::unexpected(text)); });
                };
                done(std::move(offer));
            },
            [](std::string text) { return Checked(std::unexpected(text)); });
    };
}

appshell::PublishedFileRead published_file_read(conn::localdaemon::ReleaseSource source) {
    return [source](std::string name, auto done) {
        using Read = std::expected<conn::PublishedText, std::string>;
        spawn<Read>(
            conn::read_published_file(source, std::move(name)),
            [done](Read read) {
                if (!read) return done(std::unexpected(read.error()));
                done(std::move(read->text));
            },
            [](std::string text) { return Read(std::unexpected(text)); });
    };
}

}  // namespace tarvo::shell
