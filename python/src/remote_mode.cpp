/*
 * Builds a client that keeps only its URL and answers every operation with the same connection
 * error, ignoring the arguments. The overrides all go through one private helper, so the message
 * is worded in one place. Nothing changes after construction, so threads may share a client
 * without a lock.
 */
#include "remote_mode.h"

#include <utility>

namespace kestravel::python {
namespace {

class UnavailableRemoteClient final : public GraphClient {
 public:
  explicit UnavailableRemoteClient(std::string url) : url_(std::move(url)) {}

  SdkResult<QueryResult> query(std::string_view, std::string_view) override { return refuse(); }
  SdkResult<QueryResult> query_with_params(std::string_view, std::string_view, JsonParams) override {
    return refuse();
  }
  SdkResult<QueryResult> query_readonly(std::string_view, std::string_view) override { return refuse(); }
  SdkResult<QueryResult> query_readonly_with_params(std::string_view, std::string_view, JsonParams) override {
    return refuse();
  }
  SdkResult<QueryResult> explain(std::string_view, std::string_view) override { return refuse(); }
  SdkResult<QueryResult> profile(std::string_view, std::string_view) override { return refuse(); }
  SdkResult<ServerStatus> status(std::string_view) override { return refuse(); }
  SdkResult<std::string> ping() override { return refuse(); }
  SdkResult<std::string> schema(std::string_view) override { return refuse(); }
  SdkResult<void> delete_graph(std::string_view) override { return refuse(); }
  SdkResult<std::vector<std::string>> list_graphs() override { return refuse(); }

 private:
  // A std::unexpected converts to an SdkResult of any value type, void included, so one helper
  // serves every override.
  std::unexpected<SdkError> refuse() const {
    return std::unexpected(SdkError::connection(
        "remote mode is not available yet: this build has no HTTP client, so " + url_ +
        " cannot be reached; use KestravelClient.embedded()"));
  }

  std::string url_;
};

}  // namespace

// Never returns null, as PyClient requires of its client. The URL is not checked here: a malformed
// one shows up only in the error text.
std::shared_ptr<GraphClient> make_remote_client(std::string url) {
  return std::make_shared<UnavailableRemoteClient>(std::move(url));
}

}  // namespace kestravel::python
