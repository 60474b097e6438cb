#pragma once
// The records that pass between modules. Field names are the keys the system reads; JSON
// conversion happens once, at the API boundary (see model/json.h).

#include "common/ordered_map.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvelta {

// ---- Client store -------------------------------------------------------------------------

/// One registered store, flattened: `id`, `nome`, `avisa_me`, `platform` and the platform's
/// credential fields (in the catalogue's field order) merged in after them.
struct ClientRecord {
    std::int64_t id = 0;
    std::string nome;
    std::string avisa_me;
    std::optional<std::string> platform; // null when the client has no integration row
    std::vector<std::pair<std::string, std::string>> credentials;

    /// The credential value under `key`, or empty text when absent.
    std::string credential(const std::string &key) const {
        for (const auto &[k, v] : credentials)
            if (k == key)
                return v;
        return {};
    }
};

// ---- Normalised records (platform-neutral, what connectors return) ------------------------

struct NormalizedOrder {
    std::string order_id;
    std::string created_at; // exactly as the platform writes it
    std::string customer_name;
    std::int64_t total_items = 0;
    std::int64_t total_value = 0; // cents
    std::string payment_names;
    std::string status;
    /// What the platform's list entry says changed last (VTEX: its status and `lastChange`;
    /// Shopify and Magento: `updated_at`; WooCommerce: `date_modified_gmt`), as the platform
    /// writes it; empty when the entry does not say. A kept detail is reused only while this
    /// is unchanged.
    std::string changed_at;
};

struct NormalizedOrderItem {
    std::string name;
    std::string ref;
    std::string sku_id;
    std::string product_id;
    std::int64_t quantity = 0;
    double unit_price = 0;
    std::string variation;
};

struct NormalizedOrderDetail {
    std::string utm_source;
    std::string utm_medium;
    std::string utm_campaign;
    std::string customer_id;
    std::string email;
    std::string customer_name;
    bool payment_authorized = false;
    bool payment_captured = false;
    std::vector<NormalizedOrderItem> items;
    std::string loss_reason;
    bool is_lost = false;
    bool is_fraud = false;
    std::string fraud_type;
    std::string antifraud_status;
    std::string antifraud_score;
    std::string antifraud_provider;
    std::int64_t fraud_signals_count = 0;
};

struct NormalizedStockItem {
    std::string sku_id;
    std::string name;
    std::string reference;
    std::optional<std::string> ean; // only VTEX fills it; absent reads as empty
    std::string category;
    std::string variation;
    std::string url;
    double price = 0;
    double price_from = 0;
    std::int64_t quantity = 0; // 99999 when unlimited
    bool unlimited = false;
    bool kit_unverified = false;
    /// The platform's stock of this unit could not be read (`quantity` is then 0 and not
    /// unlimited): counted in the coverage's `falhas_estoque` and marked wherever it is shown.
    bool stock_unread = false;
};

/// The one mark of unlimited stock throughout the system.
inline constexpr std::int64_t UNLIMITED_QTY = 99999;

/// How completely a report read its store: the orders the platform reports for the period, the
/// orders read, the windows split (VTEX only), and the reads of details, real e-mails and stock
/// that failed after all their attempts or permanently. `total_plataforma` is nothing when the
/// platform's count could not be read: the report still holds every order read.
struct ReadCoverage {
    std::optional<std::int64_t> total_plataforma = 0;
    std::int64_t lidos = 0;
    std::int64_t janelas_divididas = 0;
    std::int64_t falhas_detalhes = 0;
    std::int64_t falhas_emails = 0;
    std::int64_t falhas_estoque = 0;
};

struct ConnectionTestResult {
    bool ok = false;
    std::string message;
    std::optional<std::string> account_label;
};

using NormalizedDetails = OrderedMap<std::string, NormalizedOrderDetail>;

// ---- Legacy shapes (what job results, builders, analysis and the page read) ---------------

struct LegacyOrder {
    std::string orderId;
    std::string creationDate;
    std::string clientName;
    std::int64_t totalItems = 0;
    std::int64_t totalValue = 0; // cents
    std::string paymentNames;
    std::string status;
};

struct LegacyItem {
    std::string nome;
    std::string ref;
    std::string sku_id;
    std::string product_id;
    std::int64_t qtd = 0;
    double preco_unit = 0; // reais
    std::string variacao;
};

struct LegacyDetail {
    std::string s; // utm_source
    std::string m; // utm_medium
    std::string c; // utm_campaign
    std::string user_id;
    std::string email;
    std::string nome_cliente;
    bool aprovado = false;
    bool capturado = false;
    std::vector<LegacyItem> items;
    std::string motivo_perda;
    bool perdido = false;
    bool is_fraude = false;
    std::string fraude_tipo;
    std::string af_status;
    std::string af_score;
    std::string af_provider;
    std::int64_t sinais_count = 0;
};

/// The details map: order id -> detail, in the order of the order list.
using LegacyDetails = OrderedMap<std::string, LegacyDetail>;

struct LegacyStockItem {
    std::string sku_id;
    std::string nome;
    std::string referencia;
    std::string ean;
    std::string categoria;
    std::string variacao;
    std::string url;
    double preco = 0;
    double preco_de = 0;
    std::int64_t qtd = 0;
    bool unlimited = false;
    bool kit_unverified = false;
    bool estoque_nao_lido = false; // `stock_unread`
};

} // namespace morvelta
