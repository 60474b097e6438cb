#include "ruptura/vendas_perdidas.h"

#include "common/brt.h"
#include "common/dates.h"
#include "common/numero_br.h"
#include "common/text.h"
#include "ruptura/detail/analise_passos.h"
#include "ruptura/leitores.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace morvelta::ruptura {

namespace {

using Dia = std::chrono::sys_days;

std::optional<Dia> dia_de(std::string_view iso) {
    const auto d = parse_iso_day(iso);
    if (!d)
        return std::nullopt;
    return Dia(*d);
}

std::string iso_de(Dia d) {
    const std::chrono::year_month_day ymd{d};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return out;
}

std::int64_t dias_entre(Dia de, Dia ate) { return (ate - de).count() + 1; }

/// The days of the period a SKU's history covers, and how many of them it spent at 0.
struct DiasSku {
    std::int64_t zerado = 0;
    std::int64_t cobertos = 0;
};

/// A SKU's quantity holds from its row's day until the day before its next row; the last row
/// holds to the end of the period. Days before the SKU's first row are not known.
DiasSku dias_do_sku(std::vector<std::pair<Dia, std::int64_t>> &pontos, Dia a, Dia b) {
    std::sort(pontos.begin(), pontos.end());
    DiasSku r;
    for (std::size_t i = 0; i < pontos.size(); ++i) {
        const Dia ini = std::max(pontos[i].first, a);
        Dia fim = i + 1 < pontos.size() ? pontos[i + 1].first - std::chrono::days(1) : b;
        fim = std::min(fim, b);
        if (fim < ini)
            continue;
        const std::int64_t n = dias_entre(ini, fim);
        r.cobertos += n;
        if (pontos[i].second == 0)
            r.zerado += n;
    }
    return r;
}

/// The revenue per session the estimate multiplies by, or why there is none.
struct ReceitaPorSessao {
    std::string fonte; // "ga_organico", "pedidos" or empty
    double receita = 0;
    double sessoes = 0;
    std::string motivo; // when `fonte` is empty
};

ReceitaPorSessao receita_por_sessao(const StockOutResult &r, const AnalyticsData *analytics) {
    ReceitaPorSessao out;
    double receita_org = 0, sessoes_org = 0, sessoes_canais = 0;
    for (const AnalyticsChannelRow &c : r.canais_ga) {
        sessoes_canais += c.sessoes;
        if (canal_organico(c.canal)) {
            receita_org += c.receita;
            sessoes_org += c.sessoes;
        }
    }
    if (receita_org > 0 && sessoes_org > 0) {
        out.fonte = "ga_organico";
        out.receita = receita_org;
        out.sessoes = sessoes_org;
        return out;
    }
    double sessoes_lidas = sessoes_canais;
    if (r.canais_ga.empty() && analytics)
        for (const AnalyticsPageRow &p : analytics->por_pagina)
            sessoes_lidas += p.sessoes;
    const StockOutSummary &s = r.resumo;
    if (s.tem_dados_financeiros && s.receita_faturada > 0 && sessoes_lidas > 0) {
        out.fonte = "pedidos";
        out.receita = s.receita_faturada;
        out.sessoes = sessoes_lidas;
        return out;
    }
    std::string ga = r.canais_ga.empty()
                         ? "o arquivo do GA nao traz a tabela por canal com a receita da busca "
                           "organica"
                         : "o GA nao trouxe receita e sessoes da busca organica";
    std::string pedidos;
    if (!s.tem_dados_financeiros)
        pedidos = "nenhum periodo de pedidos foi informado";
    else if (s.receita_faturada <= 0)
        pedidos = "os pedidos do periodo nao tem receita faturada";
    else
        pedidos = "nenhuma sessao foi lida do GA";
    out.motivo = "Vendas perdidas nao estimadas: " + ga + " e " + pedidos +
                 ". Importe o relatorio de aquisicao do GA com receita ou informe o periodo de "
                 "pedidos.";
    return out;
}

std::string metodo_de(const ReceitaPorSessao &rs, double por_sessao) {
    std::string m = "Vendas perdidas = cliques no periodo × parcela dos dias sem estoque "
                    "(historico de snapshots) × receita por sessao ";
    if (rs.fonte == "ga_organico")
        m += "organica (" + brl(por_sessao) + " = " + brl(rs.receita) + " ÷ " +
             decimal_br(rs.sessoes, 0) + " sessoes da busca organica no GA).";
    else
        m += "(" + brl(por_sessao) + " = " + brl(rs.receita) +
             " faturados nos pedidos do periodo ÷ " + decimal_br(rs.sessoes, 0) +
             " sessoes lidas do GA).";
    return m;
}

/// A SKU's stock-history figures within the period.
struct SkuNoPeriodo {
    bool coberto = false;
    DiasSku dias;
};

/// A product line's SKUs as the restock list and the estimate read them.
struct ProdutoEmRisco {
    const StockOutLine *linha = nullptr;
    std::vector<const LegacyStockItem *> skus; // counted SKUs in stock-list order
};

std::string frase_reposicao(const Reposicao &rep, const VendasPerdidas &vp) {
    if (rep.itens.empty())
        return "Nenhum SKU de produto procurado esta sem estoque ou abaixo do limite nesta "
               "analise.";
    std::unordered_set<std::string> zerados, todos;
    double cliques_zerados = 0, cliques_todos = 0;
    for (const ReposicaoItem &it : rep.itens) {
        if (todos.insert(it.caminho).second)
            cliques_todos += it.cliques;
        if (it.qtd_atual == 0 && zerados.insert(it.caminho).second)
            cliques_zerados += it.cliques;
    }
    const bool sem = !zerados.empty();
    const std::size_t n = sem ? zerados.size() : todos.size();
    const double cliques = sem ? cliques_zerados : cliques_todos;
    std::string f =
        inteiro_br(static_cast<std::int64_t>(n)) + (n == 1 ? " produto " : " produtos ") +
        (sem ? "sem estoque" : "com estoque baixo") + (n == 1 ? " concentra " : " concentram ") +
        decimal_br(std::trunc(cliques), 0) + " cliques no periodo";
    if (vp.total_estimado)
        f += "; as vendas perdidas estimadas somam " + brl(*vp.total_estimado);
    return f + ".";
}

void preencher_origem(StockOutResult &r, const ComplementoRuptura &c,
                      const std::optional<std::pair<std::string, std::string>> &trafego) {
    OrigemDados &o = r.origem;
    o.estoque_lido_em = iso_brt(c.estoque_lido_em);
    o.fonte_busca = c.busca_google ? "google" : "arquivo";
    o.fonte_ga = c.ga_google ? "google" : "arquivo";
    if (r.periodo_busca)
        o.periodo_trafego = r.periodo_busca;
    else if (r.periodo_ga)
        o.periodo_trafego = r.periodo_ga;
    else if (trafego)
        o.periodo_trafego = dia_br(trafego->first) + " a " + dia_br(trafego->second);

    const auto pdf = c.pedidos_df ? dia_de(*c.pedidos_df) : std::nullopt;
    const auto pdt = c.pedidos_dt ? dia_de(*c.pedidos_dt) : std::nullopt;
    if (!pdf || !pdt)
        return;
    const std::string pedidos = dia_br(*c.pedidos_df) + " a " + dia_br(*c.pedidos_dt);
    if (!trafego) {
        o.aviso_periodos = "O periodo do trafego nao foi identificado nos arquivos: confira se ele "
                           "cobre o periodo dos pedidos (" +
                           pedidos + ") antes de comparar os numeros.";
        return;
    }
    const Dia tdf = *dia_de(trafego->first), tdt = *dia_de(trafego->second);
    if (tdt < *pdf || *pdt < tdf)
        o.aviso_periodos = "Atencao: o periodo do trafego (" + dia_br(trafego->first) + " a " +
                           dia_br(trafego->second) + ") e o dos pedidos (" + pedidos +
                           ") nao se sobrepoem; os cliques e os pedidos falam de dias "
                           "diferentes.";
}

} // namespace

bool canal_organico(std::string_view canal) {
    const std::string c = ascii_lower(trim(_sem_acento(canal)));
    return c.starts_with("organic search") || c.starts_with("busca organica") ||
           c.starts_with("pesquisa organica");
}

std::optional<std::pair<std::string, std::string>> periodo_iso(std::string_view texto) {
    unsigned d1 = 0, m1 = 0, d2 = 0, m2 = 0;
    int y1 = 0, y2 = 0, lidos = 0;
    const std::string t = trim(texto);
    if (std::sscanf(t.c_str(), "%2u/%2u/%4d a %2u/%2u/%4d%n", &d1, &m1, &y1, &d2, &m2, &y2,
                    &lidos) != 6 ||
        static_cast<std::size_t>(lidos) != t.size())
        return std::nullopt;
    const std::chrono::year_month_day a{std::chrono::year(y1), std::chrono::month(m1),
                                        std::chrono::day(d1)};
    const std::chrono::year_month_day b{std::chrono::year(y2), std::chrono::month(m2),
                                        std::chrono::day(d2)};
    if (!a.ok() || !b.ok() || Dia(b) < Dia(a))
        return std::nullopt;
    return std::pair(iso_de(Dia(a)), iso_de(Dia(b)));
}

std::optional<std::pair<std::string, std::string>>
periodo_trafego(const StockOutResult &r,
                const std::optional<std::pair<std::string, std::string>> &periodo_google) {
    std::optional<std::pair<std::string, std::string>> t;
    if (r.periodo_busca)
        t = periodo_iso(*r.periodo_busca);
    if (!t && r.periodo_ga)
        t = periodo_iso(*r.periodo_ga);
    if (!t && periodo_google) {
        const auto a = dia_de(periodo_google->first), b = dia_de(periodo_google->second);
        if (a && b && *a <= *b)
            t = periodo_google;
    }
    return t;
}

void completar_ruptura(StockOutResult &r, const ComplementoRuptura &c) {
    const auto trafego = periodo_trafego(r, c.periodo_google);
    preencher_origem(r, c, trafego);

    // The product lines with their counted SKUs.
    std::vector<ProdutoEmRisco> produtos;
    GruposPorCaminho grupos;
    if (c.estoque)
        grupos = agrupar_estoque_por_produto(*c.estoque);
    for (const StockOutLine &l : r.linhas) {
        if (l.tipo != "Produto")
            continue;
        ProdutoEmRisco p;
        p.linha = &l;
        if (const GrupoProduto *g = grupos.find(l.caminho))
            for (const LegacyStockItem *it : g->itens)
                if (sku_contado(*it))
                    p.skus.push_back(it);
        produtos.push_back(std::move(p));
    }

    VendasPerdidas &vp = r.vendas_perdidas;
    vp = VendasPerdidas{};
    if (trafego) {
        vp.periodo_df = trafego->first;
        vp.periodo_dt = trafego->second;
        vp.dias_periodo = dias_entre(*dia_de(trafego->first), *dia_de(trafego->second));
    }

    // Each SKU's days at 0 in the period, for the SKUs of the products at risk only.
    std::unordered_map<std::string, SkuNoPeriodo> por_sku;
    const bool com_historico = c.historico != nullptr;
    if (!com_historico) {
        vp.estado = "sem_historico";
        vp.aviso = "Agende snapshots de estoque deste cliente (tela Agendamentos) para estimar as "
                   "vendas perdidas pelos dias sem estoque de cada produto.";
    } else if (!trafego) {
        vp.estado = "sem_periodo";
        vp.aviso = "Vendas perdidas nao estimadas: o periodo do trafego nao foi identificado nos "
                   "arquivos, e sem ele nao da para contar os dias sem estoque.";
    } else {
        const Dia a = *dia_de(trafego->first), b = *dia_de(trafego->second);
        std::unordered_map<std::string, std::vector<std::pair<Dia, std::int64_t>>> pontos;
        for (const ProdutoEmRisco &p : produtos)
            for (const LegacyStockItem *it : p.skus)
                pontos.try_emplace(trim(it->sku_id));
        std::optional<Dia> primeiro;
        for (const HistoricoEstoqueLinha &h : *c.historico) {
            const auto d = dia_de(h.data);
            if (!d || *d > b)
                continue;
            primeiro = primeiro ? std::min(*primeiro, *d) : *d;
            if (auto it = pontos.find(trim(h.sku_id)); it != pontos.end())
                it->second.emplace_back(*d, h.quantidade);
        }
        if (!primeiro) {
            vp.estado = "fora_do_periodo";
            vp.aviso = "Vendas perdidas nao estimadas: o historico de estoque deste cliente "
                       "comeca depois do periodo do trafego (" +
                       dia_br(trafego->first) + " a " + dia_br(trafego->second) + ").";
        } else {
            vp.dias_cobertos = dias_entre(std::max(*primeiro, a), b);
            for (auto &[sku, pts] : pontos) {
                SkuNoPeriodo s;
                s.dias = dias_do_sku(pts, a, b);
                s.coberto = s.dias.cobertos > 0;
                por_sku.emplace(sku, s);
            }
            if (vp.dias_cobertos < vp.dias_periodo)
                vp.aviso = "O historico de estoque cobre " + inteiro_br(vp.dias_cobertos) +
                           " dos " + inteiro_br(vp.dias_periodo) + " dias do periodo (desde " +
                           dia_br(iso_de(std::max(*primeiro, a))) +
                           "); cada SKU conta so os dias em que o historico ja o conhecia.";
            const ReceitaPorSessao rs = receita_por_sessao(r, c.analytics);
            if (rs.fonte.empty()) {
                vp.estado = "sem_receita";
                vp.aviso = vp.aviso.empty() ? rs.motivo : rs.motivo + " " + vp.aviso;
                vp.metodo = "Dias sem estoque contados no historico de snapshots: a quantidade de "
                            "cada SKU vale do dia de uma mudanca ate a seguinte.";
            } else {
                vp.estado = "calculado";
                vp.fonte_receita = rs.fonte;
                vp.receita_base = rs.receita;
                vp.sessoes_base = rs.sessoes;
                vp.receita_por_sessao = rs.receita / rs.sessoes;
                vp.metodo = metodo_de(rs, *vp.receita_por_sessao);
                vp.total_estimado = 0.0;
            }
        }
    }

    // Per product: the mean over its covered SKUs of their days at 0 and of their share of
    // the days covered. With every SKU out for the whole period the share is 1; with half of
    // them, 0.5: the same weighting as the clicks at risk.
    for (const ProdutoEmRisco &p : produtos) {
        const StockOutLine &l = *p.linha;
        VendaPerdidaProduto v;
        v.produto = l.produto;
        v.categoria = l.categoria;
        v.caminho = l.caminho;
        v.referencia = l.referencia;
        v.situacao = l.situacao;
        v.cliques = l.cliques;
        v.skus = static_cast<std::int64_t>(p.skus.size());
        double soma_dias = 0, soma_pct = 0;
        for (const LegacyStockItem *it : p.skus) {
            const auto s = por_sku.find(trim(it->sku_id));
            if (s == por_sku.end() || !s->second.coberto)
                continue;
            ++v.skus_com_historico;
            soma_dias += static_cast<double>(s->second.dias.zerado);
            soma_pct += static_cast<double>(s->second.dias.zerado) /
                        static_cast<double>(s->second.dias.cobertos);
        }
        if (v.skus_com_historico > 0) {
            const auto n = static_cast<double>(v.skus_com_historico);
            v.dias_sem_estoque = soma_dias / n;
            v.pct_periodo = soma_pct / n;
            if (vp.receita_por_sessao) {
                v.valor_estimado = l.cliques * *v.pct_periodo * *vp.receita_por_sessao;
                *vp.total_estimado += *v.valor_estimado;
            }
        }
        vp.produtos.push_back(std::move(v));
    }
    std::stable_sort(vp.produtos.begin(), vp.produtos.end(), [](const auto &x, const auto &y) {
        return std::tuple(x.valor_estimado.value_or(-1), x.pct_periodo.value_or(-1), x.cliques) >
               std::tuple(y.valor_estimado.value_or(-1), y.pct_periodo.value_or(-1), y.cliques);
    });

    // The restock list: every counted SKU at or below the limit of a product at risk.
    Reposicao &rep = r.reposicao;
    rep = Reposicao{};
    for (const ProdutoEmRisco &p : produtos) {
        const StockOutLine &l = *p.linha;
        std::int64_t cobertos = 0;
        for (const LegacyStockItem *it : p.skus)
            if (auto s = por_sku.find(trim(it->sku_id)); s != por_sku.end() && s->second.coberto)
                ++cobertos;
        const auto total = static_cast<double>(std::max<std::size_t>(p.skus.size(), 1));
        for (const LegacyStockItem *it : p.skus) {
            if (it->qtd > c.limite)
                continue;
            ReposicaoItem item;
            item.sku_id = it->sku_id;
            item.referencia = it->referencia;
            item.nome = it->nome.empty() ? l.produto : it->nome;
            item.variacao = it->variacao;
            item.caminho = l.caminho;
            item.qtd_atual = it->qtd;
            item.cliques = l.cliques;
            item.cliques_risco = it->qtd == 0 ? l.cliques / total : 0.0;
            if (auto s = por_sku.find(trim(it->sku_id)); s != por_sku.end() && s->second.coberto) {
                item.dias_sem_estoque = s->second.dias.zerado;
                if (vp.receita_por_sessao)
                    item.valor_estimado = l.cliques *
                                          (static_cast<double>(s->second.dias.zerado) /
                                           static_cast<double>(s->second.dias.cobertos)) /
                                          static_cast<double>(cobertos) * *vp.receita_por_sessao;
            }
            rep.itens.push_back(std::move(item));
        }
    }
    // By the estimate when there is one (a SKU whose history is unknown counts 0 there), then
    // by the clicks at risk, the page's clicks and the lowest quantity.
    const bool por_valor = vp.estado == "calculado";
    std::stable_sort(rep.itens.begin(), rep.itens.end(), [por_valor](const auto &x, const auto &y) {
        const auto chave = [por_valor](const ReposicaoItem &i) {
            return std::tuple(por_valor ? i.valor_estimado.value_or(0.0) : 0.0, i.cliques_risco,
                              i.cliques, -i.qtd_atual);
        };
        return chave(x) > chave(y);
    });
    rep.frase = frase_reposicao(rep, vp);
}

} // namespace morvelta::ruptura
