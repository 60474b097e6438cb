/*
 * Turns raw order fields into what the reports show: UTM pairs into a channel and its row colour,
 * status codes into Portuguese words, timestamps into Brasilia time or a count of days. The word
 * and colour lookups scan small constant tables and fall back to a default for an unknown key.
 * Timestamps go through `parse_iso`, which moves a forward-only cursor over the text and yields
 * wall-clock microseconds with an optional offset. `dt_brt` and `dias_entre` then apply that
 * offset themselves, so a missing one stays distinct from UTC until they decide what it means.
 */
#include "reports/vocabulary.h"

#include "common/brt.h"
#include "common/text.h"

#include <cstdio>
#include <ctime>
#include <date/date.h>

namespace morvelta::reports {

namespace {

// A cursor over text it does not own, so the string must outlive it. A failed `num` or `fraction`
// does not move back, which is why the callers give up at the first failure instead of trying
// another form.
class Reader {
  public:
    explicit Reader(std::string_view s) : m_s(s) {}
    bool done() const { return m_i == m_s.size(); }
    char peek() const { return done() ? '\0' : m_s[m_i]; }
    bool eat(char c) {
        // `peek` gives '\0' at the end too, so without `done()` a request to eat '\0' would match
        // there and push the position beyond the text.
        if (peek() != c || done())
            return false;
        ++m_i;
        return true;
    }
    /// Exactly `n` digits.
    bool num(int n, int &out) {
        out = 0;
        for (int k = 0; k < n; ++k) {
            char c = peek();
            if (done() || c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
            ++m_i;
        }
        return true;
    }
    /// One or more digits as microseconds (digits beyond the sixth are ignored).
    bool fraction(int &us) {
        us = 0;
        int n = 0;
        while (!done() && peek() >= '0' && peek() <= '9') {
            // Digits past the sixth are consumed but not added: ".1234567" gives 123456.
            if (n < 6)
                us = us * 10 + (peek() - '0');
            ++n;
            ++m_i;
        }
        // Scales a short fraction up to microseconds: ".5" is read as 5 with n = 1, and five
        // multiplications make it 500000.
        for (int k = n; k < 6; ++k)
            us *= 10;
        return n > 0;
    }

  private:
    std::string_view m_s;
    std::size_t m_i = 0;
};

/// HH[:MM[:SS[.f+]]] or HH[MM[SS[.f+]]]; seconds of day in microseconds.
bool read_time(Reader &r, std::int64_t &us, bool allow_fraction) {
    int h = 0, mi = 0, sec = 0, frac = 0;
    if (!r.num(2, h))
        return false;
    // The first separator fixes the form for the rest. After "10:30" the seconds need a colon as
    // well, so "10:3045" stops at the minutes and leaves "45" for the caller to reject.
    bool colon = r.eat(':');
    if (colon || (r.peek() >= '0' && r.peek() <= '9')) {
        if (!r.num(2, mi))
            return false;
        bool colon2 = colon ? r.eat(':') : false;
        if (colon2 || (!colon && r.peek() >= '0' && r.peek() <= '9')) {
            if (!r.num(2, sec))
                return false;
            if (allow_fraction && (r.eat('.') || r.eat(','))) {
                if (!r.fraction(frac))
                    return false;
            }
        }
    }
    // Checked once for all the forms; parts not written are 0 and pass. "24:00" and a leap second
    // written as 60 are refused.
    if (h > 23 || mi > 59 || sec > 59)
        return false;
    // The 60LL moves the sum to 64 bits, since a day in microseconds does not fit in 32. "02:30"
    // gives 9000 seconds, so 9000000000.
    us = ((h * 60LL + mi) * 60 + sec) * 1000000LL + frac;
    return true;
}

} // namespace

std::string_view canal_cor(std::string_view canal) {
    for (const auto &[nome, cor] : CANAL_COR)
        if (nome == canal)
            return cor;
    return COR_CANAL_PADRAO;
}

// The first rule that matches wins, so their order matters: source "crm" with medium "cpc" is paid
// search, not CRM. The views returned point at string literals and outlive the local copies.
std::string_view canal_vtex(std::string_view source, std::string_view medium) {
    const std::string s = ascii_lower(trim(source));
    const std::string m = ascii_lower(trim(medium));
    // "shopping" may stand anywhere in the source, so "google_shopping" counts as Paid Shopping.
    if (m == "cpc")
        return s.find("shopping") != std::string::npos ? "Paid Shopping" : "Paid Search";
    if (m == "social")
        return "Organic Social";
    if (m == "paid-social")
        return "Paid Social";
    if (m == "newsletter" || m == "email" || s == "crm" || s == "synerise")
        return "Email / CRM";
    if (m == "dynamic_content")
        return "CRM / Push";
    if (m == "affiliate" || s == "cuponomia" || s == "admitad company" || s == "meliuz")
        return "Afiliados";
    // Reached when no medium rule above matched: this domain with medium "referral" is the
    // assistant, with "cpc" it is Paid Search.
    if (s == AI_ASSISTANT_DOMAIN)
        return "AI Assistant";
    // Both must be empty; a medium alone, such as "organic", falls through to Referral.
    if (s.empty() && m.empty())
        return "Direto";
    return "Referral";
}

std::string status_pt(const std::string &status) {
    static constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
        {"handling", "Preparando"},
        {"invoiced", "Faturado"},
        {"canceled", "Cancelado"},
        {"payment-approved", "Pgto Aprovado"},
        {"payment-pending", "Pgto Pendente"},
        {"ready-for-handling", "Pronto"},
        // the other statuses of VTEX's order flow, as its Admin names them in Portuguese
        {"order-created", "Pedido Criado"},
        {"order-accepted", "Pedido Aceito"},
        {"order-completed", "Pedido Concluido"},
        {"on-order-completed", "Pedido Concluido"},
        {"on-order-completed-ffm", "Pedido Concluido"},
        {"waiting-for-seller-confirmation", "Aguardando Seller"},
        {"waiting-for-seller-decision", "Aguardando Decisao do Seller"},
        {"waiting-for-authorization", "Aguardando Autorizacao"},
        {"waiting-for-manual-authorization", "Aguardando Autorizacao Manual"},
        {"waiting-for-mkt-authorization", "Aguardando Marketplace"},
        {"waiting-ffmt-authorization", "Aguardando Autorizacao p/ Despachar"},
        {"authorize-fulfillment", "Autorizando Despacho"},
        {"waiting-for-fulfillment", "Aguardando Fulfillment"},
        {"waiting-seller-handling", "Aguardando Preparo do Seller"},
        {"approve-payment", "Aprovando Pgto"},
        {"payment-denied", "Pgto Negado"},
        {"window-to-change-payment", "Prazo p/ Trocar Pgto"},
        {"window-to-change-seller", "Prazo p/ Trocar Seller"},
        {"window-to-cancel", "Carencia p/ Cancelar"},
        {"start-handling", "Iniciando Preparo"},
        {"ready-for-invoicing", "Pronto p/ Faturar"},
        {"invoice", "Verificando Fatura"},
        {"request-cancel", "Cancelamento Solicitado"},
        {"cancellation-requested", "Cancelamento Solicitado"},
        {"cancel", "Cancelando"},
    };
    // The comparison is exact, case included, so "Invoiced" would come back as written.
    for (const auto &[code, word] : WORDS)
        if (code == status)
            return std::string(word);
    return status;
}

std::optional<IsoTime> parse_iso(std::string_view text) {
    std::string s;
    s.reserve(text.size() + 8);
    for (char c : text) {
        if (c == 'Z')
            s += "+00:00";
        else
            s += c;
    }
    // The reader views `s`, the rewritten copy, which therefore has to live until parsing ends.
    Reader r(s);
    int y = 0, mo = 0, d = 0;
    if (!r.num(4, y) || !r.eat('-') || !r.num(2, mo) || !r.eat('-') || !r.num(2, d))
        return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{unsigned(mo)}, date::day{unsigned(d)}};
    // The calendar check refuses days such as 2023-02-29, and year 0 is refused separately.
    if (!ymd.ok() || y < 1)
        return std::nullopt;
    std::int64_t day_us =
        std::int64_t(date::sys_days{ymd}.time_since_epoch().count()) * 86400LL * 1000000LL;
    IsoTime out;
    std::int64_t tod = 0;
    // A date alone is accepted as midnight without an offset.
    if (!r.done()) {
        if (!r.eat('T') && !r.eat(' '))
            return std::nullopt;
        if (!read_time(r, tod, true))
            return std::nullopt;
        if (!r.done()) {
            int sign = r.eat('+') ? 1 : (r.eat('-') ? -1 : 0);
            if (sign == 0)
                return std::nullopt;
            // The offset follows the same grammar as the time, so "-03:00", "-0300" and "-03" all
            // give -10800 seconds. Its fraction is dropped by the division.
            std::int64_t off = 0;
            if (!read_time(r, off, true))
                return std::nullopt;
            if (!r.done())
                return std::nullopt;
            out.offset_s = sign * (off / 1000000LL);
        }
    }
    out.wall_us = day_us + tod;
    return out;
}

std::string dt_brt(std::string_view text) {
    if (text.empty())
        return {};
    auto t = parse_iso(text);
    if (!t)
        return utf8_prefix(text, 10);
    std::int64_t utc_s;
    // Integer division rounds towards zero, so times before 1970 are rounded down by hand:
    // -1500000 microseconds becomes -2 seconds, not -1.
    std::int64_t wall_s =
        t->wall_us >= 0 ? t->wall_us / 1000000 : -((-t->wall_us + 999999) / 1000000);
    if (t->offset_s) {
        // An offset is local time minus UTC, so it is subtracted: 10:00 at -03:00 is 13:00 UTC.
        utc_s = wall_s - *t->offset_s;
    } else {
        // No offset: the machine's local time.
        auto days = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{wall_s}});
        date::year_month_day ymd{days};
        std::int64_t sod = wall_s - std::int64_t(days.time_since_epoch().count()) * 86400;
        std::tm tm{};
        tm.tm_year = int(ymd.year()) - 1900;
        tm.tm_mon = int(unsigned(ymd.month())) - 1;
        tm.tm_mday = int(unsigned(ymd.day()));
        tm.tm_hour = int(sod / 3600);
        tm.tm_min = int(sod / 60 % 60);
        tm.tm_sec = int(sod % 60);
        // A negative value makes `mktime` work out itself whether daylight saving applied on that
        // date.
        tm.tm_isdst = -1;
        std::time_t tt = std::mktime(&tm);
        utc_s = static_cast<std::int64_t>(tt);
    }
    // The shift can cross midnight, so the date is worked out again from the shifted seconds:
    // 2024-03-10T02:30:00Z shows as 09/03/2024 23:30.
    const std::int64_t brt_s = utc_s + std::chrono::seconds(BRT).count();
    auto tp = date::sys_seconds{std::chrono::seconds{brt_s}};
    auto days = date::floor<date::days>(tp);
    date::year_month_day ymd{days};
    std::int64_t sod = brt_s - std::int64_t(days.time_since_epoch().count()) * 86400;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02d:%02d", unsigned(ymd.day()),
                  unsigned(ymd.month()), int(ymd.year()), int(sod / 3600), int(sod / 60 % 60));
    return buf;
}

std::optional<std::int64_t> dias_entre(std::string_view from, std::string_view to) {
    auto a = parse_iso(from);
    auto b = parse_iso(to);
    // A time with an offset and one without have no common base to subtract on. When both lack
    // one, the wall-clock times are compared as written.
    if (!a || !b || a->offset_s.has_value() != b->offset_s.has_value())
        return std::nullopt;
    std::int64_t ua = a->wall_us - a->offset_s.value_or(0) * 1000000LL;
    std::int64_t ub = b->wall_us - b->offset_s.value_or(0) * 1000000LL;
    std::int64_t diff = ub - ua;
    constexpr std::int64_t DAY = 86400LL * 1000000LL;
    // Division cuts towards zero, so one hour backwards gives 0 and is lowered to -1 below;
    // exactly one day backwards has no remainder and stays -1.
    std::int64_t q = diff / DAY;
    if (diff % DAY != 0 && diff < 0)
        --q; // rounded down, as whole days of a difference
    return q;
}

} // namespace morvelta::reports
