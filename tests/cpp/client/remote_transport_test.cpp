// The remote client's transport: URL checks, credentials, redirects,
// timeouts, the reply-body cap, failures to connect and concurrent use.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/remote_url.h"
#include "remote_test_server.h"

namespace kestravel::remote_test {
namespace {

using RemoteTransport = RemoteTest;

TEST(RemoteUrl, BaseUrlsAreCheckedAndLoseTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"http://h", "http://h"},
      {"http://h:8080/", "http://h:8080"},
      {"HTTPS://h.example/base//", "HTTPS://h.example/base"},
      {"http://[::1]:9000/a/b", "http://[::1]:9000/a/b"},
      {"http://u:p@h/x", "http://h/x"},
  };
  for (const auto& [text, base] : good) {
    auto r = parse_base_url(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
    EXPECT_EQ(r->url, base);
  }
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "not an absolute http or https URL with a host"},
      {"localhost:8080", "not an absolute http or https URL with a host"},
      {"ftp://h/", "not an absolute http or https URL with a host"},
      {"http://", "not an absolute http or https URL with a host"},
      {"http:///path", "not an absolute http or https URL with a host"},
      {"http//h", "not an absolute http or https URL with a host"},
      {"/api", "not an absolute http or https URL with a host"},
      {"http://h a/", "not an absolute http or https URL with a host"},
      {"http://h/?graph=x", "a server URL takes no query"},
      {"http://h?", "a server URL takes no query"},
      {"http://h/#top", "a server URL takes no fragment"},
  };
  for (const auto& [text, reason] : bad) {
    auto r = RemoteClient::connect(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), SdkError::http("builder error for url (" + text + "): " + reason));
  }
}

TEST(RemoteUrl, CredentialsAreRedactedInTexts) {
  EXPECT_EQ(redact_url("http://alice:s3cret@h:1/x"), "http://***:***@h:1/x");
  EXPECT_EQ(redact_url("https://alice@h/"), "https://***@h/");
  // A password may hold "/", "?", "#" or "@" unencoded: everything up to
  // the last "@" is hidden, an "@" of the path included.
  EXPECT_EQ(redact_url("http://alice:pw/x@host/p"), "http://***:***@host/p");
  EXPECT_EQ(redact_url("http://h/a@b"), "http://***@b");
  EXPECT_EQ(redact_url("no url"), "no url");
  auto r = RemoteClient::connect("ftp://alice:s3cret@h/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "builder error for url (ftp://***:***@h/): not an absolute http or https URL with a host");
  auto q = RemoteClient::connect("http://alice:s3cret@h/?k=1");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message().find("s3cret"), std::string::npos);
  EXPECT_EQ(q.error().message().find("alice"), std::string::npos);
}

TEST(RemoteUrl, ComponentsAreEscapedBytewise) {
  EXPECT_EQ(escape_component("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(escape_component(""), "");
  EXPECT_EQ(escape_component("a b&c=d+e"), "a%20b%26c%3Dd%2Be");
  EXPECT_EQ(escape_component("\xC3\xA9/\x01"), "%C3%A9%2F%01");
}

TEST(RemoteUrl, OriginsCompareSchemeHostAndPort) {
  EXPECT_TRUE(same_origin("http://h/a", "http://H:80/b?x"));
  EXPECT_TRUE(same_origin("https://h:443/a", "https://h/b"));
  EXPECT_FALSE(same_origin("https://h/a", "http://h/a"));
  EXPECT_FALSE(same_origin("http://h:81/", "http://h/"));
  EXPECT_FALSE(same_origin("http://h/", "http://g/"));
  EXPECT_FALSE(same_origin("http://h/", "not a url"));
}

TEST(RemoteUrl, StatusTextsUseTheStandardReasons) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(308), "308 Permanent Redirect");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST_F(RemoteTransport, CredentialsGoAsBasicAuthorizationAndNeverIntoTexts) {
  serve({ok(empty_result()), json{{"status", 500}}});
  auto made = RemoteClient::connect("http://alice:p%40ss@127.0.0.1:" + std::to_string(server->port()),
                                    short_limits());
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE((*made)->query("g", "RETURN 1").has_value());
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  // base64("alice:p@ss")
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Basic YWxpY2U6cEBzcw==");
  EXPECT_EQ(seen[0]["target"], "/api/query");
  EXPECT_EQ((*made)->base_url(), server->url());

  auto unreachable = RemoteClient::connect(
      "http://alice:p%40ss@127.0.0.1:" + std::to_string(closed_port()), short_limits());
  ASSERT_TRUE(unreachable.has_value());
  auto r = (*unreachable)->ping();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string().find("alice"), std::string::npos);
  EXPECT_EQ(r.error().to_string().find("p%40ss"), std::string::npos);
}

TEST_F(RemoteTransport, AServerThatDoesNotListenFailsTheRequest) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  auto made = RemoteClient::connect(base + "/", short_limits());
  ASSERT_TRUE(made.has_value());
  auto r = (*made)->ping();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SdkError::http("error sending request for url (" + base +
                                      "/api/status?graph=default)"));
  // A failed operation leaves nothing behind: it can be repeated at once.
  EXPECT_EQ((*made)->ping().error(), r.error());
}

TEST_F(RemoteTransport, AConnectionClosedWithoutReplyFailsTheRequest) {
  serve({json{{"close", true}}});
  auto r = client->query("default", "RETURN 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SdkError::http("error sending request for url (" + server->url() + "/api/query)"));
}

TEST_F(RemoteTransport, SameOriginTemporaryAndPermanentRedirectsAreFollowedWithTheBody) {
  serve({json{{"redirect", "http://127.0.0.1:{port}/moved/api/query"}},
         json{{"status", 308}, {"redirect", "../again/api/query"}}, ok(empty_result())});
  auto r = client->query("g", "RETURN 1");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]["target"], "/moved/api/query");
  EXPECT_EQ(seen[2]["target"], "/moved/again/api/query");
  for (const json& request : seen) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["body"], R"({"graph":"g","query":"RETURN 1"})");
  }
}

TEST_F(RemoteTransport, OtherRedirectsAreRefusedWithoutFollowingThem) {
  struct Case {
    json reply;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{{"status", 302}, {"redirect", "/elsewhere"}},
       "a 302 redirect to http://127.0.0.1:{port}/elsewhere is not followed (only 307 and 308 keep the "
       "method and body)"},
      {{{"status", 301}, {"redirect", "/elsewhere"}},
       "a 301 redirect to http://127.0.0.1:{port}/elsewhere is not followed (only 307 and 308 keep the "
       "method and body)"},
      {{{"redirect", "http://localhost:{port}/api/query"}},
       "the redirect to http://localhost:{port}/api/query leaves the server's origin"},
      {{{"status", 308}, {"redirect", "http://bob:pw@127.0.0.1:1/api/query"}},
       "the redirect to http://***:***@127.0.0.1:1/api/query leaves the server's origin"},
  };
  std::vector<json> replies;
  for (const Case& c : cases) replies.push_back(c.reply);
  serve(replies);
  const std::string port = std::to_string(server->port());
  for (const Case& c : cases) {
    auto r = client->query("default", "RETURN 1");
    ASSERT_FALSE(r.has_value()) << c.reply.dump();
    std::string refusal = c.refusal;
    if (auto at = refusal.find("{port}"); at != std::string::npos) refusal.replace(at, 6, port);
    EXPECT_EQ(r.error(), SdkError::http("error following redirect for url (" + server->url() +
                                        "/api/query): " + refusal));
  }
  EXPECT_EQ(requests().size(), cases.size());
}

TEST_F(RemoteTransport, RedirectsEndAfterTenInARow) {
  serve({json{{"redirect", "/api/status?graph=default"}}});
  auto r = client->status("default");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SdkError::http("error following redirect for url (" + server->url() +
                                      "/api/status?graph=default): more than 10 redirects in a row"));
  EXPECT_EQ(requests().size(), 11u);
}

TEST_F(RemoteTransport, AServerThatNeverAnswersTimesOut) {
  serve({json{{"hang", true}}});
  auto r = client->query("default", "RETURN 1");
  ASSERT_FALSE(r.has_value());
  // The low-speed limit of 1 s ended the one request; none was sent again.
  EXPECT_EQ(r.error(), SdkError::connection("transfer stalled: less than 1 bytes/s for 1 s for url (" +
                                            server->url() + "/api/query)"));
  EXPECT_EQ(requests().size(), 1u);
}

// A listening socket whose accept queue is full: the kernel drops further
// connection requests, so a connect waits until it times out.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(fd);
    }
  }
  ~FullListener() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(RemoteTransport, AConnectionThatIsNeverAcceptedTimesOut) {
  FullListener listener;
  HttpLimits limits = short_limits();
  limits.connect_timeout = std::chrono::milliseconds(300);
  const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
  auto made = RemoteClient::connect(base, limits);
  ASSERT_TRUE(made.has_value());
  auto r = (*made)->query("default", "RETURN 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SdkError::connection("connection timed out after 300 ms for url (" + base +
                                            "/api/query)"));
}

TEST_F(RemoteTransport, AReplyBodyThatStopsHalfwayTimesOut) {
  serve({json{{"stall", true}, {"body_bytes", 100}}});
  auto r = client->schema("default");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SdkError::Kind::Connection);
  EXPECT_TRUE(r.error().message().starts_with("transfer stalled")) << r.error().message();
}

TEST_F(RemoteTransport, AReplyThatTricklesInFailsAtTheTotalDeadline) {
  // Four bytes a second stay above the low-speed limit (1 byte/s) for the
  // 250 s the body would take; the deadline ends the request.
  HttpLimits limits = short_limits();
  limits.total_timeout = std::chrono::milliseconds(1'500);
  serve({json{{"drip", 0.25}, {"body_bytes", 1000}}}, "", limits);
  const auto started = std::chrono::steady_clock::now();
  auto r = client->ping();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SdkError::connection("request timed out after 1500 ms for url (" + server->url() +
                                            "/api/status?graph=default)"));
  EXPECT_GE(took, limits.total_timeout);
}

TEST_F(RemoteTransport, AServerSendingUntilTheDeadlineIsNotCalledStalled) {
  // A byte every 0.2 ms keeps libcurl waking right up to its timeout,
  // where it used to stop a fraction of a millisecond early, before the
  // deadline, and the request read as a stalled transfer about one time in
  // three.
  HttpLimits limits = short_limits();
  limits.total_timeout = std::chrono::milliseconds(200);
  serve({json{{"drip", 0.0002}, {"body_bytes", 100'000}}}, "", limits);
  const SdkError timed_out = SdkError::connection("request timed out after 200 ms for url (" + server->url() +
                                                  "/api/status?graph=default)");
  for (int i = 0; i < 12; ++i) {
    auto r = client->ping();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), timed_out) << "request " << i;
  }
}

TEST_F(RemoteTransport, RedirectsSpendFromOneDeadline) {
  // Each hop answers within the deadline; the chain of them does not. With
  // a budget per hop the tenth redirect would end the request instead.
  HttpLimits limits = short_limits();
  limits.total_timeout = std::chrono::milliseconds(1'000);
  serve({json{{"redirect", "/api/query"}, {"delay", 0.3}}}, "", limits);
  auto r = client->query("default", "RETURN 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SdkError::connection("request timed out after 1000 ms for url (" + server->url() +
                                            "/api/query)"));
  EXPECT_LE(requests().size(), 4u);
}

TEST_F(RemoteTransport, ReplyBodiesAreCappedButACappedSizeIsRead) {
  HttpLimits limits = short_limits();
  limits.max_body_bytes = 1000;
  serve({json{{"status", 400}, {"body_bytes", 1001}}, json{{"body_bytes", 100000}},
         json{{"body_bytes", 1000}}},
        "", limits);
  const std::string over = "HTTP error: request or response body error for url (" + server->url() +
                           "/api/query): the reply body is larger than 1000 bytes";
  EXPECT_EQ(client->query("default", "RETURN 1").error().to_string(), over);
  EXPECT_EQ(client->query("default", "RETURN 1").error().to_string(), over);
  // 1000 bytes of "x" arrive whole and then fail as JSON.
  EXPECT_EQ(client->query("default", "RETURN 1").error().to_string(),
            "HTTP error: error decoding response body");
}

TEST_F(RemoteTransport, RequestsInTurnReuseOneConnection) {
  serve({ok(empty_result())});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->query("default", "RETURN 1").has_value());
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["peer_port"], seen[1]["peer_port"]);
  EXPECT_EQ(seen[1]["peer_port"], seen[2]["peer_port"]);
}

TEST_F(RemoteTransport, OneClientServesSeveralThreadsAtOnce) {
  serve({json{{"json", empty_result()}, {"delay", 0.05}}});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (client->query("default", "RETURN 1").has_value()) ++ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(requests().size(), 20u);
}

}  // namespace
}  // namespace kestravel::remote_test
