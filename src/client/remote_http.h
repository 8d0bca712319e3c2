// The remote client's HTTP transport over libcurl (built with OpenSSL:
// TLS checked against the system's root certificates; HTTP/1.1, or HTTP/2
// when a TLS connection negotiates it; the standard proxy environment
// variables; "accept: */*" on every request).
//
// Bounds, so that no server can hold the caller forever or fill its memory:
// a connect timeout, a low-speed timeout on the whole exchange (waiting for
// the reply included), a total deadline per request (redirects followed
// included) and a cap on the reply body (HttpLimits).
//
// Redirects are never followed by libcurl. HttpTransport follows a 307 or
// 308 reply itself, with the same method and body, when its target has the
// same scheme, host and port, at most kMaxRedirects in a row; every other
// redirect is refused, so a body or credentials never reach another origin
// and https never falls back to http.
//
// Failures (all SdkError::Http unless said):
//   "builder error for url ({})"                      the URL is refused
//   "error sending request for url ({})"              no reply headers came
//   "request or response body error for url ({})"     the body broke off
//   "... for url ({}): the reply body is larger than {} bytes"
//   "error following redirect for url ({}): {}"       refused or too many
//   "request cancelled for url ({})"                  the call's cancel flag
//     (the calling thread's, see query/eval/deadline.h) was set
//   SdkError::Connection "connection timed out after {} ms for url ({})"
//   SdkError::Connection "transfer stalled: less than {} bytes/s for {} s
//     for url ({})"
//   SdkError::Connection "request timed out after {} ms for url ({})"
//                                                     the total deadline passed;
//     the URL is that of the request under way (a redirect's target too)
// The URLs shown never hold credentials (they travel separately) and are
// cut as every echo in an error is (shown_url).
//
// Thread safety: send() may run on several threads at once; each request
// takes an idle libcurl handle from a pool (or makes one), so connections
// are reused by later requests. The transport must outlive every send().
// After fork() the child leaves the parent's pooled connections alone (it
// neither uses nor closes them: a TLS close would reach the parent's
// server) and opens its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/errors.h"

namespace kestravel {

struct HttpLimits {
  // Time to open the connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{10'000};
  // The exchange fails when it moves fewer than low_speed_bytes bytes a
  // second for low_speed_time (whole seconds, at least 1). libcurl averages
  // the speed over its last few seconds, so a server that goes silent is
  // given up on up to about five seconds later than low_speed_time.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  // The most one request may take, from the start of send() to the last
  // byte of the final reply, whatever the server's pace: a server that
  // sends a byte a second keeps clear of the low-speed limit but not of
  // this. Every redirect followed spends from the same budget. At least 1.
  std::chrono::milliseconds total_timeout{300'000};
  // The largest reply body accepted.
  size_t max_body_bytes = size_t{256} << 20;
};

// Redirects followed in a row before the request fails.
inline constexpr int kMaxRedirects = 10;

struct HttpReply {
  long status = 0;
  std::string body;
};

// "404 Not Found": the code and its standard reason phrase, or the code and
// "<unknown status code>".
std::string status_text(long status);

class HttpTransport {
 public:
  // `user` and `password` (may be empty) go with every request as a Basic
  // authorization; redirects stay on one origin, so they reach no other.
  HttpTransport(HttpLimits limits, std::string user, std::string password);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // GET, POST or DELETE `url`; `body` (POST only, else null) is sent as
  // "content-type: application/json". The final reply of any status, after
  // the redirects followed, or the failure.
  SdkResult<HttpReply> send(std::string_view method, const std::string& url,
                            const std::string* body);

 private:
  struct Handle;
  struct Exchange;

  // One request on one handle, no redirect followed, ended at `deadline`.
  SdkResult<Exchange> perform(std::string_view method, const std::string& url,
                              const std::string* body,
                              std::chrono::steady_clock::time_point deadline);
  std::unique_ptr<Handle> take_handle();
  void return_handle(std::unique_ptr<Handle> handle);

  HttpLimits limits_;
  std::string user_;
  std::string password_;
  // Drops the pool when this process is not the one that filled it (a
  // child after fork()), without closing the connections. Under mutex_.
  void forget_pool_after_fork();

  std::mutex mutex_;  // guards idle_ and pool_pid_
  std::vector<std::unique_ptr<Handle>> idle_;
  long pool_pid_;  // the process whose connections idle_ holds
};

}  // namespace kestravel
