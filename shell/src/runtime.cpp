#include "runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace tarvo::shell {
namespace {

struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> workers;

    Runtime() {
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { io.run(); });
        // Workers live as long as the process: tasks may outlive the window.
        for (auto& w : workers) w.detach();
    }
};

}  // namespace

boost::asio::io_context& runtime() {
    static Runtime* rt = new Runtime();  // never destroyed: tasks end with the process
    return rt->io;
}

boost::asio::thread_pool& blocking_pool() {
    static auto* pool = new boost::asio::thread_pool(4);
    return *pool;
}

void spawn_task(std::function<void()> task) { boost::asio::post(runtime(), std::move(task)); }
void spawn_blocking(std::function<void()> work) { boost::asio::post(blocking_pool(), std::move(work)); }

}  // namespace tarvo::shell
