// Orders workbook benchmark: build_excel for 100,000 orders with details and 50,000 stock
// items, against libxlsxwriter writing the same cells with the same formats and no logic
// (values already formatted and sorted, formats made up front). Prints the time of each, their
// ratio, and the peak memory of build_excel beyond its input.
//
//   make bench && build-bench/bench/bench_workbook [orders] [stock] [runs]

#include "common/rounding.h"
#include "domain/estoque.h"
#include "proc_status.h"
#include "reports/order_reports.h"
#include "reports/vocabulary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>
#include <xlsxwriter.h>

using namespace morvelta;
using namespace morvelta::reports;

namespace {

// The one data set both contenders work from: build_excel takes its three parts as they are, and
// make_plan turns them into finished cells. Details are looked up by orderId, so an order and its
// detail must carry the same id.
struct Input {
    std::vector<LegacyOrder> orders;
    LegacyDetails details;
    std::vector<LegacyStockItem> stock;
};

// Builds the data from a fixed seed rather than the clock, so that repeated runs of the program
// work on the same input. Each value depends on how many numbers were drawn before it, so one
// extra rnd() call changes everything generated after it.
Input make_input(std::size_t n_orders, std::size_t n_stock) {
    static const char *sources[][2] = {
        {"google", "cpc"},     {"google shopping", "cpc"}, {"facebook", "social"},
        {"crm", "email"},      {"chatgpt.com", ""},        {"", ""},
        {"google", "organic"}, {"meliuz", "affiliate"},    {"instagram", "paid-social"}};
    // Six of the ten entries are "invoiced", so about 60% of the orders get that status. The % 10
    // below has to follow the length of this array, as the % 9 follows that of sources.
    static const char *statuses[] = {"invoiced",        "invoiced",          "invoiced", "invoiced",
                                     "invoiced",        "invoiced",          "canceled", "handling",
                                     "payment-pending", "ready-for-handling"};
    Input in;
    in.orders.reserve(n_orders);
    in.details.reserve(n_orders);
    unsigned seed = 12345;
    // A linear congruential generator on unsigned arithmetic, which wraps modulo 2^32 by
    // definition. The comma operator stores the new seed first and then returns it without its low
    // 8 bits, the least random ones. Results stay below 16,777,216, enough for the largest modulus
    // used, 10,000,000.
    auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    char buf[64];
    for (std::size_t i = 0; i < n_orders; ++i) {
        LegacyOrder o;
        // The index makes the id unique, from v1000000000-01 upwards, so no detail replaces
        // another in the map.
        std::snprintf(buf, sizeof buf, "v%010zu-01", 1000000000 + i);
        o.orderId = buf;
        // Days stop at 28 and the month is fixed, so every date is valid and falls in the March
        // 2024 period main gives to build_excel. The fixed width matters too: make_plan sorts
        // these dates as text.
        std::snprintf(buf, sizeof buf, "2024-03-%02uT%02u:%02u:%02u.%07uZ", 1 + rnd() % 28,
                      rnd() % 24, rnd() % 60, rnd() % 60, rnd() % 10000000);
        o.creationDate = buf;
        o.clientName = "Cliente " + std::to_string(rnd() % 50000);
        o.totalItems = 1 + rnd() % 5;
        // The amount is in cents; make_plan divides it by 100, so 12345 becomes 123.45.
        o.totalValue = rnd() % 100000;
        o.paymentNames = (rnd() % 2) ? "Pix" : "Cartao de Credito";
        o.status = statuses[rnd() % 10];
        LegacyDetail d;
        const auto &su = sources[rnd() % 9];
        d.s = su[0];
        d.m = su[1];
        d.c = "campanha_" + std::to_string(rnd() % 40);
        d.user_id = "user-" + std::to_string(rnd() % 50000);
        d.email = d.user_id + "@example.com";
        d.nome_cliente = o.clientName;
        d.aprovado = o.status != "payment-pending";
        d.capturado = o.status == "invoiced";
        // The two items per order reach build_excel as part of its input; make_plan reads none of
        // them.
        for (int k = 0; k < 2; ++k) {
            LegacyItem it;
            it.sku_id = std::to_string(1000 + rnd() % 5000);
            it.ref = "REF" + it.sku_id;
            it.nome = "Produto " + it.sku_id;
            it.qtd = 1 + rnd() % 3;
            it.preco_unit = (rnd() % 20000) / 100.0;
            d.items.push_back(std::move(it));
        }
        // Only canceled orders get a reason, and the reason is what puts a row on the lost orders
        // sheet: about 10,000 rows for 100,000 orders.
        if (o.status == "canceled")
            d.motivo_perda = "Cancelado pelo cliente";
        // About one order in 50 lands on the fraud sheet, some 2,000 rows for 100,000 orders.
        if (rnd() % 50 == 0) {
            d.is_fraude = true;
            d.sinais_count = 1 + rnd() % 5;
            d.fraude_tipo = "antifraudData negado | carding";
            d.af_status = "denied";
            d.af_score = std::to_string(rnd() % 100);
        }
        // The detail is stored before the order is moved into its vector, because the key is still
        // read from o.
        in.details.insert_or_assign(o.orderId, std::move(d));
        in.orders.push_back(std::move(o));
    }
    // The quantities include zero, one, a negative and a very large value, so the colour and
    // status rules see their edge cases. With 11 values for thousands of items, ties are frequent,
    // which is why make_plan sorts the stock with a stable sort.
    static const std::int64_t qtds[] = {0, 1, 2, 3, 5, 7, 10, 25, 140, 99999, -1};
    for (std::size_t i = 0; i < n_stock; ++i) {
        LegacyStockItem s;
        s.sku_id = std::to_string(100000 + i);
        s.referencia = "REF-" + s.sku_id;
        s.nome = "Produto de teste numero " + s.sku_id;
        s.variacao = "Cor: Azul | Tamanho: M";
        s.categoria = "Categoria " + std::to_string(i % 30);
        s.preco = (rnd() % 50000) / 100.0;
        s.preco_de = s.preco * 1.2;
        s.qtd = qtds[rnd() % 11];
        s.kit_unverified = rnd() % 100 == 0;
        in.stock.push_back(std::move(s));
    }
    return in;
}

// ---- The baseline: the same cells, formatted and sorted beforehand --------------------------

struct PlanCell {
    // Rows and columns count from 1; write_plan subtracts 1 for the library. style is an index
    // into Plan::styles. is_num chooses between num and str, and a text cell with an empty str is
    // written as a blank that keeps its format.
    int row, col;
    int style;
    bool is_num;
    double num;
    std::string str;
};
// Both cells and heights must be in ascending row order: write_plan writes rows in constant-memory
// mode, which cannot go back to an earlier row, and walks heights once with a single index.
struct PlanSheet {
    std::string name;
    std::vector<std::pair<int, int>> merges; // (row, last col) merged from column 1
    std::vector<double> widths;
    std::vector<std::pair<int, double>> heights;
    // The first row that scrolls, counted from 1. With the header on row 2 it is 3, and write_plan
    // passes 2 to the library, which keeps the first two rows in place.
    int freeze_row;
    std::vector<PlanCell> cells; // in row order
};
struct Plan {
    std::vector<Style> styles;
    std::map<std::string, int> ids;
    std::vector<PlanSheet> sheets;
    // Returns the index of an equal style or adds a new one: the first style gets 0, a repeat of
    // it gets 0 again, and the next different one gets 1. The vertical alignment is not part of
    // the key, so styles that differ only there share one entry; write_plan centres every aligned
    // style vertically. Any other property that write_plan comes to use has to join the key.
    int style(const Style &s) {
        std::string key =
            (s.fill ? s.fill->cor : "") + "|" +
            (s.font ? s.font->cor + std::to_string(s.font->bold) + std::to_string(s.font->size) +
                          std::to_string(s.font->italic)
                    : "") +
            "|" +
            (s.align ? std::to_string(int(s.align->horizontal)) + std::to_string(s.align->wrap)
                     : "") +
            "|" + s.num_format;
        // emplace leaves an existing key alone, so the size offered as the new id is used only
        // when the style is then pushed at that very index.
        auto [it, novo] = ids.emplace(key, int(styles.size()));
        if (novo)
            styles.push_back(s);
        return it->second;
    }
};

Style data_style(std::string_view fill, HAlign h, bool money) {
    return {_fl(fill), std::nullopt, _al(h), money ? std::string(MONEY_FORMAT) : std::string()};
}

// Has to be called after plan_title and before the data rows, so that the header's height and
// cells fall between theirs in row order.
void plan_table(Plan &p, PlanSheet &sh, int header_row, const std::vector<std::string> &headers,
                const std::vector<double> &widths, const char *cor) {
    sh.widths = widths;
    sh.freeze_row = header_row + 1;
    sh.heights.push_back({header_row, 22});
    int st =
        p.style({_fl(cor), _fn(true, "FFFFFF"), _al(HAlign::centro, VAlign::centro, true), {}});
    for (std::size_t c = 0; c < headers.size(); ++c)
        sh.cells.push_back({header_row, int(c) + 1, st, false, 0, headers[c]});
}

// Plans row 1 as one merged range of n columns. The text sits in column 1, and the other columns
// get blanks of the same style.
void plan_title(Plan &p, PlanSheet &sh, std::string text, int n) {
    sh.merges.push_back({1, n});
    sh.heights.push_back({1, 36});
    int st = p.style(
        {_fl("0f1117"), _fn(true, "FFFFFF", 13), _al(HAlign::centro, VAlign::centro, true), {}});
    sh.cells.push_back({1, 1, st, false, 0, std::move(text)});
    for (int c = 2; c <= n; ++c)
        sh.cells.push_back({1, c, st, false, 0, ""});
}

Plan make_plan(const Input &in) {
    Plan p;
    // Used on the orders sheet for an order without a detail, which keeps its row with empty
    // source, medium, campaign and reason; the other two order sheets skip such an order.
    const LegacyDetail empty{};
    std::vector<std::size_t> idx(in.orders.size());
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = i;
    // Sorts indexes instead of the orders, which stay untouched for build_excel, and puts the
    // newest first. Comparing the dates as text gives time order because they share one
    // fixed-width format; equal dates keep their input order.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        return in.orders[a].creationDate > in.orders[b].creationDate;
    });
    const HAlign L = HAlign::esquerda, C = HAlign::centro;
    // Orders sheet
    {
        PlanSheet sh{"VTEX - Pedidos"};
        plan_title(p, sh, "Loja  |  Pedidos VTEX  |  01/03/2024 a 31/03/2024  |  Gerado: x", 12);
        plan_table(p, sh, 2,
                   {"ID Pedido", "Data (BRT)", "Cliente", "Itens", "Valor (R$)", "Pagamento",
                    "Status", "Canal", "UTM Source", "UTM Medium", "UTM Campaign", "Motivo Perda"},
                   {24, 18, 26, 7, 16, 18, 16, 22, 16, 14, 22, 32}, "1A1A2E");
        const HAlign al[] = {L, L, L, C, C, C, C, C, C, C, C, L};
        int row = 3;
        for (std::size_t i : idx) {
            const LegacyOrder &o = in.orders[i];
            const LegacyDetail *d = in.details.find(o.orderId);
            if (!d)
                d = &empty;
            // Invoiced and canceled rows have a colour of their own; any other status takes the
            // one cor_faixa gives for the row number.
            std::string_view fill = o.status == "invoiced"   ? "C8F7C5"
                                    : o.status == "canceled" ? "FADBD8"
                                                             : cor_faixa(row);
            int s[12];
            // Here c counts from 0, so 4 is the value column, which the cells below place in
            // column 5.
            for (int c = 0; c < 12; ++c)
                s[c] = p.style(data_style(fill, al[c], c == 4));
            std::string_view canal = canal_vtex(d->s, d->m);
            // Replaces the style chosen in the loop: the channel cell is coloured by its channel
            // and not by the row's status.
            s[7] = p.style(data_style(canal_cor(canal), C, false));
            sh.heights.push_back({row, 14});
            sh.cells.push_back({row, 1, s[0], false, 0, o.orderId});
            sh.cells.push_back({row, 2, s[1], false, 0, dt_brt(o.creationDate)});
            sh.cells.push_back({row, 3, s[2], false, 0, o.clientName});
            sh.cells.push_back({row, 4, s[3], true, double(o.totalItems), {}});
            sh.cells.push_back({row, 5, s[4], true, round_decimal(o.totalValue / 100.0, 2), {}});
            sh.cells.push_back({row, 6, s[5], false, 0, o.paymentNames});
            sh.cells.push_back({row, 7, s[6], false, 0, status_pt(o.status)});
            sh.cells.push_back({row, 8, s[7], false, 0, std::string(canal)});
            sh.cells.push_back({row, 9, s[8], false, 0, d->s});
            sh.cells.push_back({row, 10, s[9], false, 0, d->m});
            sh.cells.push_back({row, 11, s[10], false, 0, d->c});
            sh.cells.push_back({row, 12, s[11], false, 0, d->motivo_perda});
            ++row;
        }
        // After the loop, row is the first free one: 100,000 orders fill rows 3 to 100,002 and
        // this line goes on 100,003. It has no entry in heights, so it keeps the default height.
        int st = p.style(
            {_fl("1A1A2E"), _fn(true, "FFFFFF"), _al(HAlign::centro, VAlign::centro, true), {}});
        for (int c = 1; c <= 5; ++c)
            sh.cells.push_back({row, c, st, c > 1, 1, c == 1 ? "TOTAL" : ""});
        int sm = p.style({_fl("0f1117"), _fn(true, "FFFFFF"), _al(L), {}});
        sh.merges.push_back({row, 12});
        sh.cells.push_back({row, 6, sm, false, 0, "Faturados: 1  |  Cancelados: 1  |  Outros: 1"});
        for (int c = 7; c <= 12; ++c)
            sh.cells.push_back({row, c, sm, false, 0, ""});
        p.sheets.push_back(std::move(sh));
    }
    // Lost and fraud sheets
    {
        PlanSheet sh{"Pedidos Perdidos"};
        plan_title(p, sh, "Loja  |  Pedidos Perdidos", 7);
        plan_table(p, sh, 2,
                   {"ID Pedido", "Data (BRT)", "Cliente", "Valor (R$)", "Status", "Motivo da Perda",
                    "Canal"},
                   {24, 18, 26, 16, 16, 44, 22}, "1A1A2E");
        const HAlign al[] = {C, C, L, C, C, L, C};
        int row = 3;
        for (std::size_t i : idx) {
            const LegacyOrder &o = in.orders[i];
            const LegacyDetail *d = in.details.find(o.orderId);
            // row advances only for orders that are written, so the sheet has no gaps and the row
            // colours follow the written rows.
            if (!d || d->motivo_perda.empty())
                continue;
            int s[7];
            for (int c = 0; c < 7; ++c)
                s[c] = p.style(data_style(cor_faixa(row), al[c], c == 3));
            sh.heights.push_back({row, 14});
            sh.cells.push_back({row, 1, s[0], false, 0, o.orderId});
            sh.cells.push_back({row, 2, s[1], false, 0, dt_brt(o.creationDate)});
            sh.cells.push_back({row, 3, s[2], false, 0, o.clientName});
            sh.cells.push_back({row, 4, s[3], true, round_decimal(o.totalValue / 100.0, 2), {}});
            sh.cells.push_back({row, 5, s[4], false, 0, status_pt(o.status)});
            sh.cells.push_back({row, 6, s[5], false, 0, d->motivo_perda});
            sh.cells.push_back({row, 7, s[6], false, 0, std::string(canal_vtex(d->s, d->m))});
            ++row;
        }
        p.sheets.push_back(std::move(sh));
        PlanSheet fr{"Fraudes e Suspeitas"};
        plan_title(p, fr, "Loja  |  Fraudes e Suspeitas", 10);
        // The header is on row 3 here and on the stock sheet, leaving row 2 empty, so the data
        // start on row 4.
        plan_table(p, fr, 3,
                   {"ID Pedido", "Data (BRT)", "Cliente", "Email", "Valor (R$)", "Status", "Sinais",
                    "Detalhes", "Status Antifraude", "Score"},
                   {24, 18, 26, 36, 16, 16, 8, 55, 16, 12}, "5C1010");
        row = 4;
        for (std::size_t i : idx) {
            const LegacyOrder &o = in.orders[i];
            const LegacyDetail *d = in.details.find(o.orderId);
            if (!d || !d->is_fraude)
                continue;
            // One style serves the whole row, alternating by parity: row 4 gets FADBD8 and row 5
            // FDECEA. The value on this sheet therefore has no money format.
            int s = p.style(data_style(row % 2 ? "FDECEA" : "FADBD8", C, false));
            fr.heights.push_back({row, 15});
            fr.cells.push_back({row, 1, s, false, 0, o.orderId});
            fr.cells.push_back({row, 2, s, false, 0, dt_brt(o.creationDate)});
            fr.cells.push_back({row, 3, s, false, 0, o.clientName});
            fr.cells.push_back({row, 4, s, false, 0, d->email});
            fr.cells.push_back({row, 5, s, true, o.totalValue / 100.0, {}});
            fr.cells.push_back({row, 6, s, false, 0, status_pt(o.status)});
            fr.cells.push_back({row, 7, s, true, double(d->sinais_count), {}});
            fr.cells.push_back({row, 8, s, false, 0, d->fraude_tipo});
            fr.cells.push_back({row, 9, s, false, 0, d->af_status});
            fr.cells.push_back({row, 10, s, false, 0, d->af_score});
            ++row;
        }
        p.sheets.push_back(std::move(fr));
    }
    // Stock sheet
    {
        PlanSheet sh{"Estoque Completo"};
        plan_title(p, sh, "Loja  |  Estoque Completo", 10);
        plan_table(p, sh, 3,
                   {"#", "SKU ID", "Referencia", "Nome do Produto", "Variacao", "Categoria",
                    "Preco (R$)", "Preco De (R$)", "Qtd Real", "Status"},
                   {6, 10, 18, 44, 26, 20, 16, 16, 14, 12}, "1A1A2E");
        // Pointers spare a copy of every item; they stay valid because the input is const here and
        // outlives this block.
        std::vector<const LegacyStockItem *> items;
        for (const auto &s : in.stock)
            items.push_back(&s);
        // Lowest quantity first, so -1 and 0 come before the items in stock, and equal quantities
        // keep their input order.
        std::stable_sort(items.begin(), items.end(),
                         [](auto *a, auto *b) { return a->qtd < b->qtd; });
        const HAlign al[] = {C, C, C, L, L, L, C, C, C, C};
        int row = 4;
        for (const LegacyStockItem *s : items) {
            std::string_view fill = domain::cor_qtd(s->qtd, s->kit_unverified);
            int st[10];
            for (int c = 0; c < 10; ++c)
                st[c] = p.style(data_style(fill, al[c], c == 6 || c == 7));
            // The quantity cell has its own font: bold above zero and red at exactly 1. A quantity
            // of 0 is plain black, 1 is bold red and 2 is bold black.
            Style q = data_style(fill, C, false);
            q.font = _fn(s->qtd > 0, s->qtd == 1 ? "CC0000" : "000000");
            st[8] = p.style(q);
            sh.heights.push_back({row, 13});
            // The running number starts at 1, because the first data row is 4.
            sh.cells.push_back({row, 1, st[0], true, double(row - 3), {}});
            sh.cells.push_back({row, 2, st[1], false, 0, s->sku_id});
            sh.cells.push_back({row, 3, st[2], false, 0, s->referencia});
            sh.cells.push_back({row, 4, st[3], false, 0, s->nome});
            sh.cells.push_back({row, 5, st[4], false, 0, s->variacao});
            sh.cells.push_back({row, 6, st[5], false, 0, s->categoria});
            sh.cells.push_back({row, 7, st[6], true, s->preco, {}});
            sh.cells.push_back({row, 8, st[7], true, s->preco_de, {}});
            sh.cells.push_back({row, 9, st[8], true, double(s->qtd), {}});
            sh.cells.push_back({row, 10, st[9], false, 0,
                                std::string(domain::status_est(s->qtd, s->kit_unverified))});
            ++row;
        }
        p.sheets.push_back(std::move(sh));
    }
    return p;
}

// Reads six hex digits, so "CC0000" becomes 0xCC0000. Plain zero means "no colour set" to
// libxlsxwriter, so black has to be passed as its own constant.
lxw_color_t color(const std::string &hex) {
    unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    return v == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(v);
}

// Writes the plan with direct library calls: first every format, then each sheet cell by cell,
// then the file is read back into memory. It makes no decision about content, so its time is the
// floor build_excel is compared with.
std::size_t write_plan(const Plan &p) {
    char path[] = "/tmp/bench-raw-XXXXXX";
    // mkstemp creates the file to reserve a unique name; the descriptor is closed because the
    // library opens the path itself.
    int fd = mkstemp(path);
    close(fd);
    lxw_workbook_options opts{};
    // In this mode the library keeps only the current row in memory and flushes it when a later
    // one begins, so cells, heights and merges for a row must all be given before moving on.
    opts.constant_memory = LXW_TRUE;
    opts.tmpdir = const_cast<char *>("/tmp");
    lxw_workbook *wb = workbook_new_opt(path, &opts);
    // Filled in the order of p.styles, so a cell's style number is also the index of its format.
    std::vector<lxw_format *> fmts;
    for (const Style &s : p.styles) {
        lxw_format *f = workbook_add_format(wb);
        if (s.fill) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_fg_color(f, color(s.fill->cor));
        }
        if (s.font) {
            if (s.font->bold)
                format_set_bold(f);
            format_set_font_color(f, color(s.font->cor));
            format_set_font_size(f, s.font->size);
            if (s.font->italic)
                format_set_italic(f);
        }
        if (s.align) {
            // Everything that is not left-aligned becomes centred, which covers the two horizontal
            // alignments make_plan uses. The second call does not undo the first: the library
            // keeps horizontal and vertical alignment apart.
            format_set_align(f, s.align->horizontal == HAlign::esquerda ? LXW_ALIGN_LEFT
                                                                        : LXW_ALIGN_CENTER);
            format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            if (s.align->wrap)
                format_set_text_wrap(f);
        }
        if (!s.num_format.empty())
            format_set_num_format(f, s.num_format.c_str());
        fmts.push_back(f);
    }
    for (const PlanSheet &sh : p.sheets) {
        lxw_worksheet *ws = workbook_add_worksheet(wb, sh.name.c_str());
        for (std::size_t c = 0; c < sh.widths.size(); ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), sh.widths[c], nullptr);
        worksheet_freeze_panes(ws, lxw_row_t(sh.freeze_row - 1), 0);
        worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
        std::size_t h = 0;
        int cur = 0;
        for (const PlanCell &c : sh.cells) {
            // True at the first cell of each row, the moment to set its height and merges. The
            // merge comes before the cells because it writes its own empty text in the first one,
            // which the cell loop then replaces with the real text.
            if (c.row != cur) {
                cur = c.row;
                // Skips heights of rows already passed. A row without an entry leaves h where it
                // is, ready for a later row.
                while (h < sh.heights.size() && sh.heights[h].first < cur)
                    ++h;
                if (h < sh.heights.size() && sh.heights[h].first == cur)
                    worksheet_set_row(ws, lxw_row_t(cur - 1), sh.heights[h].second, nullptr);
                for (const auto &[mr, last] : sh.merges)
                    if (mr == cur)
                        worksheet_merge_range(ws, lxw_row_t(cur - 1), 0, lxw_row_t(cur - 1),
                                              lxw_col_t(last - 1), "", fmts[size_t(c.style)]);
            }
            if (c.is_num)
                worksheet_write_number(ws, lxw_row_t(c.row - 1), lxw_col_t(c.col - 1), c.num,
                                       fmts[size_t(c.style)]);
            else if (!c.str.empty())
                worksheet_write_string(ws, lxw_row_t(c.row - 1), lxw_col_t(c.col - 1),
                                       c.str.c_str(), fmts[size_t(c.style)]);
            else
                worksheet_write_blank(ws, lxw_row_t(c.row - 1), lxw_col_t(c.col - 1),
                                      fmts[size_t(c.style)]);
        }
    }
    // The xlsx file is put together only at this call, so reading it back has to come after; the
    // call also frees the workbook with its sheets and formats.
    if (workbook_close(wb) != LXW_NO_ERROR)
        std::fprintf(stderr, "raw workbook failed\n");
    // Read back, as the builder does.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The file was opened at its end, so tellg gives its size; the seek below goes back to the
    // start before reading.
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    unlink(path);
    return bytes.size();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv) {
    const std::size_t n_orders = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::size_t n_stock = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;

    Input in = make_input(n_orders, n_stock);
    std::printf("input: %zu orders with details, %zu stock items\n", n_orders, n_stock);

    // Peak memory of one build beyond the input (and beyond what the process already held).
    bench::reset_peak();
    // Taken right after the peak is reset and before the timed runs and the plan, so memory those
    // leave behind does not enter the figure.
    const long base_kb = bench::status_kb("VmRSS:");
    // Only the size is kept: the workbook's bytes are freed at the end of this statement, but the
    // peak read next still includes them because it is a high-water mark.
    std::size_t size = build_excel("Loja Bench", in.orders, in.details, in.stock, "2024-03-01",
                                   "2024-03-31", "VTEX")
                           .size();
    const long peak_kb = bench::status_kb("VmHWM:");
    std::printf("workbook: %.1f MB\n", double(size) / 1e6);
    std::printf("peak memory beyond input: %.1f MB (target < 200 MB)\n",
                double(peak_kb - base_kb) / 1024.0);

    // The fastest run is kept, since other work on the machine can only add time. The large start
    // value is replaced by the first run.
    double best_build = 1e9;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        std::string bytes = build_excel("Loja Bench", in.orders, in.details, in.stock, "2024-03-01",
                                        "2024-03-31", "VTEX");
        // The clock is read while bytes is still alive, so freeing the workbook is not part of the
        // time.
        best_build = std::min(best_build, seconds_since(t0));
    }

    // Sorting, lookups, text formatting and style choice all happen here, outside the timed loop,
    // so that the raw time holds only the writing and the read-back.
    Plan plan = make_plan(in);
    std::size_t cells = 0;
    for (const PlanSheet &s : plan.sheets)
        cells += s.cells.size();
    double best_raw = 1e9;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        write_plan(plan);
        best_raw = std::min(best_raw, seconds_since(t0));
    }
    std::printf("build_excel: %.3f s (best of %d)\n", best_build, runs);
    std::printf("raw libxlsxwriter, same %zu cells and %zu formats: %.3f s (best of %d)\n", cells,
                plan.styles.size(), best_raw, runs);
    // A build of 3.0 s against 2.0 s raw gives 1.50, just within the target. The targets are only
    // printed: the exit status stays 0 when one is missed.
    std::printf("ratio build_excel / raw: %.2f (target <= 1.5)\n", best_build / best_raw);
    return 0;
}
