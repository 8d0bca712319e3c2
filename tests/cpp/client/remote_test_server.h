// The remote client's tests: a scripted protocol server
// (tests/remote/protocol_server.py) run as a child process on the loopback
// address, and a fixture that starts it and always kills it.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/remote.h"

extern char** environ;

namespace kestravel::remote_test {

using nlohmann::json;

// How long the server may take to print its port.
constexpr int kStartupMillis = 15'000;

// Limits that keep every test short: a silent server fails a request after
// about a second.
inline HttpLimits short_limits() {
  HttpLimits limits;
  limits.connect_timeout = std::chrono::milliseconds(2'000);
  limits.low_speed_bytes = 1;
  limits.low_speed_time = std::chrono::seconds(1);
  return limits;
}

// A port on the loopback address where nothing listens (bound, then freed).
inline int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The scripted server: answers requests with the given replies in order
// (the last one repeating) and logs each request it receives.
class ScriptedServer {
 public:
  ~ScriptedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (!log_path_.empty()) std::remove(log_path_.c_str());
  }

  // Starts the server; an empty string when it started, else why not.
  std::string start(const json& replies) {
    char log_template[] = "/tmp/kestravel_remote_log_XXXXXX";
    const int log_fd = mkstemp(log_template);
    if (log_fd < 0) return "mkstemp failed";
    close(log_fd);
    log_path_ = log_template;

    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string script = replies.dump();
    std::vector<std::string> args{KESTRAVEL_TEST_PYTHON, KESTRAVEL_PROTOCOL_SERVER, "scripted",
                                  "--script", script, "--log", log_path_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return "posix_spawn failed";
    }
    std::string line = read_line(out[0]);
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) return "the server printed no port: '" + line + "'";
    return "";
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The requests received so far: {"method", "target", "peer_port",
  // "headers", "body"}.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

 private:
  // The first line the child writes, waiting at most kStartupMillis.
  static std::string read_line(int fd) {
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupMillis);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
      char c = 0;
      if (read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_path_;
};

// Starts a scripted server per test and connects a client to it.
class RemoteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Requests to the loopback server never go through a proxy.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
  }

  // Starts the server with `replies` and connects `client` to its URL
  // followed by `suffix`.
  void serve(const std::vector<json>& replies, const std::string& suffix = "",
             HttpLimits limits = short_limits()) {
    server = std::make_unique<ScriptedServer>();
    const std::string failure = server->start(json(replies));
    ASSERT_EQ(failure, "");
    auto made = RemoteClient::connect(server->url() + suffix, limits);
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    client = std::move(*made);
  }

  std::vector<json> requests() const { return server->requests(); }

  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<RemoteClient> client;
};

// A 200 reply whose body is `value`.
inline json ok(const json& value) { return json{{"json", value}}; }

// A reply of the query endpoint with no rows.
inline json empty_result() {
  return {{"nodes", json::array()},
          {"edges", json::array()},
          {"columns", json::array()},
          {"records", json::array()}};
}

}  // namespace kestravel::remote_test
