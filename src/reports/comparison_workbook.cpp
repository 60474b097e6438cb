#include "common/numero_br.h"
#include "common/rounding.h"
#include "reports/detail/common.h"
#include "reports/detail/order_sheets.h"
#include "reports/order_reports.h"
#include "reports/vocabulary.h"

#include <cmath>

namespace morvelta::reports {

namespace {

/// A figure is a whole number or a decimal: revenue and ticket stay the whole number 0 when
/// there is nothing to sum or divide, and are decimals otherwise.
struct Valor {
    double v = 0;
    bool decimal = false;
};

struct Canal {
    std::string nome;
    std::int64_t pedidos = 0, faturados = 0, cancelados = 0;
    std::int64_t centavos = 0; // invoiced revenue
    double receita() const { return from_cents(centavos); }
};

struct Figuras {
    std::int64_t total = 0, faturados = 0, cancelados = 0;
    Valor receita, ticket;
    std::vector<Canal> canais; // first-seen order
    const Canal *canal(std::string_view nome) const {
        for (const Canal &c : canais)
            if (c.nome == nome)
                return &c;
        return nullptr;
    }
};

Figuras process(const ComparisonPeriod &p) {
    const detail::Faturamento fat = detail::apurar_faturamento(p.orders);
    Figuras f;
    f.total = static_cast<std::int64_t>(p.orders.size());
    f.faturados = static_cast<std::int64_t>(fat.faturados.size());
    f.cancelados = static_cast<std::int64_t>(fat.cancelados.size());
    for (const LegacyOrder &o : p.orders) {
        const LegacyDetail *d = p.utms.find(o.orderId);
        std::string_view nome = d ? canal_vtex(d->s, d->m) : std::string_view("Direto");
        Canal *c = nullptr;
        for (Canal &x : f.canais)
            if (x.nome == nome)
                c = &x;
        if (!c) {
            f.canais.push_back({std::string(nome)});
            c = &f.canais.back();
        }
        ++c->pedidos;
        if (fat.faturado(o.orderId)) {
            ++c->faturados;
            c->centavos += o.totalValue;
        }
        if (fat.cancelado(o.orderId))
            ++c->cancelados;
    }
    if (f.faturados > 0) {
        f.receita = {fat.receita, true};
        f.ticket = {fat.receita / static_cast<double>(f.faturados), true};
    }
    return f;
}

std::string arrow(double a, double b) { return b > a ? "+" : (b < a ? "-" : "="); }

std::string pct(double a, double b) {
    if (a == 0)
        return "N/A";
    // the sign follows the change itself, so a drop too small to show still reads "-0,0%"
    const double r = (b - a) / a;
    return (r < 0 ? "-" : "+") + pct_br(std::fabs(r), 1);
}

std::string_view cor_chg(double a, double b, bool menos_melhor) {
    bool bom = menos_melhor ? b <= a : b >= a;
    return bom ? COR_POSITIVO : COR_NEGATIVO;
}

std::string variacao(double a, double b) { return arrow(a, b) + "  " + pct(a, b); }

/// The bold cell of a change, in `cor`.
lxw_format *f_chg(Sheet &sh, std::string_view cor) {
    return sh.format({_fl(cor), _fn(true), _al(), {}});
}

/// Rows 2 to 7: the header and one row per figure, A's and B's values and the change.
void metricas(Sheet &sh, const Figuras &fa, const Figuras &fb, const std::string &label_a,
              const std::string &label_b) {
    _hdr(
        sh, 2,
        {std::string("Metrica"), label_a, label_b, std::string("Variacao"), {}, {}, {}, {}, {}, {}},
        COR_CABECALHO, 28);

    lxw_format *f_label =
        sh.format({_fl(COR_METRICA), _fn(true), _al(HAlign::esquerda, VAlign::centro), {}});
    lxw_format *f_valor = sh.format({_fl(COR_FAIXA), std::nullopt, _al(), {}});
    lxw_format *f_money =
        sh.format({_fl(COR_FAIXA), std::nullopt, _al(), std::string(MONEY_FORMAT)});

    struct Metrica {
        const char *label;
        Valor a, b;
        bool menos_melhor;
    };
    auto inteiro = [](std::int64_t n) { return Valor{static_cast<double>(n), false}; };
    const Metrica metricas[] = {
        {"Pedidos Totais", inteiro(fa.total), inteiro(fb.total), false},
        {"Pedidos Faturados", inteiro(fa.faturados), inteiro(fb.faturados), false},
        {"Cancelados", inteiro(fa.cancelados), inteiro(fb.cancelados), true},
        {"Receita Fat. (R$)", fa.receita, fb.receita, false},
        {"Ticket Medio (R$)", fa.ticket, fb.ticket, false},
    };
    int row = 3;
    for (const Metrica &m : metricas) {
        sh.height(row, 22);
        sh.write(row, 1, m.label, f_label);
        auto valor = [&](int col, const Valor &v) {
            if (v.decimal)
                sh.write(row, col, round_decimal(v.v, 2), f_money);
            else
                sh.write(row, col, static_cast<std::int64_t>(v.v), f_valor);
        };
        valor(2, m.a);
        valor(3, m.b);
        sh.merge(row, 4, 10, variacao(m.a.v, m.b.v),
                 f_chg(sh, cor_chg(m.a.v, m.b.v, m.menos_melhor)));
        ++row;
    }
}

/// From row 9: the channels present in either period, by B's revenue descending (ties keep
/// first-seen order), each in its channel's colour.
void canais(Sheet &sh, const Figuras &fa, const Figuras &fb, const std::string &label_a,
            const std::string &label_b) {
    std::vector<std::string> nomes;
    for (const Canal &c : fa.canais)
        nomes.push_back(c.nome);
    for (const Canal &c : fb.canais)
        if (!fa.canal(c.nome))
            nomes.push_back(c.nome);
    auto rec_b = [&](const std::string &n) {
        const Canal *c = fb.canal(n);
        return c ? c->centavos : 0;
    };
    std::stable_sort(nomes.begin(), nomes.end(), [&](const std::string &x, const std::string &y) {
        return rec_b(x) > rec_b(y);
    });

    _hdr(sh, 9,
         {std::string("Canal"), "Ped " + label_a, "Can " + label_a, "Rec " + label_a,
          "Ped " + label_b, "Can " + label_b, "Rec " + label_b, std::string("D. Pedidos"),
          std::string("D. Cancel."), std::string("D. Receita")},
         COR_CABECALHO_CANAIS, 28);
    int row = 10;
    const Canal zero{};
    for (const std::string &n : nomes) {
        const Canal *ca = fa.canal(n);
        const Canal *cb = fb.canal(n);
        if (!ca)
            ca = &zero;
        if (!cb)
            cb = &zero;
        std::string_view cor = canal_cor(n);
        lxw_format *f_nome =
            sh.format({_fl(cor), _fn(true), _al(HAlign::esquerda, VAlign::centro), {}});
        lxw_format *f_num = sh.format({_fl(cor), std::nullopt, _al(), {}});
        lxw_format *f_rec = sh.format({_fl(cor), std::nullopt, _al(), std::string(MONEY_FORMAT)});
        sh.height(row, 18);
        sh.write(row, 1, n, f_nome);
        sh.write(row, 2, ca->pedidos, f_num);
        sh.write(row, 3, ca->cancelados, f_num);
        sh.write(row, 4, round_decimal(ca->receita(), 2), f_rec);
        sh.write(row, 5, cb->pedidos, f_num);
        sh.write(row, 6, cb->cancelados, f_num);
        sh.write(row, 7, round_decimal(cb->receita(), 2), f_rec);
        const double pa = double(ca->pedidos), pb = double(cb->pedidos);
        const double xa = double(ca->cancelados), xb = double(cb->cancelados);
        sh.write(row, 8, variacao(pa, pb), f_chg(sh, cor_chg(pa, pb, false)));
        sh.write(row, 9, variacao(xa, xb), f_chg(sh, cor_chg(xa, xb, true)));
        sh.write(row, 10, variacao(ca->receita(), cb->receita()),
                 f_chg(sh, cor_chg(ca->receita(), cb->receita(), false)));
        ++row;
    }
}

} // namespace

std::string build_comparison_excel(const std::string &client_name, const ComparisonPeriod &a,
                                   const ComparisonPeriod &b, const std::string &label_a,
                                   const std::string &label_b, const Clock &clock) {
    Workbook book;
    _selar_autoria(book);
    const std::string stamp = carimbo_brt(clock);
    const Figuras fa = process(a), fb = process(b);

    Sheet sh = book.add_sheet("Comparativo");
    _titulo(sh,
            client_name + "  |  Comparativo  |  " + label_a + "  x  " + label_b + "  |  " + stamp +
                "  |  " + std::string(MARCA_AUTOR),
            10);
    W(sh, {28, 11, 11, 16, 11, 11, 16, 13, 13, 13});
    metricas(sh, fa, fb, label_a, label_b);
    canais(sh, fa, fb, label_a, label_b);
    return book.finish();
}

} // namespace morvelta::reports
