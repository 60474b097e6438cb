// The generated VTEX store: catalogue, inventory, customers and orders, and the JSON documents
// the platform answers for them.

#include "simulador/vtex_store.h"

#include "common/text.h"
#include "simulador/detail/calendar.h"
#include "simulador/detail/json_out.h"
#include "simulador/detail/rng.h"
#include "simulador/detail/store_seed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace morvelta::simulador {

using detail::civil_from_ms;
using detail::CivilTime;
using detail::DAY_MS;
using detail::days_from_civil;
using detail::JsonOut;
using detail::Rng;
using detail::slug;
using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Time

namespace {

// The order documents write instants as VTEX does: seven fractional digits and an offset.
std::string vtex_doc_time(std::int64_t ms) {
    // The clock goes no finer than a millisecond, so the last four of the seven fractional digits
    // are a literal 0000: 789 ms is written as .7890000. The offset is always +00:00 because the
    // instants are kept in UTC.
    const CivilTime p = civil_from_ms(ms);
    char buf[96]; // room for any value of the fields, as the optimiser's truncation check counts
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d0000+00:00", p.y, p.mo, p.d,
                  p.h, p.mi, p.s, p.ms);
    return buf;
}

// Parses 2024-03-01T00:00:00.000Z (fraction, 'Z' or an offset optional) to ms, the part
// below the millisecond dropped.
std::optional<std::int64_t> parse_iso(std::string_view text) {
    const std::string s = trim(text);
    int y, mo, d, h, mi, sec;
    int n = 0;
    // %n stores how many characters were read and does not count towards the result, so six is a
    // full match. It is set only when everything before it matched, and the rest of the parser
    // starts from it.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6)
        return std::nullopt;
    // Second 60 is accepted and adds 60,000 ms, so 23:59:60 becomes 00:00:00 of the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
        return std::nullopt;
    std::size_t i = static_cast<std::size_t>(n);
    int frac_ms = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            // Only the first three digits count. Longer fractions, such as the seven digits of the
            // order documents, are read through but cut: .7899999 gives 789, not 790.
            if (digits < 3)
                frac_ms = frac_ms * 10 + (s[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0)
            return std::nullopt;
        // Short fractions are scaled up to milliseconds: .5 is read as 5 and becomes 500, and .25
        // becomes 250.
        for (int k = digits; k < 3; ++k)
            frac_ms *= 10;
    }
    std::int64_t offset_ms = 0;
    if (i < s.size()) {
        // The empty branch is deliberate: a closing Z means offset zero, which is already set. A
        // text with no suffix is taken as UTC as well, and anything else after the time makes the
        // whole parse fail.
        if (s[i] == 'Z' && i + 1 == s.size()) {
        } else if ((s[i] == '+' || s[i] == '-') && s.size() - i == 6 && s[i + 3] == ':') {
            const int oh = std::atoi(s.substr(i + 1, 2).c_str());
            const int om = std::atoi(s.substr(i + 4, 2).c_str());
            // The offset says how far local time is ahead of UTC, so it is subtracted at the end:
            // 12:00:00-03:00 has an offset of -10,800,000 ms and becomes 15:00:00 UTC.
            offset_ms = (s[i] == '+' ? 1 : -1) * (oh * 3'600'000LL + om * 60'000LL);
        } else {
            return std::nullopt;
        }
    }
    return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * DAY_MS +
           h * 3'600'000LL + mi * 60'000LL + sec * 1000LL + frac_ms - offset_ms;
}

} // namespace

// The trailing %c must not match, so exactly three fields means that nothing follows the day.
// Together with the length check this refuses short forms padded to ten characters: "2024-3-01x"
// reads a fourth field and throws.
std::int64_t vtex_day_start_ms(const std::string &ymd) {
    int y, m, d;
    char tail;
    if (ymd.size() != 10 || std::sscanf(ymd.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        m < 1 || m > 12 || d < 1 || d > 31)
        throw std::invalid_argument("data invalida: '" + ymd + "' (esperado AAAA-MM-DD)");
    return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * DAY_MS;
}

// Writes the short form, three fractional digits and a Z, which parse_iso reads back to the same
// instant: 0 becomes 1970-01-01T00:00:00.000Z.
std::string vtex_iso_ms(std::int64_t ms) {
    const CivilTime p = civil_from_ms(ms);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", p.y, p.mo, p.d, p.h, p.mi,
                  p.s, p.ms);
    return buf;
}

// Strips the fixed head and the closing bracket, splits at the first " TO " and needs both halves
// to parse. [2024-01-01T00:00:00.000Z TO 2024-01-01T23:59:59.999Z] gives 1704067200000 and
// 1704153599999. The two instants are returned as written, so a caller can get a first one later
// than the second.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_creation_filter(const std::string &f) {
    const std::string head = "creationDate:[";
    if (f.rfind(head, 0) != 0 || f.empty() || f.back() != ']')
        return std::nullopt;
    const std::string inner = f.substr(head.size(), f.size() - head.size() - 1);
    const auto to = inner.find(" TO ");
    if (to == std::string::npos)
        return std::nullopt;
    auto a = parse_iso(inner.substr(0, to));
    auto b = parse_iso(inner.substr(to + 4));
    if (!a || !b)
        return std::nullopt;
    return std::make_pair(*a, *b);
}

// ---------------------------------------------------------------------------------------------
// Truth helpers

bool VtexSkuTruth::unlimited() const {
    // One unlimited warehouse makes the whole SKU unlimited, whatever the others hold. A SKU with
    // no warehouses, such as a kit, is not unlimited.
    return std::any_of(warehouses.begin(), warehouses.end(),
                       [](const VtexWarehouseTruth &w) { return w.unlimited; });
}

// The difference is cut at zero per warehouse, not on the sum, so an over-reserved warehouse does
// not eat another one's units: 0 total with 4 reserved plus 10 total with 3 reserved gives 0 + 7 =
// 7, not 3.
std::int64_t VtexSkuTruth::available() const {
    std::int64_t q = 0;
    for (const auto &w : warehouses)
        if (!w.unlimited)
            q += std::max<std::int64_t>(w.total - w.reserved, 0);
    return q;
}

// ---------------------------------------------------------------------------------------------
// Vocabulary of the generated store

namespace {

// One kind of product the catalogue can draw. The names go into product names and category paths,
// `kind` is an index into DIMENSIONS, and the price bounds are whole reais to which price_90 adds
// 90 cents.
struct ProductType {
    const char *name;
    const char *dept;
    const char *cat;
    int kind; // 0 clothes, 1 shoes, 2 beauty, 3 accessory
    int price_lo, price_hi;
};

// Entries are picked with the seeded generator, as in the word lists below. Adding, removing or
// moving one changes the store that a given seed produces.
const std::vector<ProductType> TYPES = {
    {"Camiseta", "Roupas", "Camisetas", 0, 39, 149},
    {"Calça Jeans", "Roupas", "Calças", 0, 119, 329},
    {"Vestido", "Roupas", "Vestidos", 0, 99, 459},
    {"Jaqueta", "Roupas", "Casacos", 0, 189, 699},
    {"Shorts", "Roupas", "Shorts", 0, 49, 159},
    {"Meia", "Roupas", "Meias", 0, 15, 45},
    {"Tênis", "Calçados", "Tênis", 1, 179, 899},
    {"Sandália", "Calçados", "Sandálias", 1, 59, 249},
    {"Bota", "Calçados", "Botas", 1, 219, 799},
    {"Bolsa", "Acessórios", "Bolsas", 3, 89, 599},
    {"Mochila", "Acessórios", "Mochilas", 3, 99, 399},
    {"Boné", "Acessórios", "Bonés", 3, 39, 119},
    {"Relógio", "Acessórios", "Relógios", 3, 149, 1299},
    {"Perfume", "Beleza", "Perfumes", 2, 89, 699},
    {"Hidratante", "Beleza", "Cuidados", 2, 29, 129},
};
const std::vector<std::string> ADJECTIVES = {"Básica",  "Estampada", "Esportiva", "Premium",
                                             "Slim",    "Casual",    "Clássica",  "Urbana",
                                             "Confort", "Essencial"};
const std::vector<std::string> LINES = {"Aurora",  "Brisa",    "Coral",     "Duna",
                                        "Estrela", "Floresta", "Horizonte", "Maré",
                                        "Oásis",   "Praia",    "Serra",     "Trilha"};
const std::vector<std::string> COLORS = {"Azul",  "Preto", "Branco", "Vermelho",
                                         "Verde", "Cinza", "Rosa",   "Bege"};
const std::vector<std::string> SIZES = {"PP", "P", "M", "G", "GG", "XG"};
const std::vector<std::string> SHOE_SIZES = {"34", "35", "36", "37", "38", "39",
                                             "40", "41", "42", "43", "44"};
const std::vector<std::string> VOLUMES = {"30ml", "50ml", "100ml", "200ml"};

const std::vector<std::string> FIRST_NAMES = {
    "Ana",     "Bruno",   "Carla",   "Daniel",   "Eduarda", "Felipe",  "Gabriela", "Henrique",
    "Isabela", "João",    "Larissa", "Lucas",    "Mariana", "Mateus",  "Natália",  "Otávio",
    "Paula",   "Rafael",  "Sofia",   "Thiago",   "Vitória", "Pedro",   "Juliana",  "Gustavo",
    "Camila",  "Rodrigo", "Beatriz", "Fernando", "Letícia", "Ricardo", "Amanda",   "Marcelo"};
const std::vector<std::string> LAST_NAMES = {
    "Silva",  "Santos",    "Oliveira", "Souza",   "Rodrigues", "Ferreira", "Alves",   "Pereira",
    "Lima",   "Gomes",     "Costa",    "Ribeiro", "Martins",   "Carvalho", "Almeida", "Lopes",
    "Soares", "Fernandes", "Vieira",   "Barbosa", "Rocha",     "Dias",     "Nunes",   "Moreira"};
const std::vector<std::string> MAIL_DOMAINS = {"gmail.com",    "hotmail.com", "outlook.com",
                                               "yahoo.com.br", "uol.com.br",  "icloud.com"};

struct Utm {
    const char *source;
    const char *medium;
};
// OrderGen keeps the position in this list in a signed byte, with -1 for no marketing data, so the
// list cannot grow past 128 entries.
const std::vector<Utm> UTMS = {
    {"google", "cpc"},         {"google", "organic"}, {"facebook", "cpc"},
    {"instagram", "social"},   {"tiktok", "paid"},    {"email", "newsletter"},
    {"criteo", "retargeting"}, {"awin", "afiliados"}, {"whatsapp", "social"}};
const std::vector<std::string> CAMPAIGNS = {"black-friday", "verao-2024", "remarketing",
                                            "dia-das-maes", "liquida",    "lancamento",
                                            "frete-gratis", "natal",      "institucional"};

// The message and code an acquirer gives for one refusal. They are kept as a pair so that a
// document never mixes the text of one refusal with the code of another.
struct CardRefusal {
    const char *message;
    const char *code;
};
// The order matters: draw_main_payment sets position 5, the issuer's fraud suspicion with code 59,
// for orders cancelled for fraud. Put new refusals after it or adjust that number.
const std::vector<CardRefusal> REFUSALS = {
    {"Saldo insuficiente", "51"}, {"Transação não autorizada", "05"},
    {"Cartão vencido", "54"},     {"Transação negada pelo emissor", "57"},
    {"Cartão bloqueado", "62"},   {"Suspeita de fraude pelo emissor", "59"}};
// Different words for the same outcome, so that a reader has to recognise each of them. The first
// one is also used by name of its position for a pending payment whose connector already refused.
const std::vector<std::string> REFUSAL_STATUSES = {"denied", "refused", "declined"};
const std::vector<std::string> ACQUIRERS = {"Cielo", "Rede", "Stone", "GetNet", "PagSeguro"};
const std::vector<std::string> CARDS = {"Visa", "Mastercard", "Elo", "American Express",
                                        "Hipercard"};
const std::vector<std::string> AF_PROVIDERS = {"ClearSale", "Konduto", "Cybersource", "Legiti"};

const std::vector<std::string> CANCEL_REASONS = {
    "Cliente desistiu da compra", "Cliente solicitou cancelamento por atraso na entrega",
    "Compra duplicada", "Endereço de entrega incorreto", "Produto com defeito"};
const std::vector<std::string> FRAUD_REASONS = {"Suspeita de fraude",
                                                "Chargeback registrado pela operadora",
                                                "Tentativa de fraude detectada pelo antifraude"};
const std::vector<std::string> CANCEL_SOURCES_FULFILLMENT = {"Fulfillment", "fulfillment-error",
                                                             "FULFILLMENT_TIMEOUT"};
const std::vector<std::string> CANCEL_SOURCES_SYSTEM = {"system-timeout", "payment-timeout",
                                                        "marketplace"};

const std::vector<std::string> NOTES = {
    "Cliente pediu para entregar na portaria", "Troca de tamanho solicitada pelo cliente",
    "Entrar em contato antes da entrega", "Presente: não enviar nota fiscal na caixa"};
// There are two entries here, not five: adjacent literals join into one long text, so a comma
// added inside it would split the note. OrderGen::note refers to them as 100 plus the position.
const std::vector<std::string> FRAUD_NOTES = {
    "Cliente abriu chargeback junto à operadora do cartão",
    "Possível fraude: endereço de entrega divergente do titular do cartão e telefone inválido. "
    "Pedido retido pela equipe de prevenção, aguardando retorno do cliente por e-mail e "
    "telefone; em caso de não retorno em 48 horas o pedido será cancelado e o valor estornado "
    "integralmente no mesmo cartão utilizado na compra, conforme a política da loja."};

// Statuses with their descriptions (the platform's words); their weights are in ScenarioRates.
// `approved`: the order went on after its payment was approved.
struct StatusDef {
    const char *status;
    const char *description;
    bool approved;
};
// The position in this list is what OrderGen::status stores and what the weights in
// ScenarioRates::statuses refer to. A status added or moved needs the same change in both rate
// tables.
const std::vector<StatusDef> STATUSES = {
    {"invoiced", "Faturado", true},
    {"handling", "Preparando Entrega", true},
    {"ready-for-handling", "Pronto para o manuseio", true},
    {"payment-approved", "Pagamento Aprovado", true},
    {"window-to-cancel", "Carência para Cancelamento", true},
    {"canceled", "Cancelado", false},
    {"payment-pending", "Pagamento Pendente", false},
    {"payment-denied", "Pagamento Negado", false},
    {"cancellation-requested", "Cancelamento Solicitado", true},
    {"waiting-ffmt-authorization", "Aguardando autorização para despachar", true},
};

// The numeric value is the index of the weight in ScenarioRates::cancel_kinds, because draw_flow
// casts the drawn index straight to this type. None has weight 0 in both tables, so a cancelled
// order gets one of the other kinds.
enum class CancelKind : std::uint8_t {
    None,
    Reason,
    PaymentRefused,
    PaymentNotification,
    ByUser,
    Fulfillment,
    System,
    Unknown,
    FraudReason
};

// Cast from the index that draw_main_payment draws with weights 60, 25 and 15, so the order of the
// values decides which share each kind gets.
enum class PayKind : std::uint8_t { Card, Pix, Boleto };

// How often the scenarios that make an order lost or suspicious occur. The test store's rates
// are high, so that even a small store holds every case; the demo store's follow a real shop:
// a few cancellations and refused payments, fraud signals on one to three orders in a hundred.
struct ScenarioRates {
    // The tables below fill this struct by position, so a field inserted here shifts the values
    // after it in both of them. The lists are weights, and the plain numbers are probabilities
    // from 0 to 1.
    std::vector<int> statuses;     // weights, per entry of STATUSES
    std::vector<int> cancel_kinds; // per CancelKind
    double refunded_after_cancel;  // of the cancelled orders that had been approved
    std::vector<int> antifraud;    // approved, denied, review
    double risk_data;              // orders with riskData
    std::vector<int> risk;         // approve, deny, review
    double card_testing;           // card orders with repeated attempts before the last
    double fraud_note;             // orders with a fraud note of their own
};

// Shares multiply along the steps: 18 of 100 orders are cancelled and 4 of 100 of those for fraud,
// so 1,000 orders hold about 1000 x 0.18 x 0.04 = 7 fraud cancellations. A much smaller store may
// hold none.
const ScenarioRates TEST_RATES = {{50, 6, 5, 4, 2, 18, 8, 4, 2, 1},
                                  {0, 25, 25, 8, 12, 10, 10, 6, 4},
                                  0.2,
                                  {92, 4, 4},
                                  0.22,
                                  {88, 6, 6},
                                  0.03,
                                  0.01};
// The weights count relative to their own sum, which need not be 100. The statuses add up to 104,
// so cancelled orders are 3/104, about 2.9%, and a risk weight of 1 among 198 + 1 + 1 is 0.5%.
const ScenarioRates REALISTIC_RATES = {{84, 4, 3, 3, 1, 3, 3, 1, 1, 1},
                                       {0, 30, 20, 8, 20, 8, 8, 3, 3},
                                       0.1,
                                       {198, 1, 1},
                                       0.22,
                                       {198, 1, 1},
                                       0.002,
                                       0.001};

// What is drawn for one payment, kept until write_transaction renders it. The variants in key
// names and value types are drawn here too, so that the same payment has the same shape on each
// read.
struct PaymentGen {
    PayKind kind = PayKind::Card;
    std::uint8_t card = 0;
    std::string status;      // the payment's own status
    std::string conn_status; // connector answer status ("" with no connector answer)
    std::uint8_t refusal = 0;
    // While true, the document carries an empty connectorResponses object, and `conn_status` and
    // `refusal` are not written.
    bool conn_empty = true;
    // Chooses between the two spellings of the connector's answer: message and code, or Message
    // and ReturnCode.
    bool lower_keys = false;
    std::string af_status; // "" none
    double af_score = 0;
    // The score goes out as a JSON string rather than a number, without its decimals.
    bool af_score_text = false;
    std::string af_provider;
    // Chooses Score and provider instead of score and antifraudProvider.
    bool af_alt_keys = false;
    std::int64_t value = 0;
};

// The drawn facts of an order that its detail needs and VtexOrderTruth does not show. Texts are
// held as positions in the vocabulary lists, which keeps thousands of orders small. `gens[i]`
// belongs to `orders[i]`.
struct OrderGen {
    std::uint8_t status = 0; // index into STATUSES
    CancelKind cancel = CancelKind::None;
    // A position in FRAUD_REASONS when `cancel` is FraudReason and in CANCEL_REASONS otherwise.
    // The lists differ in length, so it must be read with the same distinction as it was drawn.
    std::uint8_t cancel_text = 0;
    std::int32_t customer = 0;
    std::int64_t shipping = 0;
    std::vector<PaymentGen> payments;
    std::int8_t utm = -1; // -1: no marketing data
    std::uint8_t campaign = 0;
    // The medium is then written as null and the campaign as an empty string, two forms of a
    // missing value in one document.
    bool utm_nulls = false;
    std::string risk_decision; // "" none
    int risk_score = 0;
    bool risk_alt_keys = false;
    std::int8_t note = -1; // -1 none; >= 100 fraud note (index - 100)
    bool authorized = false;
    bool invoiced = false;
    // Runs parallel to the order's items, gifts included: write_items reads it with the item's
    // index, so each item added must add one entry here.
    std::vector<bool> selling_null; // per item
};

// A buyer who can own several orders. `user_profile_id` is filled even when `has_upid` is false.
// The orders then show a null userProfileId, and `profile_id` identifies the buyer.
struct Customer {
    std::string first, last, user_profile_id, profile_id, email_real, email_masked, phone, document;
    bool has_upid = true;
    bool has_document = true;
};

// Whole reais plus 90 cents: bounds of 39 and 149 give prices from 39.90 to 149.90.
double price_90(Rng &r, int lo, int hi) { return static_cast<double>(r.between(lo, hi)) + 0.9; }

// A hash that depends on the bytes alone, unlike std::hash, whose result is up to the library, so
// the category ids made from it stay put across platforms. Bytes are taken as unsigned, so
// accented letters hash alike whether or not char is signed. Overflow wraps, as unsigned
// arithmetic does.
std::uint64_t fnv1a(const std::string &s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Rounds instead of truncating because decimal prices are not exact in binary: 19.9 * 100 comes
// out just under 1990, and a plain cast would lose a cent.
std::int64_t cents(double reais) { return static_cast<std::int64_t>(std::llround(reais * 100)); }

} // namespace

// ---------------------------------------------------------------------------------------------
// The store

struct VtexStore::Impl {
    VtexStoreOptions opt;
    // Holds the listed products only. A hidden kit component has a product id of its own but no
    // entry here.
    std::vector<VtexProductTruth> products;
    std::vector<VtexSkuTruth> skus;
    std::vector<int> sku_product; // product index per SKU (-1 for hidden components)
    // The maps hold indexes rather than pointers, because the vectors they refer to move their
    // elements as they grow during generation.
    std::unordered_map<std::string, int> sku_by_id;
    std::unordered_map<std::string, int> product_by_id;
    std::vector<int> listed_products; // catalogue order (indexes into products)
    std::vector<Customer> customers;
    // Only customers with both a user profile id and a Master Data document are in here, keyed by
    // the user profile id.
    std::map<std::string, std::string> emails;
    // Sorted by creation instant, which orders_between needs for its binary search. `gens` has the
    // same order and length.
    std::vector<VtexOrderTruth> orders;
    std::vector<OrderGen> gens;
    std::unordered_map<std::string, int> order_by_id;

    // What the catalogue's steps count while it grows.
    struct CatalogueDraw {
        int target = 0; // SKUs to list (without `products`)
        // Every SKU draws its id from this one counter, kits and hidden components too, so no id
        // is used twice.
        int next_sku = 1;
        // Hidden components take product ids from here as well, which leaves gaps in the ids of
        // the listed products.
        int next_product = 1000;
        int listed = 0;
        std::vector<int> kit_candidates; // plain, priced SKUs a kit can bundle
    };

    // The steps depend on each other: inventory fills the SKUs of the catalogue, and orders pick
    // from priced SKUs and from customers, so both must exist before build_orders runs.
    void build_catalogue(Rng &r);
    int add_sku(VtexSkuTruth s, int product);
    void name_product(Rng &r, VtexProductTruth &p, const ProductType &t, bool kit);
    void add_kit(Rng &r, CatalogueDraw &c, VtexProductTruth &p, int pidx);
    void add_variants(Rng &r, CatalogueDraw &c, VtexProductTruth &p, const ProductType &t,
                      int pidx);
    void build_inventory(Rng &r);
    void build_spread_inventory(Rng &r);
    void build_customers(Rng &r);
    void build_orders(Rng &r);
    std::string detail(int i) const;
    /// The instant of the order's last change, as its detail document gives it.
    std::int64_t last_change_ms(int i) const;
    Json product_json(const VtexProductTruth &p) const;
};

namespace {

// The dimensions the SKUs of a product type vary in (by ProductType::kind), with their values.
struct Dimension {
    // The values are held by reference, so the word lists must outlive DIMENSIONS. They are
    // defined earlier in the same file and live as long as the program.
    const char *name;
    const std::vector<std::string> &values;
};
// Indexed by ProductType::kind, so the rows must stay in the order of its values. add_variants
// tells SKUs apart by their first two dimensions, and a third one would need a wider key there.
const std::vector<std::vector<Dimension>> DIMENSIONS = {
    {{"Cor", COLORS}, {"Tamanho", SIZES}},      // clothes
    {{"Cor", COLORS}, {"Tamanho", SHOE_SIZES}}, // shoes
    {{"Volume", VOLUMES}},                      // beauty
    {{"Cor", COLORS}},                          // accessories
};

// The category paths of a product that is not a kit (deepest first), by weight: its
// department and category, its department alone, none.
std::vector<std::string> draw_categories(Rng &r, const ProductType &t) {
    // A T-shirt in the first case gets "/Roupas/Camisetas/" and "/Roupas/", in the second only
    // "/Roupas/". The deepest path must stay first, because product_json takes the category id
    // from the front.
    switch (r.weighted({90, 7, 3})) {
    case 0:
        return {std::string("/") + t.dept + "/" + t.cat + "/", std::string("/") + t.dept + "/"};
    case 1:
        return {std::string("/") + t.dept + "/"};
    default:
        return {}; // a product without category
    }
}

// Thirteen digits with a fixed start. The last one is random like the rest and not a computed
// check digit, so code that validates it will refuse most of these.
std::string draw_ean(Rng &r) {
    std::string e = "789";
    for (int i = 0; i < 10; ++i)
        e.push_back(static_cast<char>('0' + r.below(10)));
    return e;
}

// How a kit is registered, by weight: with its components; with one component the catalogue
// search does not list (an inactive product) but the logistics API knows; the same unknown to
// the logistics API too; without components.
enum class KitKind : std::uint8_t { Plain, HiddenComponent, UnknownComponent, Empty };

} // namespace

int VtexStore::Impl::add_sku(VtexSkuTruth s, int product) {
    // The id must be recorded before the move below empties `s`, and the size before the push is
    // the index the SKU is about to get. The push may move all the SKUs, so callers keep the
    // returned index and not a reference across calls.
    sku_by_id[s.sku_id] = static_cast<int>(skus.size());
    skus.push_back(std::move(s));
    sku_product.push_back(product);
    return static_cast<int>(skus.size()) - 1;
}

void VtexStore::Impl::name_product(Rng &r, VtexProductTruth &p, const ProductType &t, bool kit) {
    if (kit) {
        p.name = std::string("Kit ") + t.name + " " + r.pick(LINES) + " " + r.pick(ADJECTIVES);
        p.categories = {std::string("/") + t.dept + "/Kits/", std::string("/") + t.dept + "/"};
    } else {
        p.name = std::string(t.name) + " " + r.pick(ADJECTIVES) + " " + r.pick(LINES);
        p.categories = draw_categories(r, t);
    }
    // Needs the product id to be set already. SKU references are built from this one by adding
    // "-KIT" or a running number.
    p.reference = "REF" + p.product_id;
    // The id at the end keeps links apart when two products draw the same name. About one product
    // in a hundred has no link text, and its link in the search document is then empty too.
    p.link_text = r.chance(0.01) ? "" : slug(p.name) + "-" + p.product_id;
}

// Builds a product with a single SKU made of others. There must be at least one kit candidate to
// pick from, which build_catalogue ensures by waiting for twelve. Kits are not candidates
// themselves, so a kit never contains another kit.
void VtexStore::Impl::add_kit(Rng &r, CatalogueDraw &c, VtexProductTruth &p, int pidx) {
    VtexSkuTruth s;
    s.sku_id = std::to_string(c.next_sku++);
    s.product_id = p.product_id;
    s.name = p.name;
    s.ref = p.reference + "-KIT";
    s.ean = r.chance(0.3) ? "" : draw_ean(r);
    s.is_kit = true;
    double price = 0;
    // The index is cast straight to KitKind, so the weights follow the order of its values: 70
    // plain, 15 with a hidden component, 10 with one that the logistics API does not know, 5
    // empty.
    const auto kind = static_cast<KitKind>(r.weighted({70, 15, 10, 5}));
    if (kind != KitKind::Empty) {
        const int n = static_cast<int>(r.between(2, 3));
        for (int k = 0; k < n; ++k) {
            const int comp = r.pick(c.kit_candidates);
            // One to three units of the component per kit. The amount matters for stock:
            // expected_stock divides the component's units by it.
            const int amount = static_cast<int>(r.weighted({70, 20, 10})) + 1;
            s.kit_items.emplace_back(skus[static_cast<std::size_t>(comp)].sku_id, amount);
            price += skus[static_cast<std::size_t>(comp)].price * amount;
        }
        if (kind != KitKind::Plain) {
            // The extra component takes its id after the kit but is stored before it, since the
            // kit is added last. The order of `skus` is therefore that of insertion and not of
            // ids.
            VtexSkuTruth h;
            h.sku_id = std::to_string(c.next_sku++);
            h.product_id = std::to_string(c.next_product++);
            h.name = std::string("Embalagem ") + r.pick(LINES);
            h.ref = "EMB" + h.sku_id;
            h.in_catalogue = false;
            // For UnknownComponent the inventory read finds nothing, and expected_stock reports
            // the kit as unverified instead of giving it a quantity.
            h.inventory_found = kind == KitKind::HiddenComponent;
            h.price = 9.9;
            h.list_price = 9.9;
            s.kit_items.emplace_back(h.sku_id, 1);
            // -1 says that no listed product owns this SKU. It is not counted in `listed` either,
            // so hidden components come on top of the number of SKUs asked for.
            add_sku(std::move(h), -1);
        }
    }
    // Ten percent off the components, rounded to whole reais, plus 90 cents: one at 59.90 and two
    // at 39.90 make 139.70, then 125.73, then 126.90. The hidden component is left out of the sum.
    // A sum of zero means an empty kit, which gets a price of its own.
    s.price = price > 0 ? std::round(price * 0.9) + 0.9 : price_90(r, 99, 299);
    s.list_price = std::round(s.price * 1.15) + 0.9;
    p.skus.push_back(add_sku(std::move(s), pidx));
    ++c.listed;
}

void VtexStore::Impl::add_variants(Rng &r, CatalogueDraw &c, VtexProductTruth &p,
                                   const ProductType &t, int pidx) {
    // The draw gives 1 to 4 SKUs, or 2 to 5 with `spread_stock`, and the remaining target caps it:
    // with 199 of 200 listed the last product gets one SKU. When the catalogue grows by products
    // the target is the largest int, so the cap never bites.
    const int n = std::min(c.target - c.listed,
                           opt.spread_stock ? static_cast<int>(r.weighted({30, 30, 25, 15})) + 2
                                            : static_cast<int>(r.weighted({40, 25, 20, 15})) + 1);
    // Base and list price are drawn once per product, so its priced variants cost the same. About
    // a third show a higher list price: 99.90 gives 124.875, rounded to 125, and so 125.90.
    const double base = price_90(r, t.price_lo, t.price_hi);
    const double list = r.chance(0.35) ? std::round(base * 1.25) + 0.9 : base;
    const std::vector<Dimension> &dims = DIMENSIONS[static_cast<std::size_t>(t.kind)];
    std::vector<std::pair<std::string, std::string>> used;
    for (int k = 0; k < n; ++k) {
        VtexSkuTruth s;
        s.sku_id = std::to_string(c.next_sku++);
        s.product_id = p.product_id;
        // Distinct dimension values for each SKU of the product.
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Each try starts over with fresh values. The limit of 20 ends the search when there
            // are none left: Volume has four values and `spread_stock` can ask for five SKUs. The
            // last draw is then kept although another SKU has it.
            s.dimensions.clear();
            for (const Dimension &d : dims)
                s.dimensions.emplace_back(d.name, r.pick(d.values));
            const std::pair<std::string, std::string> key{
                s.dimensions[0].second, s.dimensions.size() > 1 ? s.dimensions[1].second : ""};
            if (std::find(used.begin(), used.end(), key) == used.end()) {
                used.push_back(key);
                break;
            }
        }
        // The name is the product's name followed by the values, as in "Tênis Casual Duna Azul
        // 40". product_json relies on this prefix when it cuts the SKU's short name out.
        s.name = p.name;
        for (const auto &d : s.dimensions)
            s.name += " " + d.second;
        s.ref = p.reference + "-" + std::to_string(k + 1);
        s.ean = r.chance(0.05) ? "" : draw_ean(r);
        // Priced, listed without a price, or offered by no seller (no price either).
        const int pricing = static_cast<int>(r.weighted({94, 4, 2}));
        // The two other cases leave both prices at 0, which is how the rest of the code recognises
        // a SKU that cannot be sold. They differ in the search document: one has a seller offering
        // at price 0, the other an empty seller list.
        if (pricing == 0) {
            s.price = base;
            s.list_price = list;
        } else if (pricing == 2) {
            s.has_seller = false;
        }
        const int idx = add_sku(std::move(s), pidx);
        p.skus.push_back(idx);
        // Reads the price from the store because `s` has been moved from. Only priced SKUs become
        // candidates, so a kit with components always has a positive sum to set its price from.
        if (skus[static_cast<std::size_t>(idx)].price > 0)
            c.kit_candidates.push_back(idx);
        ++c.listed;
    }
}

void VtexStore::Impl::build_catalogue(Rng &r) {
    // With `products`, the catalogue grows to that many listed products whatever their SKUs.
    const bool by_products = opt.products > 0;
    CatalogueDraw c;
    // With `products` the target is out of reach, and only the number of products ends the loop. A
    // negative number of SKUs counts as 0 and gives an empty catalogue.
    c.target = by_products ? std::numeric_limits<int>::max() : std::max(0, opt.skus);
    // std::cmp_less compares the unsigned size with the signed option by value, without the
    // conversion that a plain < would make.
    while (by_products ? std::cmp_less(listed_products.size(), opt.products)
                       : c.listed < c.target) {
        VtexProductTruth p;
        p.product_id = std::to_string(c.next_product++);
        // The index this product will have, taken before it is stored. The helpers need it while
        // `p` is still a local, and nothing else is added to `products` until the push at the end
        // of the loop.
        const int pidx = static_cast<int>(products.size());
        // Twelve candidates give a kit some choice and mean that add_kit never picks from an empty
        // list. The chance is drawn only once they exist, so the first products use no draw here.
        const bool kit = c.kit_candidates.size() >= 12 && r.chance(0.04);
        const ProductType &t = r.pick(TYPES);
        name_product(r, p, t, kit);
        if (kit)
            add_kit(r, c, p, pidx);
        else
            add_variants(r, c, p, t, pidx);
        listed_products.push_back(pidx);
        // Must come before the move, which would leave `p` without its id.
        product_by_id[p.product_id] = pidx;
        products.push_back(std::move(p));
    }
}

namespace {

// build_inventory takes the first one, two or three entries, so its weights must not offer more
// warehouses than there are here. The spread stock uses the first one only.
const std::vector<std::pair<std::string, std::string>> WAREHOUSES = {
    {"1_1", "Estoque Principal"}, {"cd_sp", "CD Sao Paulo"}, {"cd_rj", "CD Rio de Janeiro"}};

// Units of one SKU in the demo's stock bands: 0, 1, 2-5, 6-10 or above 10.
std::int64_t units_in_band(Rng &r, std::size_t band) {
    // The band is an index from 0 to 4, and the last one goes up to 180 units. The weights in
    // build_spread_inventory list the bands in this order.
    switch (band) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return r.between(2, 5);
    case 3:
        return r.between(6, 10);
    default:
        return r.between(11, 180);
    }
}

} // namespace

void VtexStore::Impl::build_spread_inventory(Rng &r) {
    // Per product: out of stock as a whole, unlimited as a whole, healthy, or SKU by SKU over
    // the bands (where the partial stock-outs come from).
    for (const auto &p : products) {
        // Drawn once per product: 14% have no SKU in stock, 5% are unlimited, 23% have plenty in
        // every SKU and 58% are mixed. Going through the products leaves out hidden components,
        // which get their units after this loop.
        const std::size_t profile = r.weighted({14, 5, 23, 58});
        for (int idx : p.skus) {
            auto &s = skus[static_cast<std::size_t>(idx)];
            if (s.is_kit)
                continue;
            VtexWarehouseTruth wh;
            wh.id = WAREHOUSES[0].first;
            wh.name = WAREHOUSES[0].second;
            // In a mixed product a SKU can still be unlimited, 4 times in 100. The last chance is
            // drawn only for mixed products.
            if (profile == 1 || (profile == 3 && r.chance(0.04))) {
                wh.unlimited = true;
            } else {
                // The two uniform profiles fix the band, none or above ten. Only the mixed one
                // draws a band per SKU, so its SKUs can differ and the product can be partly out
                // of stock.
                const std::size_t band = profile == 0   ? 0
                                         : profile == 2 ? 4
                                                        : r.weighted({24, 14, 22, 16, 24});
                wh.total = units_in_band(r, band);
                // A reservation moves units out of the sold ones, never the band.
                if (wh.total > 0 && r.chance(0.2)) {
                    // The reserved units are added to the total as well, so what is left stays the
                    // same: 1 unit with 2 reserved becomes total 3, reserved 2, available 1. A SKU
                    // at zero gets no reservation.
                    wh.reserved = r.between(1, 3);
                    wh.total += wh.reserved;
                }
            }
            s.warehouses.push_back(std::move(wh));
        }
    }
    // Hidden kit components: plenty of units, so that their kits follow the bands above too.
    for (auto &s : skus)
        if (!s.in_catalogue && s.warehouses.empty())
            s.warehouses.push_back(
                {WAREHOUSES[0].first, WAREHOUSES[0].second, r.between(20, 120), 0, false});
}

void VtexStore::Impl::build_inventory(Rng &r) {
    // The spread stock replaces everything below, including the draw of SKUs unknown to the
    // logistics API, so each listed SKU has an inventory in that mode.
    if (opt.spread_stock) {
        build_spread_inventory(r);
        return;
    }
    for (auto &s : skus) {
        if (s.is_kit)
            continue; // the platform derives a kit's stock from its components
        const int n = static_cast<int>(r.weighted({60, 30, 10})) + 1;
        // Drawn per SKU and not per warehouse, so the warehouses of a SKU tell the same story: 6%
        // unlimited, 12% empty, 15% nearly empty and 67% well stocked.
        const int profile = static_cast<int>(r.weighted({6, 12, 15, 67}));
        for (int w = 0; w < n; ++w) {
            VtexWarehouseTruth wh;
            wh.id = WAREHOUSES[static_cast<std::size_t>(w)].first;
            wh.name = WAREHOUSES[static_cast<std::size_t>(w)].second;
            switch (profile) {
            case 0:
                // Only the first warehouse is flagged. The others hold real units, so a reader
                // that adds up quantities without looking at the flag gets a small number for an
                // unlimited SKU.
                wh.unlimited = w == 0;
                wh.total = w == 0 ? 0 : r.between(0, 20);
                break;
            case 1:
                wh.total = 0;
                break;
            case 2:
                wh.total = r.between(0, 5);
                break;
            default:
                wh.total = r.between(5, 300);
                break;
            }
            // Can exceed the total, for example 4 reserved of 0. Readers must therefore cut the
            // difference at zero, as available() does.
            if (!wh.unlimited && r.chance(0.3))
                wh.reserved = r.between(1, 6);
            s.warehouses.push_back(std::move(wh));
        }
    }
    // A few SKUs the logistics API does not know (an inventory read answers 404).
    for (auto &s : skus)
        if (!s.is_kit && s.in_catalogue && r.chance(0.005))
            s.inventory_found = false;
}

void VtexStore::Impl::build_customers(Rng &r) {
    // Counts orders from whichever option supplies them, so the number of buyers follows an
    // explicit list of instants too.
    const std::size_t orders = opt.creation_times_ms.empty()
                                   ? static_cast<std::size_t>(std::max(opt.orders, 0))
                                   : opt.creation_times_ms.size();
    // 45 customers per 100 orders, so 1,000 orders share 450 buyers and many of them come back.
    // There is at least one, because draw_buyer always needs somebody to pick.
    const int n = std::max(1, static_cast<int>(orders * 45 / 100));
    customers.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Customer c;
        c.first = r.pick(FIRST_NAMES);
        c.last = r.pick(LAST_NAMES);
        c.user_profile_id = r.uuid();
        c.profile_id = r.uuid();
        // About 3 buyers in 100 have no user profile id and 8 in 100 no Master Data document, the
        // two cases in which the real e-mail cannot be found.
        c.has_upid = !r.chance(0.03);
        c.has_document = !r.chance(0.08);
        c.email_real = slug(c.first) + "." + slug(c.last) + std::to_string(r.between(1, 999)) +
                       "@" + r.pick(MAIL_DOMAINS);
        c.email_masked = r.hex(32) + "@ct.vtex.com.br";
        c.phone = "+55" + std::to_string(r.between(11, 99)) + "9" +
                  std::to_string(r.between(10000000, 99999999));
        // Eleven random digits without computed check digits, so a validator of document numbers
        // will refuse most of them.
        c.document = std::to_string(r.between(10000000000LL, 99999999999LL));
        if (c.has_upid && c.has_document)
            emails[c.user_profile_id] = c.email_real;
        customers.push_back(std::move(c));
    }
}

namespace {

// The creation instants of the orders, ascending: the options' own, or drawn uniformly over
// the period.
std::vector<std::int64_t> order_times(const VtexStoreOptions &opt, Rng &r) {
    // Given instants are used as they are and make no draw. Otherwise each order draws its own
    // instant, and repeated ones are allowed.
    std::vector<std::int64_t> times = opt.creation_times_ms;
    if (times.empty()) {
        const std::int64_t from = vtex_day_start_ms(opt.period_from);
        // The last millisecond of the final day, so equal dates make one whole day and January
        // 2024 spans 31 x 86,400,000 ms. Dates in the wrong order throw, as do malformed ones in
        // vtex_day_start_ms.
        const std::int64_t to = vtex_day_start_ms(opt.period_to) + DAY_MS - 1;
        if (to < from)
            throw std::invalid_argument("periodo invalido da loja simulada");
        const auto span = static_cast<std::uint64_t>(to - from + 1);
        times.reserve(static_cast<std::size_t>(std::max(0, opt.orders)));
        for (int i = 0; i < opt.orders; ++i)
            times.push_back(from + static_cast<std::int64_t>(r.below(span)));
    }
    // Must come before the orders are built: ids and sequence numbers grow with the position, and
    // orders_between searches by instant.
    std::sort(times.begin(), times.end());
    return times;
}

// What the steps of one order read and fill.
struct OrderDraw {
    // The references point at the locals of one round in build_orders, so this must not outlive
    // that round.
    VtexOrderTruth &o;
    OrderGen &g;
    // draw_attempts copies it into `payments`. A later step that changed `main` would have no
    // effect on the order.
    PaymentGen &main; // the last payment, the one that decides
    const ScenarioRates &rates;
    const std::vector<Customer> &customers;
    const std::vector<VtexSkuTruth> &skus;
    const std::vector<int> &sellable; // listed SKUs with a price
    std::size_t index;
    std::int64_t creation_ms;
};

void draw_identity(Rng &r, OrderDraw &d) {
    d.o.creation_ms = d.creation_ms;
    d.o.creationDate = vtex_doc_time(d.creation_ms);
    // Each order moves on by 1013 and adds at most 999, so ids never meet and grow with the index:
    // the first lies in 1400000001013 to 1400000002012, the second starts at 1400000002026.
    d.o.orderId =
        std::to_string(1'400'000'000'000LL + static_cast<std::int64_t>(d.index + 1) * 1013 +
                       r.between(0, 999)) +
        "-01";
    d.g.status = static_cast<std::uint8_t>(r.weighted(d.rates.statuses));
    d.o.status = STATUSES[d.g.status].status;
}

void draw_buyer(Rng &r, OrderDraw &d) {
    // Customers are skewed: a few buy often.
    const double u = r.unit();
    // Squaring pushes the draws to the front of the list: of 450 customers, the first 112 get
    // about half the orders, since 0.5 x 0.5 x 450 = 112.5. The index stays in range only while
    // unit() stays below 1.
    d.g.customer = static_cast<std::int32_t>(u * u * static_cast<double>(d.customers.size()));
    const Customer &c = d.customers[static_cast<std::size_t>(d.g.customer)];
    d.o.clientName = c.first + " " + c.last;
    d.o.has_user_profile_id = c.has_upid;
    d.o.user_id = c.has_upid ? c.user_profile_id : c.profile_id;
    d.o.email_masked = c.email_masked;
    // Empty also for a buyer who has a document but no user profile id, since Master Data is
    // looked up by that id. This is the same condition that build_customers uses to fill `emails`.
    d.o.email_real = (c.has_upid && c.has_document) ? c.email_real : "";
}

void draw_items(Rng &r, OrderDraw &d) {
    // Without a priced SKU the order keeps an empty item list and its total is the shipping alone.
    // Picking from the empty list must not happen.
    if (d.sellable.empty())
        return;
    const int n = static_cast<int>(r.weighted({60, 25, 10, 5})) + 1;
    for (int k = 0; k < n; ++k) {
        const auto &s = d.skus[static_cast<std::size_t>(r.pick(d.sellable))];
        VtexItemTruth it;
        it.sku_id = s.sku_id;
        it.product_id = s.product_id;
        it.ref_id = s.ref;
        it.name = s.name;
        it.quantity = static_cast<int>(r.weighted({80, 15, 5})) + 1;
        it.price = cents(s.price);
        // One item in five is sold at ten percent off, rounded to the cent: 59.90 becomes 53.91,
        // held as 5391.
        it.selling_price = r.chance(0.2) ? cents(s.price * 0.9) : it.price;
        const bool null_selling = r.chance(0.01);
        // The detail will show no selling price here, so the truth falls back to the full price
        // and drops a discount drawn just above. Totals then agree with what a reader can work out
        // from the document.
        if (null_selling)
            it.selling_price = it.price;
        d.g.selling_null.push_back(null_selling);
        d.o.items.push_back(std::move(it));
    }
    if (r.chance(0.04)) { // a free gift
        const auto &s = d.skus[static_cast<std::size_t>(r.pick(d.sellable))];
        // The gift keeps its list price and has a selling price of 0, so it adds nothing to the
        // total and its whole price shows up as a discount.
        VtexItemTruth it{s.sku_id, s.product_id, s.ref, s.name, 1, cents(s.price), 0};
        d.g.selling_null.push_back(false);
        d.o.items.push_back(std::move(it));
    }
}

void draw_totals(Rng &r, OrderDraw &d) {
    // Free shipping in 30% of orders, otherwise 9.90 to 39.90 reais in cents.
    d.g.shipping = r.chance(0.3) ? 0 : r.between(9, 39) * 100 + 90;
    for (const auto &it : d.o.items) {
        // The sum uses the price paid: two units at 5391 plus shipping of 1490 give 12272.
        // write_totals must arrive at the same figure from its separate lines.
        d.o.totalValue += it.selling_price * it.quantity;
        d.o.totalItems += it.quantity;
    }
    d.o.totalValue += d.g.shipping;
}

// Whether the payment was approved, the invoice dated, and why a cancelled order was cancelled.
void draw_flow(Rng &r, OrderDraw &d) {
    const StatusDef &st = STATUSES[d.g.status];
    d.g.authorized = st.approved;
    // `st.status` is a plain C string, so comparing it through a string_view compares the text and
    // not the address.
    d.g.invoiced = st.status == std::string_view("invoiced") &&
                   !r.chance(0.02); // a few invoiced without the date
    if (d.o.status == "canceled") {
        d.g.cancel = static_cast<CancelKind>(r.weighted(d.rates.cancel_kinds));
        // STATUSES marks cancelled orders as not approved. This sets it by the reason: a buyer's
        // request or a fulfilment problem comes after the payment was approved, the other kinds
        // before.
        d.g.authorized = d.g.cancel == CancelKind::Reason || d.g.cancel == CancelKind::ByUser ||
                         d.g.cancel == CancelKind::Fulfillment;
        // Drawn for every cancelled order, but only Reason and FraudReason write the text. The
        // list asked for its size here must be the one write_cancellation reads from.
        d.g.cancel_text = static_cast<std::uint8_t>(r.below(
            d.g.cancel == CancelKind::FraudReason ? FRAUD_REASONS.size() : CANCEL_REASONS.size()));
    }
    if (d.o.status == "payment-pending" && r.chance(0.1))
        d.g.authorized = true; // approved, not moved yet
}

// Leaves `refusal` alone: the caller chooses which message and code go with the refused status.
void refuse(Rng &r, PaymentGen &p) {
    p.conn_empty = false;
    p.conn_status = r.pick(REFUSAL_STATUSES);
    p.status = "denied";
}

// A boleto ends up approved but with no connector answer, so readers cannot rely on that answer to
// see an approval.
void approve(Rng &r, PaymentGen &p) {
    p.status = "approved";
    if (p.kind == PayKind::Boleto)
        return; // a boleto has no acquirer answer
    p.conn_empty = false;
    p.conn_status = r.chance(0.85) ? "approved" : "authorized";
}

void draw_main_payment(Rng &r, OrderDraw &d) {
    const std::string &st = d.o.status;
    PaymentGen &main = d.main;
    main.kind = static_cast<PayKind>(r.weighted({60, 25, 15}));
    // A refusal comes from a card acquirer, so orders that need one are forced to card whatever
    // kind was drawn. This has to happen before the branches below fill in the answer.
    if (st == "payment-denied" || d.g.cancel == CancelKind::PaymentRefused ||
        d.g.cancel == CancelKind::FraudReason)
        main.kind = PayKind::Card;
    main.card = static_cast<std::uint8_t>(r.below(CARDS.size()));
    main.lower_keys = r.chance(0.5);
    main.refusal = static_cast<std::uint8_t>(r.below(REFUSALS.size()));
    if (d.g.authorized) {
        approve(r, main);
        // Only the payment's own status changes after a cancellation. The connector's answer stays
        // the approval it gave at the time.
        if (st == "canceled")
            main.status = r.chance(d.rates.refunded_after_cancel) ? "refunded" : "cancelled";
    } else if (st == "payment-denied" || d.g.cancel == CancelKind::PaymentRefused) {
        refuse(r, main);
    } else if (d.g.cancel == CancelKind::FraudReason) {
        refuse(r, main);
        // The last entry of REFUSALS, the issuer's fraud suspicion, in place of the refusal drawn
        // above.
        main.refusal = 5;
    } else if (st == "payment-pending") {
        main.status = "pending";
        if (main.kind == PayKind::Card) {
            main.conn_empty = false;
            // A pending card usually waits for its acquirer, but 3 in 10 already carry a refusal
            // in the connector's answer while the payment itself still says pending.
            main.conn_status = r.chance(0.7) ? "undefined" : REFUSAL_STATUSES[0];
        }
    } else { // canceled before approval for other reasons
        // Reached by cancellations of the kinds PaymentNotification, System and Unknown. The
        // connector's answer stays empty, so nothing in the payment tells why the order ended.
        main.status = "cancelled";
    }
}

void draw_antifraud(Rng &r, OrderDraw &d) {
    PaymentGen &main = d.main;
    if (main.kind == PayKind::Card && r.chance(0.4)) {
        // One provider in ten is left empty, although a status is present.
        main.af_provider = r.chance(0.1) ? "" : r.pick(AF_PROVIDERS);
        main.af_alt_keys = r.chance(0.5);
        const int af = static_cast<int>(r.weighted(d.rates.antifraud));
        main.af_status = af == 0   ? "approved"
                         : af == 1 ? (r.chance(0.5) ? "Deny" : "rejected")
                                   : "review";
        // The ranges do not overlap: approved 1 to 40, review 50 to 79, denied 80 to 99. One in
        // five then gets an extra half point, so a score can have a decimal, 99.5 at most.
        main.af_score = af == 0
                            ? static_cast<double>(r.between(1, 40))
                            : static_cast<double>(r.between(af == 1 ? 80 : 50, af == 1 ? 99 : 79));
        if (r.chance(0.2))
            main.af_score += 0.5;
        main.af_score_text = r.chance(0.2);
    }
    if (d.g.cancel == CancelKind::FraudReason) {
        // Overwrites whatever was drawn above, so an order cancelled for fraud never shows an
        // approving antifraud. It also supplies a provider when there is none. The payment is a
        // card by now, as draw_main_payment forced it.
        main.af_status = "deny";
        main.af_score = static_cast<double>(r.between(85, 99));
        if (main.af_provider.empty())
            main.af_provider = r.pick(AF_PROVIDERS);
    }
}

// Repeated attempts before the last payment (possible card testing), then the last one.
void draw_attempts(Rng &r, OrderDraw &d) {
    if (d.main.kind == PayKind::Card && r.chance(d.rates.card_testing)) {
        const int extra = static_cast<int>(r.between(2, 3));
        for (int k = 0; k < extra; ++k) {
            PaymentGen p;
            p.kind = PayKind::Card;
            p.card = static_cast<std::uint8_t>(r.below(CARDS.size()));
            // The attempts share the spelling of the final payment, as if one connector had
            // answered them all.
            p.lower_keys = d.main.lower_keys;
            p.refusal = static_cast<std::uint8_t>(r.below(REFUSALS.size()));
            if (r.chance(0.6))
                refuse(r, p);
            else
                p.status = "cancelled";
            // Each attempt carries the full total, so adding up all payments of such an order
            // gives three or four times its value. Only the last one is marked active.
            p.value = d.o.totalValue;
            d.g.payments.push_back(std::move(p));
        }
    }
    // The value is set this late because it needs the order's total, and just before the copy so
    // that the stored payment has it.
    d.main.value = d.o.totalValue;
    d.g.payments.push_back(d.main);
}

void draw_marketing(Rng &r, OrderDraw &d) {
    // 45 orders in 100 leave here with `utm` at -1, and their detail has a null marketingData.
    if (!r.chance(0.55))
        return;
    d.g.utm = static_cast<std::int8_t>(r.below(UTMS.size()));
    d.g.campaign = static_cast<std::uint8_t>(r.below(CAMPAIGNS.size()));
    d.g.utm_nulls = r.chance(0.1);
}

void draw_risk(Rng &r, OrderDraw &d) {
    if (!r.chance(d.rates.risk_data))
        return;
    const int rk = static_cast<int>(r.weighted(d.rates.risk));
    // The same decision comes in two words each for approval and denial, so a reader has to know
    // both.
    d.g.risk_decision = rk == 0   ? (r.chance(0.5) ? "approve" : "accept")
                        : rk == 1 ? (r.chance(0.5) ? "deny" : "block")
                                  : "review";
    d.g.risk_score = static_cast<int>(rk == 0 ? r.between(1, 40) : r.between(60, 99));
    d.g.risk_alt_keys = r.chance(0.3);
}

void draw_note(Rng &r, OrderDraw &d) {
    // Half of the fraud cancellations get the first fraud note. The others go on to the next draws
    // and may still get an ordinary note. A signed byte leaves room for notes below 100 and for up
    // to 28 fraud notes from 100 on.
    if (d.g.cancel == CancelKind::FraudReason && r.chance(0.5))
        d.g.note = 100;
    else if (r.chance(0.05))
        d.g.note = static_cast<std::int8_t>(r.below(NOTES.size()));
    else if (r.chance(d.rates.fraud_note))
        d.g.note = static_cast<std::int8_t>(100 + r.below(FRAUD_NOTES.size()));
}

// The steps of one order, in the order they draw from the store's generator: a step added or
// moved changes every order after it.
using OrderStep = void (*)(Rng &, OrderDraw &);
// The steps also build on each other: the flow needs the status, the payment needs the flow, the
// attempts need the total, and draw_attempts must follow every step that changes the main payment.
constexpr OrderStep ORDER_STEPS[] = {
    draw_identity,  draw_buyer,    draw_items,     draw_totals, draw_flow, draw_main_payment,
    draw_antifraud, draw_attempts, draw_marketing, draw_risk,   draw_note};

} // namespace

void VtexStore::Impl::build_orders(Rng &r) {
    // Drawn before anything else from the same generator, so the number of orders influences what
    // each of them contains, unless the instants are given.
    const std::vector<std::int64_t> times = order_times(opt, r);
    // SKUs that orders may contain: listed and priced, kits included. Hidden components are priced
    // too, so the check on the catalogue is needed to keep them out.
    std::vector<int> sellable;
    for (std::size_t i = 0; i < skus.size(); ++i)
        if (skus[i].in_catalogue && skus[i].price > 0)
            sellable.push_back(static_cast<int>(i));
    const ScenarioRates &rates = opt.realistic_rates ? REALISTIC_RATES : TEST_RATES;

    orders.reserve(times.size());
    gens.reserve(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        VtexOrderTruth o;
        OrderGen g;
        PaymentGen main;
        // Built anew for each order around fresh locals. The moves below come after all steps,
        // once `d` is no longer used.
        OrderDraw d{o, g, main, rates, customers, skus, sellable, i, times[i]};
        for (const OrderStep step : ORDER_STEPS)
            step(r, d);
        // The id has to be read before the order is moved into the vector.
        order_by_id[o.orderId] = static_cast<int>(orders.size());
        orders.push_back(std::move(o));
        gens.push_back(std::move(g));
    }
}

// The catalogue search document of one product.
Json VtexStore::Impl::product_json(const VtexProductTruth &p) const {
    Json j;
    j["productId"] = p.product_id;
    j["productName"] = p.name;
    j["brand"] = "Morvelta Moda";
    j["brandId"] = 2000001;
    j["linkText"] = p.link_text;
    j["productReference"] = p.reference;
    // Derived from the deepest category path, so products of one category share an id between 100
    // and 899. Different paths can land on the same number.
    j["categoryId"] =
        std::to_string(100 + fnv1a(p.categories.empty() ? "" : p.categories.front()) % 800);
    j["productTitle"] = "";
    j["metaTagDescription"] = "";
    j["releaseDate"] = "2023-06-01T00:00:00Z";
    j["clusterHighlights"] = Json::object();
    j["productClusters"] = Json::object();
    j["searchableClusters"] = Json::object();
    j["categories"] = p.categories;
    j["categoriesIds"] = Json::array();
    j["link"] = p.link_text.empty()
                    ? ""
                    : "https://" + opt.account + ".vtexcommercestable.com.br/" + p.link_text + "/p";
    j["description"] = p.name + ".";
    Json items = Json::array();
    for (int idx : p.skus) {
        const auto &s = skus[static_cast<std::size_t>(idx)];
        Json it;
        it["itemId"] = s.sku_id;
        // Cuts the product's name and the space after it, so "Camiseta Slim Duna Azul M" becomes
        // "Azul M". A kit has the same name as its product, and then the full name is used.
        it["name"] = s.name.substr(p.name.size() < s.name.size() ? p.name.size() + 1 : 0);
        it["nameComplete"] = s.name;
        it["complementName"] = "";
        it["ean"] = s.ean.empty() ? Json(nullptr) : Json(s.ean);
        it["referenceId"] = Json::array({{{"Key", "RefId"}, {"Value", s.ref}}});
        it["measurementUnit"] = "un";
        it["unitMultiplier"] = 1.0;
        it["modalType"] = nullptr;
        it["isKit"] = s.is_kit;
        if (s.is_kit) {
            Json kit = Json::array();
            for (const auto &[id, amount] : s.kit_items)
                kit.push_back({{"itemId", id}, {"amount", amount}});
            it["kitItems"] = kit;
        } else {
            it["kitItems"] = Json::array();
        }
        Json dims = Json::array();
        for (const auto &d : s.dimensions) {
            dims.push_back(d.first);
            // Each dimension becomes a key of the item itself, as in "Cor": ["Azul"]. The
            // `variations` list below carries the names, without which a reader could not tell
            // these keys from the fixed ones.
            it[d.first] = Json::array({d.second});
        }
        it["variations"] = dims;
        it["images"] =
            Json::array({{{"imageId", "1" + s.sku_id},
                          {"imageLabel", ""},
                          {"imageTag", ""},
                          {"imageUrl", "https://" + opt.account + ".vteximg.com.br/arquivos/ids/1" +
                                           s.sku_id + "/foto.jpg"},
                          {"imageText", s.name}}});
        Json sellers = Json::array();
        if (s.has_seller) {
            // Unlimited stock appears as 10000 units and a kit as 0, so the search alone does not
            // reveal either. A correct reader needs the inventory and, for a kit, its components.
            const std::int64_t avail = s.is_kit ? 0 : (s.unlimited() ? 10000 : s.available());
            // A SKU without a price still gets this offer, with Price 0, quantity 0 and not
            // available, even if its warehouses hold units.
            sellers.push_back({{"sellerId", "1"},
                               {"sellerName", "Loja " + opt.account},
                               {"addToCartLink",
                                "https://" + opt.account +
                                    ".vtexcommercestable.com.br/checkout/cart/add?sku=" + s.sku_id +
                                    "&qty=1&seller=1&sc=1"},
                               {"sellerDefault", true},
                               {"commertialOffer",
                                {{"Price", s.price},
                                 {"ListPrice", s.list_price},
                                 {"PriceWithoutDiscount", s.price},
                                 {"RewardValue", 0},
                                 {"PriceValidUntil", "2027-12-31T23:59:59Z"},
                                 {"AvailableQuantity", s.price > 0 ? avail : 0},
                                 {"IsAvailable", s.price > 0 && avail > 0},
                                 {"Tax", 0},
                                 {"CacheVersionUsedToCallCheckout", ""}}}});
        }
        it["sellers"] = sellers;
        items.push_back(std::move(it));
    }
    j["items"] = std::move(items);
    return j;
}

// ---------------------------------------------------------------------------------------------
// The order detail document, one section at a time. Every section draws its random parts from
// the order's own generator in document order, so a detail is the same on every read.

namespace {

// What the section writers share while one detail is written. `r` is a reference, so each draw in
// a section moves the generator for the sections after it. `t_auth` and `t_inv` are set for every
// order, and `g.authorized` and `g.invoiced` decide whether they may be shown.
struct DetailDoc {
    JsonOut &j;
    Rng &r;
    const VtexStoreOptions &opt;
    int index;
    const VtexOrderTruth &o;
    const OrderGen &g;
    const Customer &c;
    std::int64_t t0, t_auth, t_inv;
};

void write_head(DetailDoc &d) {
    JsonOut &j = d.j;
    const VtexOrderTruth &o = d.o;
    j.kv("orderId", o.orderId);
    // The list entry computes the same number from the order's index, so the two must change
    // together.
    j.kv("sequence", std::to_string(500000 + d.index));
    j.kv("marketplaceOrderId", "");
    j.kv("marketplaceServicesEndpoint", "http://oms." + d.opt.account + ".vtex.com.br/api/oms");
    j.kv("sellerOrderId", "00-" + o.orderId);
    j.kv("origin", "Marketplace");
    j.kv("affiliateId", "");
    j.kv("salesChannel", "1");
    j.kv_null("merchantName");
    j.kv("status", o.status);
    j.kv("workflowIsInError", false);
    j.kv("statusDescription", STATUSES[d.g.status].description);
    j.kv("value", o.totalValue);
    j.kv("creationDate", o.creationDate);
    // The rule is repeated in last_change_ms, which supplies the list entry: invoice, else
    // approval, else two minutes after creation. Change both or the list and the detail disagree.
    j.kv("lastChange", vtex_doc_time(d.g.invoiced     ? d.t_inv
                                     : d.g.authorized ? d.t_auth
                                                      : d.t0 + 120'000));
    // The id without its last three characters, the "-01".
    j.kv("orderGroup", o.orderId.substr(0, o.orderId.size() - 3));
}

void write_totals(DetailDoc &d) {
    JsonOut &j = d.j;
    // The lines add up to the order's value: two units at 5990 sold for 5391 give items 11980,
    // discounts -1198 and, with shipping of 1490, 12272. Discounts are negative or zero, and a
    // gift takes its whole price off.
    std::int64_t items_total = 0, discounts = 0;
    for (const auto &it : d.o.items) {
        items_total += it.price * it.quantity;
        discounts += (it.selling_price - it.price) * it.quantity;
    }
    auto total = [&](const char *id, const char *name, std::int64_t value) {
        j.obj().kv("id", id).kv("name", name).kv("value", value).end_obj();
    };
    j.key("totals").arr();
    total("Items", "Total dos Itens", items_total);
    total("Discounts", "Total dos Descontos", discounts);
    total("Shipping", "Total do Frete", d.g.shipping);
    total("Tax", "Total da Taxa", 0);
    j.end_arr();
}

void write_items(DetailDoc &d) {
    JsonOut &j = d.j;
    const std::string img = "https://" + d.opt.account + ".vteximg.com.br/arquivos/ids/1";
    j.key("items").arr();
    for (std::size_t k = 0; k < d.o.items.size(); ++k) {
        const auto &it = d.o.items[k];
        j.obj();
        j.kv("uniqueId", d.r.hex(32));
        j.kv("id", it.sku_id);
        j.kv("productId", it.product_id);
        j.kv_null("ean");
        j.kv("lockId", "00-" + d.o.orderId);
        j.kv("quantity", it.quantity);
        j.kv("seller", "1");
        j.kv("name", it.name);
        j.kv("refId", it.ref_id);
        j.kv("price", it.price);
        j.kv("listPrice", it.price);
        j.kv_null("manualPrice");
        j.kv("imageUrl", img + it.sku_id + "-55-55/foto.jpg");
        j.kv("detailUrl", "/produto-" + it.product_id + "/p");
        j.kv("sellerSku", it.sku_id);
        j.kv_null("priceValidUntil");
        j.kv("commission", 0);
        j.kv("tax", 0);
        j.kv("measurementUnit", "un");
        j.key("unitMultiplier").dbl(1.0);
        // `selling_null` has one entry per item in the same order, gifts included, so the index
        // fits both.
        if (d.g.selling_null[k])
            j.kv_null("sellingPrice");
        else
            j.kv("sellingPrice", it.selling_price);
        // Judged by the truth and not by what was just written: an item whose selling price went
        // out as null holds its full price there and is not a gift.
        j.kv("isGift", it.selling_price == 0);
        j.key("additionalInfo")
            .obj()
            .kv("brandName", "Morvelta Moda")
            .kv("brandId", "2000001")
            .end_obj();
        j.end_obj();
    }
    j.end_arr();
    j.key("marketplaceItems").arr().end_arr();
}

void write_client(DetailDoc &d) {
    JsonOut &j = d.j;
    const Customer &c = d.c;
    j.key("clientProfileData").obj();
    j.kv("id", c.profile_id);
    j.kv("email", c.email_masked);
    j.kv("firstName", c.first);
    j.kv("lastName", c.last);
    j.kv("documentType", "cpf");
    j.kv("document", c.document);
    j.kv("phone", c.phone);
    for (const char *k :
         {"corporateName", "tradeName", "corporateDocument", "stateInscription", "corporatePhone"})
        j.kv_null(k);
    j.kv("isCorporate", false);
    j.key("userProfileId").str_or_null(c.user_profile_id, !c.has_upid);
    j.kv_null("customerClass");
    j.end_obj();
    j.kv_null("giftRegistryData");
}

void write_marketing(DetailDoc &d) {
    JsonOut &j = d.j;
    const OrderGen &g = d.g;
    // Returns before the coupon is drawn, so the sections after it see different values than with
    // marketing data. This does no harm, because `utm` is fixed per order and the path is the same
    // on each read.
    if (g.utm < 0) {
        j.kv_null("marketingData");
        return;
    }
    const Utm &u = UTMS[static_cast<std::size_t>(g.utm)];
    j.key("marketingData").obj();
    j.kv("id", "marketingData");
    j.kv("utmSource", u.source);
    j.kv_null("utmPartner");
    j.key("utmMedium").str_or_null(u.medium, g.utm_nulls);
    j.kv("utmCampaign", g.utm_nulls ? std::string() : CAMPAIGNS[g.campaign]);
    // A coupon appears on one in five orders with marketing data, independently of the utm fields.
    j.key("coupon").str_or_null("BEMVINDO10", !d.r.chance(0.2));
    j.kv("utmiCampaign", "").kv("utmipage", "").kv("utmiPart", "");
    j.key("marketingTags").arr().end_arr();
    j.end_obj();
}

void write_shipping(DetailDoc &d) {
    JsonOut &j = d.j;
    Rng &r = d.r;
    j.key("ratesAndBenefitsData").obj().kv("id", "ratesAndBenefitsData");
    j.key("rateAndBenefitsIdentifiers").arr().end_arr().end_obj();
    j.key("shippingData").obj().kv("id", "shippingData").key("address").obj();
    j.kv("addressType", "residential");
    j.kv("receiverName", d.c.first + " " + d.c.last);
    j.kv("postalCode",
         std::to_string(r.between(10000, 99999)) + "-" + std::to_string(r.between(100, 999)));
    const bool sp = r.chance(0.5);
    j.kv("city", sp ? "São Paulo" : "Rio de Janeiro");
    j.kv("state", sp ? "SP" : "RJ");
    j.kv("country", "BRA");
    j.kv("street", "Rua das Flores");
    j.kv("number", std::to_string(r.between(1, 2000)));
    j.kv("neighborhood", "Centro");
    j.kv_null("complement");
    j.end_obj().key("logisticsInfo").arr().end_arr().end_obj();
}

// The acquirer's answer of one payment; an empty object when it gave none.
void write_connector_responses(DetailDoc &d, const PaymentGen &p) {
    JsonOut &j = d.j;
    j.key("connectorResponses").obj();
    if (!p.conn_empty) {
        // Written as "none of the others", so any word in REFUSAL_STATUSES counts as refused
        // without being listed here.
        const bool refused = p.conn_status != "approved" && p.conn_status != "authorized" &&
                             p.conn_status != "undefined";
        const CardRefusal &rf = REFUSALS[p.refusal];
        const std::string message = refused ? rf.message
                                    : p.conn_status == "undefined"
                                        ? "Aguardando retorno da adquirente"
                                        : "Transação autorizada";
        // A payment still waiting for its acquirer has no code. The lower-case form below then
        // leaves the key out, while the other one writes ReturnCode as null.
        const std::string code = refused ? rf.code : p.conn_status == "undefined" ? "" : "00";
        j.kv("Tid", d.r.hex(20));
        j.kv("acquirer", d.r.pick(ACQUIRERS));
        // The number is drawn even when null is written, because the argument is evaluated first.
        // The draws that follow therefore do not depend on whether the payment was refused.
        j.key("authId").str_or_null(std::to_string(d.r.between(100000, 999999)), refused);
        j.kv("status", p.conn_status);
        if (p.lower_keys) {
            j.kv("message", message);
            if (!code.empty())
                j.kv("code", code);
        } else {
            j.kv("Message", message);
            j.key("ReturnCode").str_or_null(code, code.empty());
        }
    }
    j.end_obj();
}

void write_antifraud(DetailDoc &d, const PaymentGen &p) {
    // The key is missing altogether in this case, unlike riskData, which is written as null when
    // there is none.
    if (p.af_status.empty())
        return;
    JsonOut &j = d.j;
    j.key("antifraudData").obj();
    j.kv("status", p.af_status);
    j.key(p.af_alt_keys ? "Score" : "score");
    // As text the half point is cut off, so 35.5 becomes "35". As a number it stays 35.5, and a
    // whole score is written as an integer without a decimal part.
    if (p.af_score_text)
        j.str(std::to_string(static_cast<long long>(p.af_score)));
    else if (p.af_score == std::floor(p.af_score))
        j.num(static_cast<std::int64_t>(p.af_score));
    else
        j.dbl(p.af_score);
    j.kv(p.af_alt_keys ? "provider" : "antifraudProvider", p.af_provider);
    j.end_obj();
}

// One transaction with its single payment.
void write_transaction(DetailDoc &d, const PaymentGen &p, bool active) {
    JsonOut &j = d.j;
    Rng &r = d.r;
    const std::string system = p.kind == PayKind::Pix      ? "Pix"
                               : p.kind == PayKind::Boleto ? "Boleto Bancário"
                                                           : CARDS[p.card];
    const bool card = p.kind == PayKind::Card;
    j.obj();
    j.kv("isActive", active);
    j.kv("transactionId", r.hex(32));
    j.kv("merchantName", d.opt.account);
    j.key("payments").arr().obj();
    j.kv("id", r.hex(32));
    j.kv("paymentSystem", std::to_string(p.kind == PayKind::Pix      ? 125
                                         : p.kind == PayKind::Boleto ? 6
                                                                     : 2 + p.card));
    j.kv("paymentSystemName", system);
    j.kv("value", p.value);
    // Only a card draws its instalments. Pix and boleto are always paid in one.
    j.kv("installments", card ? r.between(1, 10) : std::int64_t{1});
    j.kv("referenceValue", p.value);
    j.kv_null("cardHolder");
    j.key("firstDigits").str_or_null("411111", !card);
    // This and the other drawn values nearby are produced for every kind of payment and hidden
    // behind null where they do not apply.
    j.key("lastDigits").str_or_null(std::to_string(r.between(1000, 9999)), !card);
    j.key("url").str_or_null("https://" + d.opt.account +
                                 ".vtexpayments.com.br/BankIssuedInvoice/Transaction/" + r.hex(32),
                             p.kind != PayKind::Boleto);
    j.kv_null("giftCardId");
    j.key("tid").str_or_null(r.hex(20), !card);
    j.kv_null("dueDate");
    j.kv("status", p.status);
    write_connector_responses(d, p);
    write_antifraud(d, p);
    j.end_obj().end_arr(); // the payment, the payments
    j.end_obj();           // the transaction
}

// Repeated attempts are separate transactions; the last one is the active one.
void write_payments(DetailDoc &d) {
    JsonOut &j = d.j;
    const auto &payments = d.g.payments;
    j.key("paymentData").obj().key("giftCards").arr().end_arr().key("transactions").arr();
    // Relies on draw_attempts storing the deciding payment last. With a single payment, that one
    // is active.
    for (std::size_t k = 0; k < payments.size(); ++k)
        write_transaction(d, payments[k], k + 1 == payments.size());
    j.end_arr().end_obj();
}

void write_order_state(DetailDoc &d) {
    JsonOut &j = d.j;
    const OrderGen &g = d.g;
    j.key("packageAttachment").obj().key("packages").arr().end_arr().end_obj();
    j.key("sellers")
        .arr()
        .obj()
        .kv("id", "1")
        .kv("name", "Loja " + d.opt.account)
        .kv("logo", "")
        .end_obj()
        .end_arr();
    j.kv_null("callCenterOperatorData");
    j.kv("followUpEmail", d.r.hex(32) + "@ct.vtex.com.br");
    j.kv_null("lastMessage");
    j.kv("hostname", d.opt.account);
    j.kv_null("invoiceData");
    j.kv_null("changesAttachment");
    if (g.note < 0) {
        j.kv_null("openTextField");
    } else {
        j.key("openTextField").obj();
        // Values from 100 on are fraud notes, so 101 is the second of them, and values below 100
        // index the ordinary notes.
        j.kv("value", g.note >= 100 ? FRAUD_NOTES[static_cast<std::size_t>(g.note - 100)]
                                    : NOTES[static_cast<std::size_t>(g.note)]);
        j.end_obj();
    }
    j.kv("roundingError", 0);
    j.kv("orderFormId", d.r.hex(32));
    j.kv_null("commercialConditionData");
    j.kv("isCompleted", true);
    j.kv_null("customData");
    j.key("storePreferencesData").obj().kv("countryCode", "BRA").kv("currencyCode", "BRL");
    j.kv("currencyLocale", 1046)
        .kv("currencySymbol", "R$")
        .kv("timeZone", "E. South America Standard Time")
        .end_obj();
    j.kv("allowCancellation", d.o.status != "canceled" && d.o.status != "invoiced");
    j.kv("allowEdition", false);
    j.kv("isCheckedIn", false);
    // The time is computed either way, and the flag decides between it and null. An order may be
    // invoiced by status and still show null in invoicedDate, because draw_flow leaves out a few
    // dates.
    j.key("authorizedDate").str_or_null(vtex_doc_time(d.t_auth), !g.authorized);
    j.key("invoicedDate").str_or_null(vtex_doc_time(d.t_inv), !g.invoiced);
    // Null for cancelled orders as well: their reason is found in cancellationData only.
    j.kv_null("cancelReason");
}

void write_cancellation(DetailDoc &d) {
    JsonOut &j = d.j;
    Rng &r = d.r;
    const CancelKind cancel = d.g.cancel;
    if (d.o.status != "canceled") {
        j.kv_null("cancellationData");
        return;
    }
    j.key("cancellationData").obj();
    // At most one of the four flags is true. PaymentRefused, Unknown and FraudReason set none of
    // them, so the reason has to come from the text or from the payments.
    j.kv("RequestedByUser", cancel == CancelKind::ByUser || cancel == CancelKind::Reason);
    j.kv("RequestedBySystem", cancel == CancelKind::System || cancel == CancelKind::Fulfillment);
    j.kv("RequestedBySellerNotification", false);
    j.kv("RequestedByPaymentNotification", cancel == CancelKind::PaymentNotification);
    switch (cancel) {
    case CancelKind::Reason:
        // The capital of the key varies from order to order, so readers have to accept both
        // spellings.
        j.kv(r.chance(0.5) ? "Reason" : "reason", CANCEL_REASONS[d.g.cancel_text]);
        break;
    case CancelKind::FraudReason:
        j.kv("Reason", FRAUD_REASONS[d.g.cancel_text]);
        break;
    case CancelKind::Fulfillment:
        // A fulfilment cancellation has a null reason and a system one an empty string. In both
        // cases only the source tells what happened.
        j.kv_null("Reason");
        j.kv("CancellationSource", r.pick(CANCEL_SOURCES_FULFILLMENT));
        break;
    case CancelKind::System:
        j.kv("Reason", "");
        j.kv(r.chance(0.5) ? "CancellationSource" : "cancellationSource",
             r.pick(CANCEL_SOURCES_SYSTEM));
        break;
    // PaymentRefused, PaymentNotification, ByUser and Unknown all come here with a null reason.
    // Apart from the flags above, nothing in this section tells them apart.
    default:
        j.kv_null("Reason");
        break;
    }
    j.kv("CancellationDate", vtex_doc_time(d.t0 + r.between(3'600'000, 5 * DAY_MS)));
    j.end_obj();
}

void write_risk(DetailDoc &d) {
    JsonOut &j = d.j;
    const OrderGen &g = d.g;
    if (g.risk_decision.empty()) {
        j.kv_null("riskData");
        return;
    }
    j.key("riskData").obj();
    j.kv(g.risk_alt_keys ? "Decision" : "decision", g.risk_decision);
    j.kv(g.risk_alt_keys ? "Score" : "score", g.risk_score);
    j.kv("provider", "VTEX Risk");
    j.end_obj();
}

// Status history, oldest first.
void write_status_track(DetailDoc &d) {
    JsonOut &j = d.j;
    const OrderGen &g = d.g;
    const std::string &status = d.o.status;
    auto step = [&](const char *name, const char *description, std::int64_t at) {
        j.obj()
            .kv("status", name)
            .kv("description", description)
            .kv("date", vtex_doc_time(at))
            .end_obj();
    };
    j.key("statusTrack").arr();
    step("order-created", "Pedido realizado", d.t0);
    step("payment-pending", "Aguardando pagamento", d.t0 + 1000);
    // The times keep the history ascending: approval comes 1 to 60 minutes after creation,
    // handling one minute later, the invoice at least an hour after approval and a cancellation
    // four hours after creation.
    if (g.authorized)
        step("payment-approved", "Pagamento aprovado", d.t_auth);
    // An invoiced order passed through handling first. It keeps this step even when its invoice
    // has no date and the invoiced step is left out.
    if (status == "handling" || status == "invoiced")
        step("handling", "Preparando entrega", d.t_auth + 60'000);
    if (g.invoiced)
        step("invoiced", "Faturado", d.t_inv);
    if (status == "payment-denied")
        step("payment-denied", "Pagamento negado", d.t0 + 300'000);
    if (status == "canceled")
        step("canceled",
             g.cancel == CancelKind::FraudReason ? "Cancelado por suspeita de fraude" : "Cancelado",
             d.t0 + 4 * 3'600'000);
    j.end_arr();
}

} // namespace

std::int64_t VtexStore::Impl::last_change_ms(int i) const {
    // The detail's first two draws, made the same way (see detail()).
    const OrderGen &g = gens[static_cast<std::size_t>(i)];
    // Must be the seed and the two draws of detail(), in the same order and with the same bounds.
    // A draw added in front of them there, and not here, would make the list's lastChange differ
    // from the detail's.
    Rng r(detail::mix_seed(opt.seed, static_cast<std::uint64_t>(i) + 17));
    const std::int64_t t0 = orders[static_cast<std::size_t>(i)].creation_ms;
    const std::int64_t t_auth = t0 + r.between(60'000, 3'600'000);
    const std::int64_t t_inv = t_auth + r.between(3'600'000, 3 * DAY_MS);
    return g.invoiced ? t_inv : g.authorized ? t_auth : t0 + 120'000;
}

std::string VtexStore::Impl::detail(int i) const {
    const VtexOrderTruth &o = orders[static_cast<std::size_t>(i)];
    const OrderGen &g = gens[static_cast<std::size_t>(i)];
    // The seed depends on the store and the order's index alone, so details can be asked for in
    // any order and come out the same. Adding 17 keeps the first index clear of the numbers 1 to 4
    // that the constructor uses.
    Rng r(detail::mix_seed(opt.seed, static_cast<std::uint64_t>(i) + 17));
    const std::int64_t t0 = o.creation_ms;
    // Approval comes between a minute and an hour after creation, the invoice between an hour and
    // three days after that. Both are drawn for every order, needed or not, so the draws of the
    // sections start at the same point.
    const std::int64_t t_auth = t0 + r.between(60'000, 3'600'000);
    const std::int64_t t_inv = t_auth + r.between(3'600'000, 3 * DAY_MS);
    JsonOut j;
    DetailDoc d{j,  r,      opt,  i, o, g, customers[static_cast<std::size_t>(g.customer)],
                t0, t_auth, t_inv};
    j.obj();
    write_head(d);
    write_totals(d);
    write_items(d);
    write_client(d);
    write_marketing(d);
    write_shipping(d);
    write_payments(d);
    write_order_state(d);
    write_cancellation(d);
    write_risk(d);
    write_status_track(d);
    j.end_obj();
    return j.take();
}

VtexStore::VtexStore(const VtexStoreOptions &opt) : m(std::make_unique<Impl>()) {
    // The options must be in place first, since the build steps read them from the Impl.
    m->opt = opt;
    // Each part has a generator of its own, so one part's options do not disturb the parts before
    // it: asking for 5,000 orders instead of 1,000 leaves the catalogue and the stock of a seed as
    // they were.
    Rng catalogue(detail::mix_seed(opt.seed, 1));
    Rng inventory(detail::mix_seed(opt.seed, 2));
    Rng customers(detail::mix_seed(opt.seed, 3));
    Rng orders(detail::mix_seed(opt.seed, 4));
    m->build_catalogue(catalogue);
    m->build_inventory(inventory);
    m->build_customers(customers);
    m->build_orders(orders);
}

// Defined here, where Impl is complete: the unique_ptr in the header could not delete it there.
VtexStore::~VtexStore() = default;

const VtexStoreOptions &VtexStore::options() const { return m->opt; }

const std::vector<VtexOrderTruth> &VtexStore::orders() const { return m->orders; }

std::vector<const VtexOrderTruth *> VtexStore::orders_between(std::int64_t from_ms,
                                                              std::int64_t to_ms) const {
    // Finds the first order at or after `from_ms` by binary search and walks on until one is past
    // `to_ms`. The pointers lead into the store and stay valid as long as it exists. A range that
    // ends before it starts gives an empty list.
    std::vector<const VtexOrderTruth *> out;
    auto lo =
        std::lower_bound(m->orders.begin(), m->orders.end(), from_ms,
                         [](const VtexOrderTruth &o, std::int64_t t) { return o.creation_ms < t; });
    for (auto it = lo; it != m->orders.end() && it->creation_ms <= to_ms; ++it)
        out.push_back(&*it);
    return out;
}

const VtexOrderTruth *VtexStore::order(const std::string &order_id) const {
    // An unknown id gives a null pointer, and the caller has to check for it.
    auto it = m->order_by_id.find(order_id);
    return it == m->order_by_id.end() ? nullptr : &m->orders[static_cast<std::size_t>(it->second)];
}

const std::vector<VtexProductTruth> &VtexStore::products() const { return m->products; }
const std::vector<VtexSkuTruth> &VtexStore::skus() const { return m->skus; }

const VtexSkuTruth *VtexStore::sku(const std::string &sku_id) const {
    auto it = m->sku_by_id.find(sku_id);
    return it == m->sku_by_id.end() ? nullptr : &m->skus[static_cast<std::size_t>(it->second)];
}

std::vector<VtexStockTruth> VtexStore::expected_stock() const {
    std::vector<VtexStockTruth> out;
    for (int pidx : m->listed_products) {
        for (int sidx : m->products[static_cast<std::size_t>(pidx)].skus) {
            const auto &s = m->skus[static_cast<std::size_t>(sidx)];
            // SKUs without a price produce no row at all, which is different from a row with 0
            // units.
            if (s.price <= 0)
                continue;
            VtexStockTruth t;
            t.sku_id = s.sku_id;
            if (s.is_kit) {
                // A kit without components says nothing about its stock, so it starts out
                // unverified.
                bool unverified = s.kit_items.empty();
                bool all_unlimited = true;
                std::int64_t best = std::numeric_limits<std::int64_t>::max();
                for (const auto &[id, amount] : s.kit_items) {
                    const VtexSkuTruth *c = sku(id);
                    // One component that is unknown, or whose inventory cannot be read, makes the
                    // whole kit unverified, whatever the others hold.
                    if (!c || !c->inventory_found) {
                        unverified = true;
                        continue;
                    }
                    // An unlimited component never limits the kit, so it is left out of the
                    // minimum. If all are unlimited, so is the kit.
                    if (c->unlimited())
                        continue;
                    all_unlimited = false;
                    // The scarcest component decides: 7 units at 2 per kit make 3 kits, 5 units at
                    // 1 per kit make 5, so the kit has 3. Whole division drops the odd unit, and
                    // the max guards against dividing by zero.
                    best = std::min(best, c->available() / std::max(amount, 1));
                }
                // An unverified kit keeps a quantity of 0 with its flag set, so that the 0 can be
                // told from a real stock-out.
                if (unverified)
                    t.kit_unverified = true;
                else if (all_unlimited) {
                    t.qtd = 99999;
                    t.unlimited = true;
                } else {
                    t.qtd = std::max<std::int64_t>(best, 0);
                }
            } else if (s.inventory_found) {
                // Unlimited stock is reported as 99999 with the flag set, for plain SKUs as for
                // kits. A SKU whose inventory is not found keeps its row, with 0 units and no
                // flag.
                t.unlimited = s.unlimited();
                t.qtd = t.unlimited ? 99999 : s.available();
            }
            out.push_back(std::move(t));
        }
    }
    return out;
}

const std::map<std::string, std::string> &VtexStore::real_emails() const { return m->emails; }

std::string VtexStore::order_detail_json(const std::string &order_id) const {
    auto it = m->order_by_id.find(order_id);
    if (it == m->order_by_id.end())
        return {};
    return m->detail(it->second);
}

std::string VtexStore::order_list_entry_json(const VtexOrderTruth &o) const {
    // The index comes from the address, so `o` must be an element of this store's orders() and not
    // a copy. A copy would give a meaningless index into `gens`.
    const auto i = static_cast<std::size_t>(&o - m->orders.data());
    const OrderGen &g = m->gens[i];
    std::string names;
    // Lists every payment, earlier attempts included, in the order they were made: two tries and
    // the final card can read "Visa, Elo, Visa".
    for (const auto &p : g.payments) {
        if (!names.empty())
            names += ", ";
        names += p.kind == PayKind::Pix      ? "Pix"
                 : p.kind == PayKind::Boleto ? "Boleto Bancário"
                                             : CARDS[p.card];
    }
    JsonOut j;
    j.obj();
    j.kv("orderId", o.orderId);
    j.kv("creationDate", o.creationDate);
    j.kv("clientName", o.clientName);
    j.kv_null("items");
    j.kv("totalValue", o.totalValue);
    j.kv("paymentNames", names);
    j.kv("status", o.status);
    j.kv("statusDescription", STATUSES[g.status].description);
    j.kv_null("marketPlaceOrderId");
    j.kv("sequence", std::to_string(500000 + i));
    j.kv("salesChannel", "1");
    j.kv("affiliateId", "");
    j.kv("origin", "Marketplace");
    j.kv("workflowInErrorState", false);
    j.kv("workflowInRetry", false);
    j.kv_null("lastMessageUnread");
    j.kv_null("ShippingEstimatedDate");
    j.kv("orderIsComplete", true);
    j.kv_null("listId");
    j.kv_null("listType");
    // Null here even for approved orders, so the date has to be read from the detail.
    j.kv_null("authorizedDate");
    j.kv_null("callCenterOperatorName");
    j.kv("totalItems", o.totalItems);
    j.kv("currencyCode", "BRL");
    j.kv("lastChange", vtex_doc_time(m->last_change_ms(static_cast<int>(i))));
    j.end_obj();
    return j.take();
}

std::string VtexStore::variations_json(const std::string &product_id) const {
    auto it = m->product_by_id.find(product_id);
    if (it == m->product_by_id.end())
        return {};
    const auto &p = m->products[static_cast<std::size_t>(it->second)];
    Json dims = Json::array();
    Json dims_map = Json::object();
    Json skus = Json::array();
    for (int idx : p.skus) {
        const auto &s = m->skus[static_cast<std::size_t>(idx)];
        Json d = Json::object();
        for (const auto &[name, value] : s.dimensions) {
            // Names and values are kept in the order they first appear, without repeats: SKUs in
            // Azul M and Azul G give Cor ["Azul"] and Tamanho ["M", "G"].
            if (!dims_map.contains(name)) {
                dims.push_back(name);
                dims_map[name] = Json::array();
            }
            auto &vals = dims_map[name];
            if (std::find(vals.begin(), vals.end(), value) == vals.end())
                vals.push_back(value);
            d[name] = value;
        }
        // The same figure as in the search document: 10000 for unlimited stock and 0 for a kit.
        const std::int64_t avail = s.is_kit ? 0 : (s.unlimited() ? 10000 : s.available());
        // Two differences from the search document: ids are numbers here and strings there, and
        // prices are in cents here and in reais there, so 59.90 reads 5990.
        skus.push_back({{"sku", std::stoll(s.sku_id)},
                        {"skuname", s.name},
                        {"dimensions", d},
                        {"available", s.price > 0 && avail > 0},
                        {"availablequantity", s.price > 0 ? avail : 0},
                        {"cacheVersionUsedToCallCheckout", nullptr},
                        {"listPrice", cents(s.list_price)},
                        {"bestPrice", cents(s.price)},
                        {"spotPrice", cents(s.price)},
                        {"installments", 1},
                        {"installmentsValue", cents(s.price)},
                        {"installmentsInsterestRate", 0},
                        {"image", "https://" + m->opt.account + ".vteximg.com.br/arquivos/ids/1" +
                                      s.sku_id + "-292-292/foto.jpg"},
                        {"sellerId", "1"},
                        {"seller", "Loja " + m->opt.account},
                        {"measures",
                         {{"cubicweight", 0.2},
                          {"height", 5},
                          {"length", 30},
                          {"weight", 300},
                          {"width", 20}}},
                        {"unitMultiplier", 1.0},
                        {"rewardValue", 0}});
    }
    Json j;
    j["productId"] = std::stoll(p.product_id);
    j["name"] = p.name;
    j["salesChannel"] = "1";
    j["available"] = true;
    j["displayMode"] = "lista";
    j["dimensions"] = dims;
    j["dimensionsInputType"] = Json::object();
    j["dimensionsMap"] = dims_map;
    j["skus"] = skus;
    return j.dump();
}

std::string VtexStore::inventory_json(const std::string &sku_id) const {
    const VtexSkuTruth *s = sku(sku_id);
    // An empty string means not found. A kit is found and answers with an empty balance, because
    // it has no warehouses of its own.
    if (!s || !s->inventory_found)
        return {};
    Json balance = Json::array();
    for (const auto &w : s->warehouses) {
        balance.push_back({{"warehouseId", w.id},
                           {"warehouseName", w.name},
                           {"totalQuantity", w.total},
                           {"reservedQuantity", w.reserved},
                           {"hasUnlimitedQuantity", w.unlimited},
                           {"timeToRefill", nullptr},
                           {"dateOfSupplyUtc", nullptr},
                           {"leadTime", "00:00:00"}});
    }
    return Json{{"skuId", s->sku_id}, {"balance", balance}}.dump();
}

std::string VtexStore::products_json(const std::vector<std::string> &product_ids, int from,
                                     int to) const {
    // The set removes repeated ids and makes each lookup cheap. The answer follows the catalogue's
    // order and not that of the request, and unknown ids are skipped silently.
    const std::unordered_set<std::string> wanted(product_ids.begin(), product_ids.end());
    Json list = Json::array();
    int index = 0;
    for (int pidx : m->listed_products) {
        const auto &p = m->products[static_cast<std::size_t>(pidx)];
        if (!wanted.count(p.product_id))
            continue;
        // `index` counts matching products from 0, not positions in the catalogue: with two
        // matches, 1 to 1 gives the second one.
        if (index >= from && index <= to)
            list.push_back(m->product_json(p));
        ++index;
    }
    return list.dump();
}

std::string VtexStore::product_ids_json(int from, int to) const {
    const int n = catalogue_size();
    Json data = Json::object();
    // Positions start at 1, hence the minus one below. A start below 1 is raised to 1, and a range
    // past the end gives an empty object.
    for (int i = std::max(from, 1); i <= to && i <= n; ++i) {
        const auto &p = m->products[static_cast<std::size_t>(
            m->listed_products[static_cast<std::size_t>(i - 1)])];
        Json ids = Json::array();
        for (int k : p.skus)
            ids.push_back(std::stoll(m->skus[static_cast<std::size_t>(k)].sku_id));
        data[p.product_id] = std::move(ids);
    }
    // `from` is repeated as asked and `to` is cut to the size: 201 to 450 in a catalogue of 230
    // products answers with to 230 and total 230.
    return Json{{"data", std::move(data)},
                {"range", {{"total", n}, {"from", from}, {"to", std::min(to, n)}}}}
        .dump();
}

std::string VtexStore::search_json(int from, int to) const {
    Json list = Json::array();
    const int n = catalogue_size();
    // Positions start at 0 here, unlike in product_ids_json. Out-of-range bounds are cut, and a
    // range wholly past the end gives an empty list. The limits on the size of a range are not
    // applied here.
    for (int i = std::max(from, 0); i <= to && i < n; ++i)
        list.push_back(m->product_json(m->products[static_cast<std::size_t>(
            m->listed_products[static_cast<std::size_t>(i)])]));
    return list.dump();
}

bool VtexStore::lists_product(const std::string &product_id) const {
    // The map is filled for listed products only, so the product id of a hidden kit component
    // answers false.
    return m->product_by_id.count(product_id) > 0;
}

int VtexStore::catalogue_size() const { return static_cast<int>(m->listed_products.size()); }

} // namespace morvelta::simulador
