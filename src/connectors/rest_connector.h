#pragma once
// What the Shopify, WooCommerce and Magento connectors are: a store read through its REST API
// one request at a time, every request carrying the same headers (the credentials among them)
// and the connector's time limit, and the raw orders already read kept so that their details
// need no second read.

#include "connectors/base.h"
#include "model/json.h"
#include "net/http_client.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace morvelta::connectors {

class RestConnector : public BaseConnector {
  public:
    /// The headers of every request to the store, the connection test's included.
    virtual net::HeaderList request_headers() const = 0;
    /// Why the store's address may not carry those headers (plain http to a host other than
    /// this machine's), or nothing; the sessions and the connection test refuse it before any
    /// request.
    virtual std::optional<std::string> address_refusal() const = 0;
    /// The platform's key and the root of its REST API.
    std::string store_identity() const override {
        return std::string(platform()) + " " + api_root();
    }
    /// The root address of the store's REST API.
    virtual std::string api_root() const = 0;

  protected:
    explicit RestConnector(int timeout_s) : BaseConnector(timeout_s) {}

    /// Order id as text -> the platform's raw order, as last read on this instance.
    std::unordered_map<std::string, Json> _orders_cache;
};

} // namespace morvelta::connectors
