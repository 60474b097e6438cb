#include "vtex/parse.h"

#include "common/rounding.h"
#include "common/text.h"
#include "model/records.h"
#include "vtex/detail/json_util.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace morvelta::vtex {

using namespace detail;

OrdersPage parse_orders_page(const El &answer) {
    OrdersPage p;
    if (auto paging = field(answer, "paging"); is_object(paging)) {
        p.total = integer(field(*paging, "total"), 0);
        auto pages = field(*paging, "pages");
        p.pages = is_null(pages) ? 1 : integer(pages, 1);
    }
    auto list = array_or_empty(field(answer, "list"));
    p.list.reserve(list.size());
    for (El e : list) {
        if (e.type() != element_type::OBJECT)
            continue;
        p.list.push_back({.orderId = text(field(e, "orderId")),
                          .creationDate = text(field(e, "creationDate")),
                          .clientName = text(field(e, "clientName")),
                          .totalItems = integer(field(e, "totalItems")),
                          .totalValue = number(field(e, "totalValue")),
                          .paymentNames = text(field(e, "paymentNames")),
                          .status = text(field(e, "status")),
                          .lastChange = text(field(e, "lastChange"))});
    }
    return p;
}

void parse_variations(const El &answer, std::unordered_map<std::string, std::string> &out) {
    for (El sku : array_or_empty(field(answer, "skus"))) {
        std::string id = text(first_of(sku, {"sku", "skuId"}));
        auto dims = field(sku, "dimensions");
        if (id.empty() || !is_object(dims) || is_empty(dims))
            continue;
        std::string var;
        for (auto [name, value] : simdjson::dom::object(*dims)) {
            std::string v = text(value);
            if (v.empty())
                continue;
            if (!var.empty())
                var += " | ";
            var.append(name).append(": ").append(v);
        }
        out[id] = std::move(var);
    }
}

std::string category_of(const El &product) {
    auto cats = array_or_empty(field(product, "categories"));
    if (cats.size() == 0)
        return {};
    El last;
    for (El c : cats)
        last = c;
    std::string path = text(last);
    auto b = path.find_first_not_of('/');
    if (b == std::string::npos)
        return {};
    auto e = path.find_last_not_of('/');
    std::string_view inner = std::string_view(path).substr(b, e - b + 1);
    auto slash = inner.rfind('/');
    return std::string(slash == std::string_view::npos ? inner : inner.substr(slash + 1));
}

namespace {

std::string variation_of(const El &item) {
    std::string var;
    for (El dim : array_or_empty(field(item, "variations"))) {
        std::string name = text(dim);
        auto v = field(item, name);
        std::string value;
        if (is_array(v)) {
            auto a = array_or_empty(v);
            if (a.size() == 0)
                continue;
            value = text(*a.begin());
        } else if (v && v->type() == element_type::STRING) {
            value = text(v);
            if (value.empty())
                continue;
        } else {
            continue;
        }
        if (!var.empty())
            var += " | ";
        var += name + ": " + value;
    }
    return var;
}

// The stock rows of one product of a catalogue answer.
void append_product(const El &product, std::vector<VtexStockRow> &rows) {
    std::string categoria = category_of(product);
    std::string link = text(field(product, "linkText"));
    std::string url = link.empty() ? "" : "/" + link + "/p";
    for (El item : array_or_empty(field(product, "items"))) {
        if (item.type() != element_type::OBJECT)
            continue;
        std::string sku = text(field(item, "itemId"));
        if (sku.empty())
            continue;

        VtexStockRow row;
        auto name_complete = field(item, "nameComplete");
        row.nome = name_complete ? text(name_complete) : text(field(product, "productName"));
        auto refs = array_or_empty(field(item, "referenceId"));
        if (refs.size() > 0)
            row.referencia = text(field(*refs.begin(), "Value"));
        else
            row.referencia = text(field(product, "productReference"));
        row.ean = text(field(item, "ean"));

        double price = 0, list_price = 0;
        auto sellers = array_or_empty(field(item, "sellers"));
        if (sellers.size() > 0) {
            auto offer = field(*sellers.begin(), "commertialOffer");
            if (is_object(offer)) {
                price = number(field(*offer, "Price"));
                list_price = number(field(*offer, "ListPrice"));
            }
        }
        if (!(price > 0))
            continue; // a unit that cannot be bought is no stock row

        row.sku_id = std::move(sku);
        row.categoria = categoria;
        row.variacao = variation_of(item);
        row.url = url;
        row.preco = round_decimal(price, 2);
        row.preco_de = round_decimal(list_price, 2);
        auto is_kit = field(item, "isKit");
        row.is_kit = is_kit && is_kit->type() == element_type::BOOL && bool(*is_kit);
        for (El k : array_or_empty(field(item, "kitItems"))) {
            std::string kid = text(field(k, "itemId"));
            if (kid.empty())
                continue;
            auto amount = field(k, "amount");
            double a = is_null(amount) || is_zero(amount) ? 1.0 : number(amount, 1.0);
            row.kit_items.push_back({std::move(kid), a});
        }
        rows.push_back(std::move(row));
    }
}

} // namespace

void append_catalogue_page(const El &answer, std::vector<VtexStockRow> &rows) {
    if (answer.type() != element_type::ARRAY)
        return;
    for (El product : simdjson::dom::array(answer))
        if (product.type() == element_type::OBJECT)
            append_product(product, rows);
}

void append_catalogue_page(const El &answer, std::vector<VtexStockRow> &rows,
                           std::vector<std::string> &product_ids) {
    if (answer.type() != element_type::ARRAY)
        return;
    for (El product : simdjson::dom::array(answer))
        if (product.type() == element_type::OBJECT) {
            product_ids.push_back(text(field(product, "productId")));
            append_product(product, rows);
        }
}

void append_catalogue_products(const El &answer, const std::vector<std::string> &ids,
                               std::vector<VtexStockRow> &rows) {
    if (answer.type() != element_type::ARRAY)
        return;
    std::unordered_map<std::string, El> by_id;
    for (El product : simdjson::dom::array(answer))
        if (product.type() == element_type::OBJECT)
            by_id.emplace(text(field(product, "productId")), product);
    for (const auto &id : ids)
        if (auto it = by_id.find(id); it != by_id.end())
            append_product(it->second, rows);
}

ProductIdsPage parse_product_ids_page(const El &answer) {
    ProductIdsPage p;
    if (auto range = field(answer, "range"); is_object(range))
        p.total = integer(field(*range, "total"), 0);
    if (auto data = field(answer, "data"); is_object(data))
        for (auto [id, skus] : simdjson::dom::object(*data))
            if (!id.empty())
                p.product_ids.emplace_back(id);
    return p;
}

InventoryEntry parse_inventory(const El &answer) {
    InventoryEntry e;
    for (El wh : array_or_empty(field(answer, "balance"))) {
        auto unl = field(wh, "hasUnlimitedQuantity");
        if (unl && unl->type() == element_type::BOOL && bool(*unl)) {
            e.unlimited = true;
            continue;
        }
        std::int64_t free =
            integer(field(wh, "totalQuantity")) - integer(field(wh, "reservedQuantity"));
        e.quantity += std::max<std::int64_t>(free, 0);
    }
    return e;
}

std::int64_t parse_resources_total(const std::optional<std::string> &resources) {
    if (!resources)
        return 0;
    auto slash = resources->rfind('/');
    std::string_view tail = slash == std::string::npos
                                ? std::string_view(*resources)
                                : std::string_view(*resources).substr(slash + 1);
    tail = trim_view(tail);
    std::int64_t total = 0;
    auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), total);
    if (ec != std::errc() || ptr != tail.data() + tail.size() || tail.empty())
        return 1000;
    return total;
}

std::optional<std::string> parse_email_answer(const El &answer) {
    if (answer.type() != element_type::ARRAY)
        return std::nullopt;
    auto docs = simdjson::dom::array(answer);
    if (docs.size() == 0)
        return std::nullopt;
    std::string email = text(field(*docs.begin(), "email"));
    if (email.empty())
        return std::nullopt;
    return email;
}

void resolve_stock(std::vector<VtexStockRow> &rows,
                   const std::unordered_map<std::string, InventoryEntry> &inventory) {
    for (auto &row : rows) {
        row.kit_unverified = false;
        if (row.is_kit) {
            bool unverified = row.kit_items.empty();
            bool bounded = false;
            std::int64_t least = std::numeric_limits<std::int64_t>::max();
            for (const auto &comp : row.kit_items) {
                auto it = inventory.find(comp.sku_id);
                if (it == inventory.end()) {
                    unverified = true;
                    break;
                }
                if (it->second.unlimited)
                    continue;
                auto per_kit = std::max<std::int64_t>(static_cast<std::int64_t>(comp.amount), 1);
                // floor division, as a negative quantity never comes from parse_inventory
                std::int64_t allowed = it->second.quantity / per_kit;
                least = std::min(least, allowed);
                bounded = true;
            }
            if (unverified) {
                row.qtd = 0;
                row.unlimited = false;
                row.kit_unverified = true;
            } else if (!bounded) {
                row.qtd = UNLIMITED_QTY;
                row.unlimited = true;
            } else {
                row.qtd = std::max<std::int64_t>(least, 0);
                row.unlimited = false;
            }
        } else if (auto it = inventory.find(row.sku_id); it != inventory.end()) {
            row.unlimited = it->second.unlimited;
            row.qtd = row.unlimited ? UNLIMITED_QTY : it->second.quantity;
        } else {
            row.qtd = 0;
            row.unlimited = false;
        }
    }
}

} // namespace morvelta::vtex
