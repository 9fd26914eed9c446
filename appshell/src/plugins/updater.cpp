// The updater plugin: the page checks, then downloads and installs the offered build, with the
// download's progress sent to the calling window, and reads the files published beside the feed.
// What is fetched and how it is checked and written belongs to the check and the reader the
// shell gives.
#include <mutex>

#include "appshell/plugins.hpp"

namespace tarvo::appshell {
namespace {

// Answers the page's update commands by handing each to a callback given at construction, then
// settling the call from that callback's result. A check leaves its offer in the shared State and
// an install takes a copy from there, so an install needs an earlier check that found a build. The
// mutex guards the offer and the installing flag, since the answers may come on other threads.
// Those callbacks hold the State by shared pointer and so can outlive the call that started them.
class UpdaterPlugin : public Plugin {
public:
    UpdaterPlugin(UpdateCheck check, PublishedFileRead read)
        : state_(std::make_shared<State>()), read_(std::move(read)) {
        state_->check = std::move(check);
    }
    std::string name() const override { return "updater"; }
    void start(App&) override {}
    bool handle(App& app, std::string_view command, Invocation& call) override {
        if (command == "check") {
            check(call);
        } else if (command == "download_and_install") {
            install(app, call);
        } else if (command == "read_release_file") {
            read_file(call);
        } else if (command == "download" || command == "install") {
            call.respond.reject("the client update downloads and installs in one step");
        } else {
            // False means the command was not recognised. A recognised command returns true even
            // when it was rejected, because the rejection has already answered it.
            return false;
        }
        return true;
    }

private:
    struct State {
        UpdateCheck check;
        std::mutex lock;
        // Empty until a check finds a build. It is emptied again by a successful install, or by a
        // check that finds nothing while no install runs.
        std::optional<UpdateOffer> offer;
        bool installing = false;
    };

    void check(Invocation& call) {
        if (!state_->check)
            return call.respond.reject("the client update is not available in this build");
        // The responder is copied because `call` is a reference that may be gone by the time the
        // answer arrives.
        state_->check([state = state_, respond = call.respond](
                          std::expected<std::optional<UpdateOffer>, std::string> got) {
            // A failed check leaves before the offer is touched, so a build offered earlier can
            // still be installed.
            if (!got) return respond.reject(got.error());
            std::lock_guard guard(state->lock);
            // An install under way keeps its own offer; a later check only names the next one.
            if (!state->installing) state->offer = *got;
            if (!*got) return respond.resolve(nullptr);
            respond.resolve(
                Json{{"version", (*got)->version}, {"currentVersion", (*got)->current_version}});
        });
    }

    void read_file(Invocation& call) {
        if (!read_) return call.respond.reject("the release files are not available in this build");
        // The order matters: the key is looked up only once the arguments are known to be an
        // object that holds it. A name of 7 is rejected here and never reaches the reader.
        if (!call.args.is_object() || !call.args.contains("name") || !call.args["name"].is_string())
            return call.respond.reject(
                "invalid args `name` for command `read_release_file`: a text is required");
        read_(call.args["name"].get<std::string>(),
              [respond = call.respond](std::expected<std::optional<std::string>, std::string> got) {
                  if (!got) return respond.reject(got.error());
                  // An empty optional is an ordinary answer, not a failure: the page's promise
                  // resolves with the kind "too-big" and no text.
                  if (!*got) return respond.resolve(Json{{"kind", "too-big"}});
                  respond.resolve(Json{{"kind", "text"}, {"text", std::move(**got)}});
              });
    }

    void install(App& app, Invocation& call) {
        std::optional<UpdateOffer> offer;
        {
            std::lock_guard guard(state_->lock);
            // The flag is tested and set under one lock, so of two calls arriving together just
            // one goes on to install.
            if (state_->installing)
                return call.respond.reject("the client update is already being installed");
            if (!state_->offer)
                return call.respond.reject("no client update is offered; check for one first");
            state_->installing = true;
            // The install works on a copy taken under the lock and starts after the lock is
            // released. Its completion callback takes the same mutex, so holding it here would
            // deadlock if the install finished before returning.
            offer = state_->offer;
        }
        App* target = &app;
        std::string label = call.window.label;
        offer->install(
            [target, label](Json event) {
                (void)target->emit_to(label, kUpdaterProgressEvent, event);
            },
            [state = state_, respond = call.respond](std::expected<void, std::string> done) {
                {
                    // The flag is cleared before the page is answered, so a page that retries on
                    // hearing of a failure is not told an install is still running. A failure also
                    // keeps the offer, so the retry needs no new check.
                    std::lock_guard guard(state->lock);
                    state->installing = false;
                    if (done) state->offer.reset();
                }
                if (done)
                    respond.resolve(nullptr);
                else
                    respond.reject(done.error());
            });
    }

    std::shared_ptr<State> state_;
    PublishedFileRead read_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdateCheck check, PublishedFileRead read) {
    return std::make_unique<UpdaterPlugin>(std::move(check), std::move(read));
}

}  // namespace tarvo::appshell
