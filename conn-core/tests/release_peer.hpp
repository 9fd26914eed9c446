#pragma once
// The release server (tests/tools/release_server) started for one test: its port, origin, CA
// and the public key it signs with; modes are switched with `set_mode`, a next daemon release is published with `publish`, a client
// release with `publish_client`. Stopped when dropped.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "http_fetch.hpp"
#include "localdaemon/installer_settings.hpp"
#include "run_async.hpp"
#include "test_paths.hpp"

extern char** environ;

namespace tarvo::conn::testing {

class ReleasePeer {
public:
    ReleasePeer() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char* argv[] = {const_cast<char*>(TARVO_RELEASE_SERVER), nullptr};
        if (::posix_spawn(&pid_, TARVO_RELEASE_SERVER, &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("could not start the release server");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        const auto ready = nlohmann::json::parse(line);
        port_ = ready["port"].get<int>();
        origin_ = ready["origin"].get<std::string>();
        pubkey_ = ready["pubkey"].get<std::string>();
        ca_path_ = ready["ca"].get<std::string>();
        std::ifstream in(ca_path_);
        std::ostringstream pem;
        pem << in.rdbuf();
        ca_pem_ = pem.str();
    }
    ~ReleasePeer() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ReleasePeer(const ReleasePeer&) = delete;
    ReleasePeer& operator=(const ReleasePeer&) = delete;

    int port() const { return port_; }
    const std::string& origin() const { return origin_; }
    const std::string& pubkey() const { return pubkey_; }
    const std::string& ca_path() const { return ca_path_; }
    const std::string& ca_pem() const { return ca_pem_; }
    std::string url(const std::string& path) const { return origin_ + path; }

    localdaemon::ReleaseSource source() const { return {url("/tarvo/latest.json"), pubkey_, ca_pem_}; }

    void set_mode(const std::string& mode) const { control("/control/mode/" + mode); }
    // The feed names a daemon release of `version` from now on.
    void publish(const std::string& version) const { control("/control/publish/" + version); }
    // The feed and the change log name a client release of `version` from now on.
    void publish_client(const std::string& version) const { control("/control/client/" + version); }

private:
    void control(const std::string& path) const {
        FetchRequest request;
        request.url = url(path);
        request.extra_anchor_pem = ca_pem_;
        auto got = run(http_get(std::move(request)));
        if (!got || got->status != 200) throw std::runtime_error("the release server refused " + path);
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::string origin_, pubkey_, ca_path_, ca_pem_;
};

}  // namespace tarvo::conn::testing
