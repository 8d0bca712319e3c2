#include "client/remote_url.h"

#include <cctype>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "query/grammar/shown_text.h"

namespace kestravel {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl's parse of an absolute URL; nothing when it does not parse.
std::optional<UrlHandle> parse_url(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url;
}

// One part of a parsed URL; nothing when the URL lacks it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "http://" or "https://" (any case) followed by an authority.
bool starts_with_http_authority(std::string_view text) {
  const std::string head = lower(std::string(text.substr(0, 8)));
  const size_t prefix = head.starts_with("http://") ? 7 : head.starts_with("https://") ? 8 : 0;
  return prefix > 0 && text.size() > prefix && text[prefix] != '/';
}

// Where the authority of "scheme://authority/..." lies, and where its user
// information ends (the last "@" in it); npos when absent.
struct Authority {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;
  size_t at = std::string_view::npos;
};

Authority find_authority(std::string_view url) {
  Authority a;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return a;
  a.begin = sep + 3;
  a.end = url.find_first_of("/?#", a.begin);
  if (a.end == std::string_view::npos) a.end = url.size();
  const size_t at = url.substr(a.begin, a.end - a.begin).rfind('@');
  if (at != std::string_view::npos) a.at = a.begin + at;
  return a;
}

SdkResult<BaseUrl> refuse(std::string_view text, std::string_view reason) {
  return std::unexpected(SdkError::http("builder error for url (" + shown_url(text) +
                                        "): " + std::string(reason)));
}

}  // namespace

std::string shown_url(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : shown_text(redact_url(text))) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

SdkResult<BaseUrl> parse_base_url(std::string_view text) {
  // A control character (NUL included) has no place in a URL; C interfaces
  // would silently cut the text at a NUL.
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return refuse(text, "a server URL may not contain control characters");
  }
  // Any "?" or "#" starts a query or a fragment: neither may stand in a URL
  // that endpoint paths are appended to.
  if (text.find('?') != std::string_view::npos) return refuse(text, "a server URL takes no query");
  if (text.find('#') != std::string_view::npos) return refuse(text, "a server URL takes no fragment");
  auto parsed = starts_with_http_authority(text) ? parse_url(text) : std::nullopt;
  const char* kNotHttp = "not an absolute http or https URL with a host";
  if (!parsed) return refuse(text, kNotHttp);
  CURLU* url = parsed->get();
  const auto scheme = url_part(url, CURLUPART_SCHEME, 0);
  const auto host = url_part(url, CURLUPART_HOST, 0);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) {
    return refuse(text, kNotHttp);
  }
  BaseUrl out;
  out.user = url_part(url, CURLUPART_USER, CURLU_URLDECODE).value_or("");
  out.password = url_part(url, CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
  const Authority a = find_authority(text);
  out.url = a.at == std::string_view::npos
                ? std::string(text)
                : std::string(text.substr(0, a.begin)) + std::string(text.substr(a.at + 1));
  while (out.url.ends_with('/')) out.url.pop_back();
  return out;
}

std::string redact_url(std::string_view url) {
  const Authority a = find_authority(url);
  if (a.begin == std::string_view::npos) return std::string(url);
  // A password may hold "/", "?", "#" or "@" written as they are, which end
  // the authority of a well-formed URL early: everything up to the last "@"
  // of the text is taken as user information. (An "@" in a path is hidden
  // too: only error texts show the result.)
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < a.begin) return std::string(url);
  const std::string_view userinfo = url.substr(a.begin, at - a.begin);
  std::string out(url.substr(0, a.begin));
  out += userinfo.find(':') == std::string_view::npos ? "***" : "***:***";
  out += url.substr(at);
  return out;
}

std::string escape_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto pa = parse_url(a);
  auto pb = parse_url(b);
  if (!pa || !pb) return false;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    const unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
    const auto x = url_part(pa->get(), part, flags);
    const auto y = url_part(pb->get(), part, flags);
    if (!x || !y || lower(*x) != lower(*y)) return false;
  }
  return true;
}

}  // namespace kestravel
