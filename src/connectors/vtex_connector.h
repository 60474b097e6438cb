#pragma once
// The connector of the platform "vtex": a thin layer over the VTEX API client that converts
// what it returns into normalised records, plus its own connection test. VTEX's order API masks
// the customers' e-mails, so the connector also hands out the real e-mail look-up (Master Data).

#include "connectors/base.h"
#include "connectors/credentials.h"
#include "vtex/records.h"

#include <string>

namespace morvelta::connectors {

class VtexConnector : public BaseConnector, public RealEmailLookup {
  public:
    /// `base_url_template` is the API address template ("{account}" replaced); empty means the
    /// account's registered template (register_account_base_url), else the setting
    /// MORVELTA_VTEX_BASE_URL as it is now, else VTEX's own host. `timeout_s` bounds only the
    /// connection test; the client's reads keep their own limits.
    explicit VtexConnector(VtexCredentials credentials, int timeout_s = DEFAULT_TIMEOUT_S,
                           std::string base_url_template = {});

    std::string_view platform() const override { return "vtex"; }
    /// "vtex" and the account's API address.
    std::string store_identity() const override;

    asio::awaitable<std::vector<NormalizedOrder>>
    fetch_orders(std::string date_from, std::string date_to, ProgressCallback cb) override;
    asio::awaitable<NormalizedDetails> fetch_order_details(std::vector<std::string> order_ids,
                                                           ProgressCallback cb) override;
    asio::awaitable<std::vector<NormalizedStockItem>> fetch_stock(ProgressCallback cb) override;
    /// One GET of the catalogue count without retry: 200/206 valid, 401/403 wrong key or
    /// token, 404 unknown account, anything else unexpected; network errors and time-outs
    /// give ok false with their description.
    asio::awaitable<ConnectionTestResult> test_connection(ProgressCallback cb) override;

    const RealEmailLookup *real_email_lookup() const override { return this; }
    /// vtex_master_data_emails with this connector's credentials and API address.
    asio::awaitable<RealEmails> fetch_real_emails(std::vector<std::string> user_ids,
                                                  ProgressCallback cb,
                                                  ProgressBand band) const override;
    /// vtex::apply_real_emails.
    void apply_real_emails(LegacyDetails &details, const RealEmails &emails) const override;
    std::vector<std::string> failed_email_users() const override;

    const VtexCredentials credentials;
    const std::string base_url_template;

  private:
    mutable std::vector<std::string> m_failed_email_users; // of the last look-up
};

/// A list entry as a NormalizedOrder (`totalValue` stays in cents, to the whole cent with ties
/// to the even cent).
NormalizedOrder vtex_order_to_normalized(const vtex::VtexOrderEntry &e);
/// A stock row without its kit composition, as a NormalizedStockItem (with `ean`).
NormalizedStockItem vtex_stock_to_normalized(const vtex::VtexStockRow &r);

} // namespace morvelta::connectors
