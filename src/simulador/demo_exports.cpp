// The demo store's Search Console and GA4 exports, drawn against its catalogue.

#include "simulador/demo_exports.h"

#include "common/brt.h"
#include "common/text.h"
#include "ooxml/xlsx_file.h"
#include "simulador/detail/calendar.h"
#include "simulador/detail/rng.h"
#include "simulador/detail/store_seed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>
#include <xlsxwriter.h>

namespace morvelta::simulador {

using detail::Rng;

namespace {

using Demand = DemoDemand;

double round_to(double x, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(x * f) / f;
}

Demand demand(Rng &r, std::string key, std::int64_t lo, std::int64_t hi) {
    // Demand is skewed: a few pages take most clicks.
    const double u = r.unit();
    Demand d;
    d.key = std::move(key);
    d.clicks = std::floor(static_cast<double>(lo) + u * u * static_cast<double>(hi - lo));
    const auto per_click = static_cast<double>(r.between(12, 70));
    d.impressions = d.clicks * per_click + static_cast<double>(r.between(0, 40));
    d.position = round_to(1.0 + r.unit() * 24.0, 1);
    return d;
}

} // namespace

std::vector<DemoDemand> demo_sought_pages(const VtexStore &store) {
    Rng r(detail::mix_seed(store.options().seed, 0xDE30));
    std::vector<Demand> pages;
    std::set<std::string> categories;
    for (const auto &p : store.products()) {
        for (const auto &c : p.categories) {
            std::string path;
            for (std::size_t at = 1; at < c.size();) {
                const auto end = c.find('/', at);
                path += "/" + detail::slug(c.substr(at, end - at));
                at = end == std::string::npos ? c.size() : end + 1;
            }
            categories.insert(path);
        }
        if (!p.link_text.empty() && r.chance(0.75))
            pages.push_back(demand(r, "/" + p.link_text + "/p", 1, 600));
    }
    for (const auto &c : categories)
        pages.push_back(demand(r, c, 15, 650));
    for (const auto &path : demo_pages_outside_catalogue())
        pages.push_back(demand(r, path, 5, 300));
    std::stable_sort(pages.begin(), pages.end(),
                     [](const Demand &a, const Demand &b) { return a.clicks > b.clicks; });
    return pages;
}

namespace {

double total_clicks(const std::vector<Demand> &pages) {
    double sum = 0;
    for (const auto &p : pages)
        sum += p.clicks;
    return sum;
}

// "20250101" of "2025-01-01".
std::string compact_day(const std::string &ymd) {
    std::string out;
    for (char c : ymd)
        if (c != '-')
            out.push_back(c);
    return out;
}

// "01/01/2025" of "2025-01-01".
std::string display_day(const std::string &ymd) {
    return ymd.substr(8, 2) + "/" + ymd.substr(5, 2) + "/" + ymd.substr(0, 4);
}

// "1/31/25" of "2025-01-31", as US English writes a day.
std::string us_day(const std::string &ymd) {
    return std::to_string(std::stoi(ymd.substr(5, 2))) + "/" +
           std::to_string(std::stoi(ymd.substr(8, 2))) + "/" + ymd.substr(2, 2);
}

// Every write is checked: a cell the library refused would leave a broken export behind.
void ok(lxw_error err, const char *what) {
    if (err != LXW_NO_ERROR)
        throw std::runtime_error(std::string("Falha ao montar a planilha de demonstracao (") +
                                 what + "): " + lxw_strerror(err));
}

void text(lxw_worksheet *ws, lxw_row_t row, lxw_col_t col, const std::string &value,
          lxw_format *f = nullptr) {
    ok(worksheet_write_string(ws, row, col, value.c_str(), f), "texto");
}

void number(lxw_worksheet *ws, lxw_row_t row, lxw_col_t col, double value,
            lxw_format *f = nullptr) {
    ok(worksheet_write_number(ws, row, col, value, f), "numero");
}

[[noreturn]] void demo_failed(const std::string &message) { throw std::runtime_error(message); }

constexpr ooxml::XlsxTexts DEMO_TEXTS{"Nao foi possivel iniciar a planilha de demonstracao",
                                      "Falha ao gravar a planilha de demonstracao: ",
                                      "Falha ao ler a planilha de demonstracao gravada",
                                      demo_failed};

// A demo export: its workbook, with a fixed creation instant so that the bytes are the same
// from one run to the next.
class TempWorkbook {
  public:
    TempWorkbook() : m_file(DEMO_TEXTS) {
        m_props.created = static_cast<time_t>(detail::days_from_civil(2025, 2, 1) * detail::DAY_S);
        m_props.author = m_author.data();
        ok(workbook_set_properties(m_file.workbook(), &m_props), "propriedades");
    }

    lxw_worksheet *sheet(const char *name) {
        lxw_worksheet *ws = workbook_add_worksheet(m_file.workbook(), name);
        if (!ws)
            throw std::runtime_error(std::string("Nao foi possivel criar a aba ") + name);
        return ws;
    }
    lxw_format *format(const char *num_format, bool bold = false) {
        lxw_format *f = workbook_add_format(m_file.workbook());
        if (!f)
            throw std::runtime_error(
                "Nao foi possivel criar um formato da planilha de demonstracao");
        if (num_format)
            format_set_num_format(f, num_format);
        if (bold)
            format_set_bold(f);
        return f;
    }
    std::string finish() { return m_file.finish(); }

  private:
    std::string m_author = "Google Search Console";
    lxw_doc_properties m_props{};
    ooxml::XlsxFile m_file;
};

struct Formats {
    lxw_format *header, *ctr, *position;
};

// One sheet of Search Console's layout: `first` over the first column, then clicks,
// impressions, CTR and position.
void demand_sheet(TempWorkbook &book, const Formats &f, DemoLanguage language, const char *name,
                  const char *first, const std::vector<Demand> &rows, double first_width) {
    lxw_worksheet *ws = book.sheet(name);
    const bool en = language == DemoLanguage::English;
    const char *heads[] = {first, en ? "Clicks" : "Cliques", en ? "Impressions" : "Impressões",
                           "CTR", en ? "Position" : "Posição"};
    for (lxw_col_t c = 0; c < 5; ++c)
        text(ws, 0, c, heads[c], f.header);
    ok(worksheet_set_column(ws, 0, 0, first_width, nullptr), "largura");
    ok(worksheet_set_column(ws, 1, 4, 12, nullptr), "largura");
    lxw_row_t row = 1;
    for (const auto &d : rows) {
        text(ws, row, 0, d.key);
        number(ws, row, 1, d.clicks);
        number(ws, row, 2, d.impressions);
        number(ws, row, 3, d.impressions > 0 ? d.clicks / d.impressions : 0, f.ctr);
        number(ws, row, 4, d.position, f.position);
        ++row;
    }
}

// Rows that split `total` clicks (and impressions in proportion) by the given shares.
std::vector<Demand> split(Rng &r, double clicks, double impressions,
                          const std::vector<std::pair<std::string, double>> &shares) {
    std::vector<Demand> out;
    for (const auto &[key, share] : shares) {
        Demand d;
        d.key = key;
        d.clicks = std::floor(clicks * share);
        d.impressions = std::floor(impressions * share);
        d.position = round_to(4.0 + r.unit() * 12.0, 1);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<Demand> daily(Rng &r, double clicks, double impressions,
                          const DemoExportPeriod &period) {
    const std::int64_t first = detail::day_start_s(period.first_day, 0) / detail::DAY_S;
    const std::int64_t last =
        std::max(first, detail::day_start_s(period.last_day, 0) / detail::DAY_S);
    const double days = static_cast<double>(last - first + 1);
    std::vector<Demand> out;
    for (std::int64_t day = first; day <= last; ++day) {
        const double wave = 0.85 + 0.3 * r.unit();
        Demand d;
        d.key = detail::stamp_of(day * detail::DAY_S, ' ').substr(0, 10);
        d.clicks = std::floor(clicks / days * wave);
        d.impressions = std::floor(impressions / days * wave);
        d.position = round_to(6.0 + r.unit() * 4.0, 1);
        out.push_back(std::move(d));
    }
    return out;
}

// Searches named after the catalogue: the first two words of product names, lower-cased.
std::vector<Demand> queries(Rng &r, const VtexStore &store) {
    std::vector<Demand> out;
    std::set<std::string> seen;
    for (const auto &p : store.products()) {
        const auto second = p.name.find(' ', p.name.find(' ') + 1);
        std::string q = ascii_lower(p.name.substr(0, second));
        if (q.rfind("kit ", 0) == 0 || !seen.insert(q).second)
            continue;
        out.push_back(demand(r, q, 2, 260));
        if (out.size() == 20)
            break;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Demand &a, const Demand &b) { return a.clicks > b.clicks; });
    return out;
}

} // namespace

// An address as Search Console writes it: the site, the path, the query of a search page.
std::string demo_page_address(const std::string &path) {
    if (path == "/busca")
        return std::string(DEMO_SITE) + "/busca?q=camiseta+azul";
    return std::string(DEMO_SITE) + (path.empty() ? "/" : path);
}

const std::vector<std::string> &demo_pages_outside_catalogue() {
    static const std::vector<std::string> PAGES = {
        "",                                   // the home page
        "/tenis-runner-classico-9001/p",      // a product taken out of the catalogue
        "/jaqueta-corta-vento-edicao-2023/p", // another one
        "/colecao-verao",
        "/busca",
        "/blog/como-escolher-o-tamanho-certo",
        "/institucional/trocas-e-devolucoes",
    };
    return PAGES;
}

DemoExportPeriod demo_export_period(std::chrono::system_clock::time_point now) {
    const std::int64_t today = detail::day_start_s(hoje_brt(now), 0) / detail::DAY_S;
    auto day = [](std::int64_t d) {
        return detail::stamp_of(d * detail::DAY_S, ' ').substr(0, 10);
    };
    return {day(today - 30), day(today - 1)};
}

std::string demo_search_console_xlsx(const VtexStore &store, const DemoExportPeriod &period,
                                     DemoLanguage language) {
    const std::vector<Demand> pages = demo_sought_pages(store);
    const double clicks = total_clicks(pages);
    double impressions = 0;
    for (const auto &p : pages)
        impressions += p.impressions;
    Rng r(detail::mix_seed(store.options().seed, 0xDE31));
    const bool en = language == DemoLanguage::English;

    TempWorkbook book;
    const Formats f{book.format(nullptr, true), book.format("0.00%"), book.format("0.0")};
    demand_sheet(book, f, language, en ? "Chart" : "Gráfico", en ? "Date" : "Data",
                 daily(r, clicks, impressions, period), 12);
    demand_sheet(book, f, language, en ? "Queries" : "Consultas",
                 en ? "Top queries" : "Principais consultas", queries(r, store), 36);
    std::vector<Demand> addressed = pages;
    for (auto &p : addressed)
        p.key = demo_page_address(p.key);
    demand_sheet(book, f, language, en ? "Pages" : "Páginas",
                 en ? "Top pages" : "Páginas principais", addressed, 70);
    const auto countries =
        en ? std::vector<std::pair<std::string, double>>{{"Brazil", 0.96},
                                                         {"Portugal", 0.02},
                                                         {"United States", 0.01},
                                                         {"Argentina", 0.01}}
           : std::vector<std::pair<std::string, double>>{{"Brasil", 0.96},
                                                         {"Portugal", 0.02},
                                                         {"Estados Unidos", 0.01},
                                                         {"Argentina", 0.01}};
    demand_sheet(book, f, language, en ? "Countries" : "Países", en ? "Country" : "País",
                 split(r, clicks, impressions, countries), 20);
    const auto devices = en ? std::vector<std::pair<std::string, double>>{{"Mobile", 0.68},
                                                                          {"Desktop", 0.29},
                                                                          {"Tablet", 0.03}}
                            : std::vector<std::pair<std::string, double>>{
                                  {"Celular", 0.68}, {"Computador", 0.29}, {"Tablet", 0.03}};
    demand_sheet(book, f, language, en ? "Devices" : "Dispositivos", en ? "Device" : "Dispositivo",
                 split(r, clicks, impressions, devices), 16);
    // Search Console writes the filters last, after the pages.
    lxw_worksheet *filters = book.sheet(en ? "Filters" : "Filtros");
    text(filters, 0, 0, en ? "Filter" : "Filtro", f.header);
    text(filters, 0, 1, en ? "Value" : "Valor", f.header);
    text(filters, 1, 0, en ? "Search type" : "Tipo de pesquisa");
    text(filters, 1, 1, "Web");
    text(filters, 2, 0, en ? "Date" : "Data");
    text(filters, 2, 1,
         en ? us_day(period.first_day) + " - " + us_day(period.last_day)
            : display_day(period.first_day) + " - " + display_day(period.last_day));
    ok(worksheet_set_column(filters, 0, 1, 24, nullptr), "largura");
    return book.finish();
}

std::vector<DemoChannel> demo_channels(const VtexStore &store) {
    // Organic search brings somewhat more sessions than Search Console counts clicks (some
    // visitors come back within the session); the other channels share the rest.
    const double organic = std::floor(total_clicks(demo_sought_pages(store)) * 1.3);
    Rng r(detail::mix_seed(store.options().seed, 0xDE32));
    const std::vector<std::pair<const char *, double>> shares = {
        {"Organic Search", 1.0}, {"Direct", 0.55}, {"Paid Search", 0.48}, {"Organic Social", 0.3},
        {"Paid Social", 0.22},   {"Email", 0.12},  {"Referral", 0.07},    {"Unassigned", 0.02}};
    std::vector<DemoChannel> out;
    for (const auto &[name, share] : shares) {
        DemoChannel c;
        c.name = name;
        c.sessions = std::floor(organic * share);
        c.users = std::floor(c.sessions * (0.7 + 0.2 * r.unit()));
        c.revenue = round_to(c.sessions * (0.8 + 2.4 * r.unit()), 2);
        c.engagement = round_to(0.35 + 0.4 * r.unit(), 4);
        out.push_back(std::move(c));
    }
    return out;
}

namespace {

std::string ga_comments(const char *title, const DemoExportPeriod &period, DemoLanguage language) {
    const bool en = language == DemoLanguage::English;
    return std::string("# ----------------------------------------\n# ") + title + "\n" +
           (en ? "# Account: Loja Demo\n# Property: Loja Demo - GA4\n"
               : "# Conta: Loja Demo\n# Propriedade: Loja Demo - GA4\n") +
           "# ----------------------------------------\n# \n" +
           (en ? "# All Users\n# Start date: " : "# Todos os usuários\n# Data de início: ") +
           compact_day(period.first_day) + (en ? "\n# End date: " : "\n# Data de término: ") +
           compact_day(period.last_day) + "\n# ----------------------------------------\n\n";
}

} // namespace

std::string demo_ga_csv(const VtexStore &store, const DemoExportPeriod &period,
                        DemoLanguage language) {
    if (language == DemoLanguage::Portuguese) {
        std::string out =
            ga_comments("Aquisição de tráfego: Grupo principal de canais da sessão (Grupo de "
                        "canais padrão)",
                        period, language) +
            "Grupo principal de canais da sessão (Grupo de canais padrão),Sessões,"
            "Usuários ativos,Receita total,Taxa de engajamento\n";
        for (const auto &c : demo_channels(store)) {
            char line[160];
            std::snprintf(line, sizeof line, "%s,%.0f,%.0f,%.2f,%.4f\n", c.name.c_str(), c.sessions,
                          c.users, c.revenue, c.engagement);
            out += line;
        }
        return out;
    }
    // The landing pages: somewhat more sessions than Search Console counts clicks, and GA4's
    // "(not set)" landing page (sessions that began without a page view) a third of the way
    // down, written as an empty first cell.
    std::string out = ga_comments("Landing page: Landing page + query string", period, language) +
                      "Landing page + query string,Sessions,Active users,Total revenue\n";
    const std::vector<Demand> pages = demo_sought_pages(store);
    Rng r(detail::mix_seed(store.options().seed, 0xDE33));
    const std::size_t not_set_at = pages.size() / 3;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        char line[400];
        if (i == not_set_at) {
            std::snprintf(line, sizeof line, ",%d,%d,0.00\n",
                          40 + static_cast<int>(r.between(0, 20)),
                          30 + static_cast<int>(r.between(0, 9)));
            out += line;
        }
        const Demand &d = pages[i];
        const double sessions = std::floor(d.clicks * (1.1 + 0.4 * r.unit())) + 1;
        const double users = std::floor(sessions * (0.7 + 0.2 * r.unit()));
        const double revenue = round_to(sessions * (0.5 + 2.0 * r.unit()), 2);
        std::string path = demo_page_address(d.key).substr(std::strlen(DEMO_SITE));
        std::snprintf(line, sizeof line, "%s,%.0f,%.0f,%.2f\n", path.c_str(), sessions, users,
                      revenue);
        out += line;
    }
    return out;
}

} // namespace morvelta::simulador
