// The stock-out deck: ten slides in a fixed order (plus extra table pages), the footer and the
// document properties.

#include "pptx/deck.h"

#include "common/calendar_time.h"
#include "common/clock.h"
#include "common/text.h"
#include "net/http_utils.h"
#include "pptx/detail/deck_parts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>

namespace morvelta::pptx {

using ooxml::Align;

namespace {

struct Level {
    const char *label;
    std::int64_t CategoryRollupRow::*key;
    std::string_view color;
};

const Level LEVELS[] = {
    {"OK", &CategoryRollupRow::ok, GREEN},
    {"Baixo", &CategoryRollupRow::baixo, BLUE},
    {"Alerta", &CategoryRollupRow::alerta, AMBER},
    {"Crítico", &CategoryRollupRow::critico, PURPLE},
    {"Sem estoque", &CategoryRollupRow::sem_estoque, RED},
};

double count(std::int64_t n) { return n > 0 ? static_cast<double>(n) : 0.0; }

bool blank(std::string_view s) { return trim(s).empty(); }

std::string or_else(const std::optional<std::string> &s, std::string fallback) {
    if (s && !blank(*s))
        return *s;
    return fallback;
}

/// Indexes of `v`, ordered by `key` descending; equal keys keep their order.
template <class T>
std::vector<std::size_t> by_desc(const std::vector<T> &v,
                                 const std::function<bool(const T &)> &keep,
                                 const std::function<double(const T &)> &key, std::size_t limit) {
    std::vector<std::size_t> idx;
    std::vector<double> keys(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!keep || keep(v[i])) {
            idx.push_back(i);
            keys[i] = _value(key(v[i]));
        }
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    if (idx.size() > limit)
        idx.resize(limit);
    return idx;
}

std::string local_day(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    const std::tm tm = local_tm(tt);
    char buf[16];
    std::strftime(buf, sizeof buf, "%d/%m/%Y", &tm);
    return buf;
}

void cover(ooxml::Presentation &deck, const std::string &cliente, const std::string &plataforma,
           const StockOutResult &r) {
    const std::string periodo =
        or_else(r.periodo_busca, or_else(r.periodo_ga, "Período conforme arquivos importados"));
    ooxml::Slide &s = _slide(deck, "");
    _text(s, LEFT, 0.6, 8, 0.5, "Morvelta", 22, PURPLE, true);
    // two lines at 48 points need 2.03 inches in the tallest fallback font; the box ends above
    // the client's name
    _text(s, LEFT, 2.1, 11.8, 2.1, "Ruptura de\nestoque", 48, TEXT, true);
    // two lines at 24 points need 1.02 inches, which end above the platform's line
    _text(s, LEFT, 4.32, 11.8, 1.02, _cut_lines(_wrap(cliente, 11.8, 24), 2), 24, PURPLE);
    if (r.origem.estoque_lido_em.empty())
        _text(s, LEFT, 5.38, 11.8, 0.8, _wrap(plataforma + "\n" + periodo, 11.8, 16), 16, MUTED);
    else
        _cover_origem(s, r, plataforma);
    s.notes = "Cliente: " + cliente;
}

void summary(ooxml::Presentation &deck, const StockOutSummary &m) {
    ooxml::Slide &s =
        _slide(deck, "Visão executiva", "Disponibilidade do catálogo e exposição do tráfego");
    _kpi(s, LEFT, 2.02, 3.6, "Produtos sem estoque no catálogo", _pct(m.pct_catalogo_sem_estoque),
         RED);
    _kpi(s, 4.78, 2.02, 3.6, "Cliques em páginas de produto com risco",
         _pct(m.pct_cliques_pdp_risco), PURPLE);
    _kpi(s, 8.95, 2.02, 3.7, "Produtos no relatório de risco", _num(m.produtos_no_relatorio));
    if (m.tem_dados_financeiros) {
        // the lost value counts every loss reason: the label says so, with the stock-out share
        _kpi(s, LEFT, 4.15, 5.4,
             "Valor perdido (todos os motivos); " + _pct(m.pct_valor_perdido_falta_estoque) +
                 " por falta de estoque",
             _brl(m.valor_perdido), RED, 35);
        _kpi(s, 7.15, 4.15, 5.3, "Pedidos classificados como perdidos", _num(m.pedidos_perdidos));
    } else {
        _text(s, LEFT, 4.55, 10.5, 1.05,
              "A análise financeira não está disponível nesta extração. Os indicadores de "
              "catálogo e tráfego permanecem válidos.",
              22, MUTED);
    }
    _note(s, "Produtos e SKUs são unidades diferentes. Tráfego em risco indica exposição à "
             "indisponibilidade, não uma previsão de receita perdida.");
}

void availability(ooxml::Presentation &deck, const Prepared &p) {
    const StockOutSummary &m = p.resultado.resumo;
    double total = 0;
    std::vector<Item> items;
    for (const Nivel &n : p.niveis) {
        total += n.total;
        items.push_back(Item{n.label, n.total, n.color});
    }
    ooxml::Slide &s = _slide(deck, "Disponibilidade por SKU",
                             _num(total) + " SKUs classificados por quantidade disponível");
    if (total <= 0) {
        _empty(s, "Sem dados suficientes para distribuir os SKUs por nível de estoque.");
        return;
    }
    _donut(s, LEFT, 1.9, 4.25, items);
    _text(s, 1.45, 3.25, 2.55, 0.62, _num(total), 32, TEXT, true, Align::center, true);
    _text(s, 1.45, 3.93, 2.55, 0.4, "SKUs", 15, MUTED, false, Align::center);
    _legend(s, 5.5, 2.35, 6.9, items);
    if (m.avisa_me_status == "sim")
        _text(s, 5.5, 5.65, 6.5, 0.6,
              _num(m.catalogo_avisame_ativo) +
                  " produtos com variação zerada em loja com avisa-me ativo.",
              15, MUTED);
    _note(s, "Faixas do catálogo: sem estoque = 0; crítico = 1; alerta = 2 a 5; baixo = 6 a 10; "
             "OK = acima de 10 unidades. Produtos podem ter vários SKUs.");
}

void orders(ooxml::Presentation &deck, const StockOutResult &r) {
    const StockOutSummary &m = r.resumo;
    ooxml::Slide &s =
        _slide(deck, "Pedidos e impacto financeiro",
               "Período dos pedidos: " + or_else(r.periodo_pedidos, "não informado na análise"));
    if (!m.tem_dados_financeiros) {
        _empty(s, "Sem dados financeiros nesta análise. Informe um período de pedidos ao "
                  "executar a Ruptura de Estoque.");
        return;
    }
    const double total = count(m.pedidos_perdidos);
    const double stock = std::min(count(m.pedidos_perdidos_falta_estoque), total);
    const std::vector<Item> items = {{"Falta de estoque", stock, RED},
                                     {"Outros motivos", total - stock, BLUE}};
    if (total > 0) {
        _donut(s, LEFT, 2, 3.7, items);
        _text(s, 1.48, 3.15, 1.95, 0.65, _num(total), 36, TEXT, true, Align::center, true);
        _text(s, 1.2, 3.86, 2.5, 0.7, "pedidos perdidos", 14, MUTED, false, Align::center);
        _legend(s, 4.6, 4.8, 7.8, items);
    } else {
        _text(s, 0.8, 3, 3.4, 1.5, "Nenhum pedido perdido identificado.", 24, GREEN);
    }
    _kpi(s, 4.65, 2, 4.7, "Valor perdido, todos os motivos", _brl(m.valor_perdido), RED, 34);
    _kpi(s, 9.6, 2, 3.1, "Receita faturada", _brl(m.receita_faturada), TEXT, 29);
    _text(s, 4.65, 3.88, 7.9, 0.66,
          _pct(m.pct_perdido_vs_faturado) +
              " do total faturado + perdido corresponde ao valor perdido.",
          16, MUTED);
    _note(s, "Valor perdido inclui todos os motivos classificados pelo sistema. O gráfico separa "
             "quantidades de pedidos, não valores financeiros por motivo.");
}

void categories(ooxml::Presentation &deck, const StockOutResult &r) {
    const auto risk = [](const CategoryRollupRow &c) {
        return count(c.sem_estoque) + count(c.critico) + count(c.alerta) + count(c.baixo);
    };
    std::vector<RankRow> rows;
    for (std::size_t i : by_desc<CategoryRollupRow>(r.categorias_rollup, nullptr, risk, 8)) {
        const CategoryRollupRow &c = r.categorias_rollup[i];
        rows.push_back(
            RankRow{blank(c.categoria) ? "Sem categoria" : c.categoria,
                    {count(c.sem_estoque), count(c.critico) + count(c.alerta) + count(c.baixo)}});
    }
    _rank(deck, "Categorias com maior risco",
          "Até 8 categorias, ordenadas por quantidade de SKUs em risco", rows,
          {"Sem estoque", "Demais níveis de risco"}, {RED, PURPLE},
          "Contagem de SKUs do catálogo, independentemente do tráfego. Demais níveis = crítico, "
          "alerta e baixo. Nomes completos e valores por série nas notas.");
}

void line_table(ooxml::Presentation &deck, const StockOutResult &r, bool produtos) {
    const std::string tipo = produtos ? "Produto" : "Categoria";
    const auto idx = by_desc<StockOutLine>(
        r.linhas, [&](const StockOutLine &l) { return l.tipo == tipo; },
        [](const StockOutLine &l) { return l.cliques_risco; }, produtos ? 8 : 6);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i : idx) {
        const StockOutLine &l = r.linhas[i];
        if (produtos)
            rows.push_back({l.produto, l.categoria, l.situacao, _num(l.cliques_risco)});
        else
            rows.push_back(
                {l.produto, _pct(l.pct_sem_estoque), _num(l.cliques), _num(l.cliques_risco)});
    }
    if (produtos)
        _table_pages(deck, "Produtos prioritários", "Até 8 produtos por cliques em risco",
                     {"PRODUTO", "CATEGORIA", "SITUAÇÃO", "CLIQUES EM RISCO"}, rows,
                     {4.4, 2.55, 2.65, 2.53},
                     "Ruptura total: todas as variações zeradas. Parcial: alguma variação "
                     "zerada. Estoque baixo: limite definido na análise. Nomes completos nas "
                     "notas.");
    else
        _table_pages(deck, "Vitrines prioritárias",
                     "Até 6 páginas de categoria por cliques em risco",
                     {"CATEGORIA", "SEM ESTOQUE", "CLIQUES", "CLIQUES EM RISCO"}, rows,
                     {5.15, 2.3, 1.8, 2.88},
                     "Cliques em risco = cliques da página × proporção de SKUs sem estoque na "
                     "categoria. Páginas diferentes podem ter a mesma categoria.");
}

void organic(ooxml::Presentation &deck, const StockOutSummary &m) {
    ooxml::Slide &s = _slide(deck, "Exposição do tráfego orgânico",
                             "Cliques do Search Console em páginas de produto reconhecidas");
    const double total = std::max(0.0, _value(m.cliques_pdp_total));
    const double risk = std::clamp(_value(m.cliques_pdp_risco), 0.0, total);
    if (total <= 0) {
        _empty(s, "Sem cliques em páginas de produto reconhecidas nesta análise.");
        return;
    }
    const std::vector<Item> items = {{"Produtos com risco", risk, RED},
                                     {"Demais produtos", total - risk, GREEN}};
    _donut(s, LEFT, 1.95, 4.2, items);
    _text(s, 1.38, 3.3, 2.66, 0.72, _pct(risk / total), 34, RED, true, Align::center, true);
    _text(s, 1.45, 4, 2.5, 0.4, "dos cliques", 15, MUTED, false, Align::center);
    _legend(s, 5.5, 2.15, 7, items);
    _kpi(s, 5.5, 4.1, 6.9, "Cliques em risco ponderados, produtos e categorias",
         _num(m.cliques_em_risco_total), PURPLE);
    _note(s, "A rosca usa somente páginas de produto. O indicador ponderado também inclui "
             "categorias e aplica a proporção sem estoque, por isso as bases não devem ser "
             "comparadas diretamente.");
}

void channels(ooxml::Presentation &deck, const StockOutResult &r) {
    std::vector<RankRow> rows;
    for (std::size_t i : by_desc<AnalyticsChannelRow>(
             r.canais_ga, nullptr, [](const AnalyticsChannelRow &c) { return c.sessoes; }, 6)) {
        const AnalyticsChannelRow &c = r.canais_ga[i];
        rows.push_back(RankRow{blank(c.canal) ? "Não informado" : c.canal, {_value(c.sessoes)}});
    }
    _rank(deck, "Canais de aquisição",
          "Sessões no GA4. " + or_else(r.periodo_ga, "Período conforme importação"), rows,
          {"Sessões"}, {BLUE},
          "Até 6 canais com mais sessões no período. Contexto geral da aquisição, sem atribuição "
          "de perda de receita por canal.");
}

void unmatched(ooxml::Presentation &deck, const StockOutResult &r) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> links;
    for (std::size_t i : by_desc<UnmatchedPage>(
             r.nao_encontrados, nullptr, [](const UnmatchedPage &u) { return u.cliques; }, 5)) {
        const UnmatchedPage &u = r.nao_encontrados[i];
        rows.push_back({_pagina_exibida(u.pagina), _num(u.cliques), _num(u.impressoes)});
        links.push_back(u.pagina);
    }
    // a negative count is no count: the pages shown stand in for it
    const double paginas = r.resumo.paginas_nao_identificadas >= 0
                               ? static_cast<double>(r.resumo.paginas_nao_identificadas)
                               : static_cast<double>(rows.size());
    _table_pages(deck, "Páginas sem correspondência",
                 _num(paginas) +
                     " páginas não identificadas no catálogo. Até 5 exemplos por cliques.",
                 {"PÁGINA", "CLIQUES", "IMPRESSÕES"}, rows, {8.1, 1.8, 2.23},
                 "URLs exibidas sem domínio e parâmetros para leitura. Links e URLs completas nas "
                 "notas. Verifique cada página antes de concluir que foi removida.",
                 &links);
}

} // namespace

std::string _pagina_exibida(std::string_view pagina) {
    std::string original(pagina);
    std::string_view rest = pagina;
    // scheme: a letter, then letters, digits, "+", "-" or ".", then ":"
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const unsigned char c = static_cast<unsigned char>(rest[i]);
            scheme = scheme && (std::isalnum(c) || c == '+' || c == '-' || c == '.');
        }
        if (scheme)
            rest.remove_prefix(colon + 1);
    }
    std::string_view netloc;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        netloc = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // an unclosed IPv6 bracket makes the address unsplittable
        if ((netloc.find('[') == std::string_view::npos) !=
            (netloc.find(']') == std::string_view::npos))
            return original;
    }
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    if (!path.empty())
        return net::percent_decode(path);
    std::string_view host =
        netloc.substr(netloc.rfind('@') == std::string_view::npos ? 0 : netloc.rfind('@') + 1);
    if (!host.empty() && host.front() == '[') {
        host = host.substr(1, host.find(']') - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (!host.empty())
        return ascii_lower(host);
    return original;
}

Prepared _prepare(const StockOutResult &resultado) {
    Prepared p{resultado, {}};
    for (const Level &lv : LEVELS) {
        double total = 0;
        for (const CategoryRollupRow &c : resultado.categorias_rollup)
            total += count(c.*lv.key);
        p.niveis.push_back(Nivel{lv.label, total, lv.color});
    }
    return p;
}

void _build_deck(ooxml::Presentation &deck, const std::string &cliente, const Prepared &p,
                 const std::string &plataforma, std::chrono::system_clock::time_point agora) {
    const StockOutResult &r = p.resultado;
    deck.set_size(SLIDE_WIDTH, SLIDE_HEIGHT);
    deck.set_hyperlink_colors(std::string(BLUE), std::string(PURPLE));

    cover(deck, cliente, blank(plataforma) ? "Loja" : plataforma, r);
    summary(deck, r.resumo);
    availability(deck, p);
    orders(deck, r);
    categories(deck, r);
    line_table(deck, r, false);
    line_table(deck, r, true);
    _vendas_perdidas(deck, r);
    organic(deck, r.resumo);
    channels(deck, r);
    unmatched(deck, r);
    _proximos_passos(deck, r);
    _footer(deck, local_day(agora));

    ooxml::DocProperties &props = deck.properties();
    props.author = "Quendral";
    props.title = utf8_prefix("Morvelta | Ruptura de estoque | " + cliente, 255);
    props.subject = "Análise de disponibilidade, tráfego e pedidos";
    props.created = agora;
}

std::string gerar_pptx_ruptura(const std::string &cliente, const StockOutResult &resultado,
                               const std::string &plataforma) {
    ooxml::Presentation deck;
    _build_deck(deck, cliente, _prepare(resultado), plataforma, wall_now());
    return deck.save();
}

} // namespace morvelta::pptx
