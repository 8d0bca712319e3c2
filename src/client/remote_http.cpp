#include "client/remote_http.h"

#include <array>
#include <cassert>
#include <chrono>
#include <mutex>
#include <utility>

#include <curl/curl.h>
#include <unistd.h>

#include "client/remote_url.h"
#include "query/eval/deadline.h"

namespace kestravel {

namespace {

// Idle handles kept for reuse; more are closed after their request.
constexpr size_t kMaxIdleHandles = 4;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Reason {
  long code;
  std::string_view phrase;
};

constexpr std::array<Reason, 62> kReasons{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

// The reply body as it arrives, up to the cap.
struct BodySink {
  std::string data;
  size_t cap = 0;
  bool over_cap = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  const size_t len = size * count;
  if (len > sink->cap - sink->data.size()) {
    sink->over_cap = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    sink->data.append(data, len);
  } catch (...) {
    sink->over_cap = true;
    return 0;
  }
  return len;
}

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

HeaderList request_headers(bool json_body) {
  curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
  // No "Expect: 100-continue" pause before large bodies.
  if (list) list = curl_slist_append(list, "Expect:");
  if (list && json_body) list = curl_slist_append(list, "Content-Type: application/json");
  return HeaderList(list);
}

std::string for_url(std::string_view kind, std::string_view url) {
  std::string out(kind);
  out += " for url (";
  out += shown_url(url);
  out += ')';
  return out;
}

// libcurl's progress callback, on the thread that runs the transfer: a
// non-zero answer aborts it (CURLE_ABORTED_BY_CALLBACK), once the call is
// stopped (its cancel flag, or its probe: check_query_cancel). libcurl
// calls it often while data moves and about once a second while it waits.
int abort_when_stopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return check_query_cancel() ? 0 : 1;
}

}  // namespace

std::string status_text(long status) {
  std::string out = std::to_string(status) + " ";
  for (const Reason& r : kReasons) {
    if (r.code == status) return out + std::string(r.phrase);
  }
  return out + "<unknown status code>";
}

// One libcurl easy handle; its connection cache lives as long as it does.
struct HttpTransport::Handle {
  CURL* curl = nullptr;
  Handle() : curl(curl_easy_init()) {}
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// What one request gave: the reply, and the absolute target of a redirect
// reply (empty when the reply is no redirect).
struct HttpTransport::Exchange {
  HttpReply reply;
  std::string redirect_to;
};

HttpTransport::HttpTransport(HttpLimits limits, std::string user, std::string password)
    : limits_(limits), user_(std::move(user)), password_(std::move(password)), pool_pid_(getpid()) {
  assert(limits_.low_speed_time.count() >= 1 && limits_.low_speed_bytes >= 1);
  assert(limits_.total_timeout.count() >= 1);
  init_curl_once();
}

HttpTransport::~HttpTransport() {
  std::lock_guard lock(mutex_);
  forget_pool_after_fork();
}

void HttpTransport::forget_pool_after_fork() {
  if (pool_pid_ == getpid()) return;
  // The parent's handles and their sockets stay as they are: released, not
  // cleaned up, so nothing is sent on the parent's connections.
  for (auto& handle : idle_) (void)handle.release();
  idle_.clear();
  pool_pid_ = getpid();
}

std::unique_ptr<HttpTransport::Handle> HttpTransport::take_handle() {
  {
    std::lock_guard lock(mutex_);
    forget_pool_after_fork();
    if (!idle_.empty()) {
      auto handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  auto handle = std::make_unique<Handle>();
  if (!handle->curl) return nullptr;
  return handle;
}

void HttpTransport::return_handle(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(mutex_);
  forget_pool_after_fork();
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
}

SdkResult<HttpTransport::Exchange> HttpTransport::perform(std::string_view method,
                                                          const std::string& url,
                                                          const std::string* body,
                                                          std::chrono::steady_clock::time_point deadline) {
  assert((body != nullptr) == (method == "POST"));
  const auto timed_out = [&] {
    return std::unexpected(SdkError::connection(for_url(
        "request timed out after " + std::to_string(limits_.total_timeout.count()) + " ms", url)));
  };
  // What is left of the request's budget, in whole milliseconds (libcurl
  // reads 0 as "no limit", so never less than 1).
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return timed_out();
  auto handle = take_handle();
  if (!handle) return std::unexpected(SdkError::http(for_url("builder error", url)));
  CURL* curl = handle->curl;
  // Keeps the handle's open connections; forgets the last request's options.
  curl_easy_reset(curl);
  HeaderList headers = request_headers(body != nullptr);
  BodySink sink;
  sink.cap = limits_.max_body_bytes;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.low_speed_time.count()));
  // libcurl ends a transfer when the whole milliseconds it counts reach its
  // timeout, and its count can round up a part of a millisecond: given
  // exactly what is left, it may stop up to 1 ms before the deadline, and
  // the timeout would read as a stalled transfer below. One more
  // millisecond keeps its total timeout at or after the deadline.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()) + 1);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (!user_.empty() || !password_.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
  }
  // The calling thread's call, once stopped, closes the transfer.
  if (QUERY_STOP.cancel != nullptr || QUERY_STOP.probe != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &abort_when_stopped);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  Exchange out;
  if (rc == CURLE_OK) {
    out.reply = HttpReply{status, std::move(sink.data)};
    char* target = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
      out.redirect_to = target;
    }
  }
  long request_bytes = 0;
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes);
  return_handle(std::move(handle));
  if (rc == CURLE_OK) return out;

  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    return std::unexpected(SdkError::http(for_url("request cancelled", url)));
  }
  if (sink.over_cap) {
    return std::unexpected(SdkError::http(
        for_url("request or response body error", url) + ": the reply body is larger than " +
        std::to_string(limits_.max_body_bytes) + " bytes"));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // libcurl reports its three limits alike. Its total timeout ends the
    // transfer only at or after the deadline (see above), and its clock is
    // the same monotonic one; a timeout before the deadline is one of the
    // other two.
    if (std::chrono::steady_clock::now() >= deadline) return timed_out();
    // Nothing was sent: the connection never opened.
    if (request_bytes == 0) {
      return std::unexpected(SdkError::connection(for_url(
          "connection timed out after " + std::to_string(limits_.connect_timeout.count()) + " ms",
          url)));
    }
    return std::unexpected(SdkError::connection(
        for_url("transfer stalled: less than " + std::to_string(limits_.low_speed_bytes) +
                    " bytes/s for " + std::to_string(limits_.low_speed_time.count()) + " s",
                url)));
  }
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return std::unexpected(SdkError::http(for_url("builder error", url)));
  }
  if (status != 0) {
    return std::unexpected(SdkError::http(for_url("request or response body error", url)));
  }
  return std::unexpected(SdkError::http(for_url("error sending request", url)));
}

SdkResult<HttpReply> HttpTransport::send(std::string_view method, const std::string& url,
                                         const std::string* body) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.total_timeout;
  std::string current = url;
  for (int followed = 0;; ++followed) {
    auto exchange = perform(method, current, body, deadline);
    if (!exchange) return std::unexpected(std::move(exchange.error()));
    if (exchange->redirect_to.empty()) return std::move(exchange->reply);
    const long status = exchange->reply.status;
    const std::string target = shown_url(exchange->redirect_to);
    std::string refusal;
    if (status != 307 && status != 308) {
      refusal = "a " + std::to_string(status) + " redirect to " + target +
                " is not followed (only 307 and 308 keep the method and body)";
    } else if (!same_origin(current, exchange->redirect_to)) {
      refusal = "the redirect to " + target + " leaves the server's origin";
    } else if (followed == kMaxRedirects) {
      refusal = "more than " + std::to_string(kMaxRedirects) + " redirects in a row";
    }
    if (!refusal.empty()) {
      return std::unexpected(
          SdkError::http(for_url("error following redirect", current) + ": " + refusal));
    }
    current = std::move(exchange->redirect_to);
  }
}

}  // namespace kestravel
