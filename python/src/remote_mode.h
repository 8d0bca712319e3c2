// The client behind KestravelClient.connect(url). This build has no HTTP
// client yet: connecting works (it contacts nothing, as connecting always
// does), and every operation of the returned client fails with
// SdkError::Connection saying that remote mode is not available yet. This is
// the one place that knows; a real remote client plugs in here.
#pragma once

#include <memory>
#include <string>

#include "client/graph_client.h"

namespace kestravel::python {

std::shared_ptr<GraphClient> make_remote_client(std::string url);

}  // namespace kestravel::python
