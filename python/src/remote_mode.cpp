#include "remote_mode.h"

#include "client/remote.h"

namespace kestravel::python {

SdkResult<std::shared_ptr<GraphClient>> make_remote_client(const std::string& url) {
  auto client = RemoteClient::connect(url);
  if (!client) return std::unexpected(std::move(client.error()));
  return std::shared_ptr<GraphClient>(std::move(*client));
}

}  // namespace kestravel::python
