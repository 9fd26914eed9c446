#pragma once
// The shared asynchronous runtime: one io_context run by a pool of worker threads, created
// on first use and living until the process ends; and a separate blocking pool for dialogs
// and file work. Any thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>

namespace tarvo::shell {

boost::asio::io_context& runtime();
boost::asio::thread_pool& blocking_pool();

// Runs `task` as a task on the runtime's workers.
void spawn_task(std::function<void()> task);
// Runs `work` on the blocking pool.
void spawn_blocking(std::function<void()> work);

}  // namespace tarvo::shell
