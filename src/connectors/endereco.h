#pragma once
// The host a client's connector talks to, for spreading the reads of several clients: the
// request limits of a platform hold per host, so two clients on one host must share them.

#include "model/records.h"

#include <string>

namespace morvelta::connectors {

/// The host and port (lower-cased) that the connector of `client` reads from: the VTEX
/// account's API address, the Shopify shop, the WooCommerce site or the Magento store. A client
/// whose address cannot be made (no platform, a bad account) gets a key of its own
/// ("cliente:<id>"), so it shares nothing; its read fails where the connector is made.
std::string host_da_loja(const ClientRecord &client);

} // namespace morvelta::connectors
