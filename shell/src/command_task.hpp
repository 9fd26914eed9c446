#pragma once
// Runs a command's coroutine on the shared runtime and answers the page from its result.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <expected>
#include <string>

#include "appshell/app.hpp"
#include "runtime.hpp"

namespace tarvo::shell {

// What a command coroutine answers: the JSON text of its answer, or the JSON text of its
// rejection (a quoted text for most commands).
using CommandAnswer = std::expected<std::string, std::string>;

inline std::string json_text(std::string_view text) {
    return appshell::Json(std::string(text)).dump(-1, ' ', false, appshell::Json::error_handler_t::replace);
}

// Each command runs on a strand of its own. The runtime has several worker threads, and a
// command races its waits against time limits: asio's cancellation between the two sides of
// such a race is only safe when both run on one strand.
inline void run_command(appshell::Responder respond, boost::asio::awaitable<CommandAnswer> work) {
    boost::asio::co_spawn(boost::asio::make_strand(runtime()), std::move(work),
                          [respond](std::exception_ptr error, CommandAnswer answer) {
                              if (error) {
                                  std::string text = "the command failed";
                                  try {
                                      std::rethrow_exception(error);
                                  } catch (const std::exception& e) {
                                      text += std::string(": ") + e.what();
                                  } catch (...) {
                                  }
                                  respond.reject(text);
                                  return;
                              }
                              if (answer) respond.resolve_json(std::move(*answer));
                              else respond.reject_json(std::move(answer.error()));
                          });
}

}  // namespace tarvo::shell
