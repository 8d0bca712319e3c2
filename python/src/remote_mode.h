// The client behind KestravelClient.connect(url): the HTTP client of the
// client library. Connecting checks the URL and contacts nothing.
#pragma once

#include <memory>
#include <string>

#include "client/errors.h"
#include "client/graph_client.h"

namespace kestravel::python {

// The remote client for the URL, or the URL's error (an absolute http or
// https URL with a host and no query or fragment is required).
SdkResult<std::shared_ptr<GraphClient>> make_remote_client(const std::string& url);

}  // namespace kestravel::python
