// URL texts of the remote client: checking the base URL a client is made
// from, joining endpoint paths to it, escaping graph names, showing URLs in
// error texts without credentials, and telling whether a redirect stays on
// its origin.
//
// Plain functions of their arguments: no state, safe from any thread. The
// results are owned values.
#pragma once

#include <string>
#include <string_view>

#include "client/errors.h"

namespace kestravel {

// A checked base URL, split from its credentials.
struct BaseUrl {
  // scheme://host[:port][/path] without user information and without
  // trailing "/": endpoint paths ("/api/query") are appended as text.
  std::string url;
  // The user name and password of the URL, percent-decoded; empty when the
  // URL has none. They travel as a Basic authorization, never in the URL.
  std::string user;
  std::string password;
};

// Checks `text` as the base URL of a server: an absolute http or https URL
// with a host, without a query, a fragment or any control character. Trailing "/" are removed, so
// "http://h:1/", "http://h:1" and a base path "http://h:1/db/" all take
// "/api/query" right after them. A refusal is SdkError::Http "builder error
// for url ({}): {}" with the text as shown_url shows it and the reason.
SdkResult<BaseUrl> parse_base_url(std::string_view text);

// The URL text with its user information replaced: "user:pw@" becomes
// "***:***@", "user@" becomes "***@", the user information running from
// "://" to the last "@" of the text, so that a password holding "/", "?",
// "#" or "@" is hidden whole. Anything else is unchanged; a text that is no
// URL comes back as it is.
std::string redact_url(std::string_view url);

// The URL text as an error shows it: redacted (redact_url), cut as every
// echo in an error is (shown_text, query/grammar/shown_text.h: a text of
// more than 900 bytes shows its first 150 characters and "…"), control
// characters as \xNN.
std::string shown_url(std::string_view url);

// One path segment or query value: every byte of the UTF-8 text as "%XX"
// (upper-case hex) except A-Z, a-z, 0-9, "-", ".", "_" and "~".
std::string escape_component(std::string_view text);

// True when both absolute URLs have the same scheme, host and port (the
// scheme's default port when none is written). A text that does not parse
// has no origin in common with anything.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace kestravel
