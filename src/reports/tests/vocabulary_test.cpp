/*
 * Checks the text rules that the report sheets share: the sales channel from a source and medium,
 * the channel's colour, Portuguese words for order statuses, and the conversion and counting of
 * dates. Most tests run a table of inputs against expected outputs, and the rows next to each
 * other often differ in one detail that decides the result. Dates without an offset depend on the
 * process time zone, so the conversion tests set TZ through a scoped guard that puts the old value
 * back.
 */
#include "common/errors.h"
#include "common/tests/support.h"
#include "reports/style.h"
#include "reports/vocabulary.h"
#include "xlsx_reader.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <set>

namespace morvelta::reports {
namespace {

// The rules are tried in order and the first match wins, so reordering them changes results. The
// source meliuz shows it: with medium social it is Organic Social, since the medium is tested
// first, and with no medium it falls to Afiliados.
TEST(CanalVtex, RulesInOrder) {
    // Both inputs are trimmed and compared without regard to case, so "  Google Shopping " with "
    // CPC " still matches. Direto needs both to be blank: an empty source with medium organic
    // falls through to Referral.
    struct Case {
        const char *source;
        const char *medium;
        const char *canal;
    } cases[] = {
        {"  Google Shopping ", " CPC ", "Paid Shopping"},
        {"google", "cpc", "Paid Search"},
        {"crm", "cpc", "Paid Search"}, // rule 1 before rule 4
        {"meliuz", "social", "Organic Social"},
        {"facebook", "paid-social", "Paid Social"},
        {"x", "newsletter", "Email / CRM"},
        {"x", "EMAIL", "Email / CRM"},
        {"CRM", "", "Email / CRM"},
        {"synerise", "push", "Email / CRM"},
        {"x", "dynamic_content", "CRM / Push"},
        {"x", "affiliate", "Afiliados"},
        {"cuponomia", "", "Afiliados"},
        {"Admitad Company", "x", "Afiliados"},
        {"meliuz", "", "Afiliados"},
        {"chatgpt.com", "", "AI Assistant"},
        {"ChatGPT.com ", "referral", "AI Assistant"},
        {"https://chatgpt.com", "", "Referral"}, // the bare domain only
        {"", "", "Direto"},
        {"  ", " ", "Direto"},
        {"google", "organic", "Referral"},
        {"", "organic", "Referral"},
        {"shopping", "", "Referral"},   // "shopping" only matters with cpc
        {"newsletter", "", "Referral"}, // medium words do not match as sources
    };
    for (const Case &c : cases)
        EXPECT_EQ(canal_vtex(c.source, c.medium), c.canal) << c.source << " / " << c.medium;
}

// Every channel the rules can give has its entry in the colour table and a colour of its own,
// so the sheet tells them apart (the catch-all Referral has the default grey); a name the
// rules never give falls back to the default.
TEST(CanalVtex, EveryChannelTheRulesGiveHasItsOwnColour) {
    // One input for each channel. A new channel in the rules needs a row here, or its colour goes
    // unchecked.
    const std::pair<const char *, const char *> one_of_each[] = {{"google", "cpc"},
                                                                 {"google shopping", "cpc"},
                                                                 {"facebook", "paid-social"},
                                                                 {"x", "social"},
                                                                 {"x", "email"},
                                                                 {"x", "dynamic_content"},
                                                                 {"x", "affiliate"},
                                                                 {"", ""},
                                                                 {"chatgpt.com", ""},
                                                                 {"google", "organic"}};
    // Sets drop duplicates, so their sizes show whether two inputs gave one channel or two
    // channels share a colour.
    std::set<std::string> canais, cores;
    for (const auto &[source, medium] : one_of_each) {
        const std::string canal(canal_vtex(source, medium));
        canais.insert(canal);
        // The table is searched directly because canal_cor answers an unknown name with the
        // default colour and would not say that the entry is missing.
        EXPECT_TRUE(std::any_of(std::begin(CANAL_COR), std::end(CANAL_COR), [&](const auto &e) {
            return e.first == canal;
        })) << canal;
        cores.insert(std::string(canal_cor(canal)));
    }
    // If two of the ten inputs fell into the same channel, the set would hold nine names and this
    // would fail.
    EXPECT_EQ(canais.size(), std::size(one_of_each)); // one input per channel
    EXPECT_EQ(cores.size(), canais.size());
    EXPECT_EQ(canal_cor("Nao existe"), COR_CANAL_PADRAO);
}

TEST(StatusPt, KnownCodesAndFallThrough) {
    EXPECT_EQ(status_pt("handling"), "Preparando");
    EXPECT_EQ(status_pt("invoiced"), "Faturado");
    EXPECT_EQ(status_pt("canceled"), "Cancelado");
    EXPECT_EQ(status_pt("payment-approved"), "Pgto Aprovado");
    EXPECT_EQ(status_pt("payment-pending"), "Pgto Pendente");
    EXPECT_EQ(status_pt("ready-for-handling"), "Pronto");
    // VTEX's other statuses get Portuguese words too; a code nobody documents comes back as it is
    EXPECT_EQ(status_pt("window-to-cancel"), "Carencia p/ Cancelar");
    EXPECT_EQ(status_pt("payment-denied"), "Pgto Negado");
    EXPECT_EQ(status_pt("waiting-ffmt-authorization"), "Aguardando Autorizacao p/ Despachar");
    EXPECT_EQ(status_pt("cancellation-requested"), "Cancelamento Solicitado");
    EXPECT_EQ(status_pt("invoice"), "Verificando Fatura");
    // An unknown code is returned unchanged, so a new status still shows something in the sheet.
    // The match is exact: "Invoiced" with a capital is also unknown and comes back as it is.
    EXPECT_EQ(status_pt("status-novo"), "status-novo");
    EXPECT_EQ(status_pt("Invoiced"), "Invoiced");
    EXPECT_EQ(status_pt(""), "");
}

TEST(StatusPt, EveryVtexStatusOfTheOrderFlowHasAPortugueseWord) {
    // The statuses VTEX documents for its order flow (the Admin's and the API's).
    for (const char *code : {"order-created",
                             "order-accepted",
                             "order-completed",
                             "on-order-completed",
                             "on-order-completed-ffm",
                             "waiting-for-seller-confirmation",
                             "payment-pending",
                             "payment-approved",
                             "payment-denied",
                             "approve-payment",
                             "waiting-for-seller-decision",
                             "waiting-for-authorization",
                             "waiting-for-manual-authorization",
                             "waiting-for-mkt-authorization",
                             "waiting-ffmt-authorization",
                             "authorize-fulfillment",
                             "waiting-for-fulfillment",
                             "waiting-seller-handling",
                             "window-to-change-payment",
                             "window-to-change-seller",
                             "window-to-cancel",
                             "ready-for-handling",
                             "start-handling",
                             "handling",
                             "ready-for-invoicing",
                             "invoice",
                             "invoiced",
                             "request-cancel",
                             "cancellation-requested",
                             "cancel",
                             "canceled"}) {
        // An unknown code comes back unchanged, so a word equal to its code means the table has no
        // entry for it. The hyphen check also catches an entry whose text is still written like a
        // code.
        const std::string word = status_pt(code);
        EXPECT_NE(word, code);
        EXPECT_EQ(word.find('-'), std::string::npos) << code << " -> " << word;
    }
}

// Sets the TZ variable for the life of the object and restores the earlier state afterwards, also
// when a test returns early. TZ belongs to the whole process, so other threads would see the
// change too.
class ScopedTz {
  public:
    explicit ScopedTz(const char *tz) {
        // getenv returns a pointer into the environment, which a later change of TZ may overwrite.
        // The value is therefore copied into m_old before the new zone is set.
        const char *old = std::getenv("TZ");
        if (old)
            m_old = old;
        m_had = old != nullptr;
        // tzset must follow each change, because functions such as localtime_r need not read TZ
        // again by themselves.
        morvelta::test_support::set_env("TZ", tz);
        ::tzset();
    }
    ~ScopedTz() {
        if (m_had)
            morvelta::test_support::set_env("TZ", m_old);
        else
            morvelta::test_support::unset_env("TZ");
        ::tzset();
    }

  private:
    std::string m_old;
    // Tells a TZ that was unset from one that was set to an empty string, since m_old is empty in
    // both cases; the destructor unsets the variable in the first case and restores it in the
    // second.
    bool m_had = false;
};

TEST(DtBrt, ConvertsToBrasiliaTime) {
    // With UTC as the local zone, a time without an offset gives the same result as one ending in
    // Z, so the expected values do not depend on the machine.
    ScopedTz tz("UTC0");
    // The instant is moved to three hours behind UTC: 02:30Z on the 10th becomes 23:30 on the 9th,
    // and 05:30+0300 is the same instant. A date alone counts as midnight, hence 21:00 the day
    // before. Text that is not a real date and time, such as 30 February, hour 25 or trailing
    // junk, is cut to its first ten characters instead of failing.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"2024-03-10T02:30:00Z", "09/03/2024 23:30"},
        {"2024-03-10T02:30:00.1234567+00:00", "09/03/2024 23:30"},
        {"2024-03-10T02:30:59.999999999Z", "09/03/2024 23:30"}, // seconds dropped, not rounded
        {"2024-03-10T02:30:00.5Z", "09/03/2024 23:30"},
        {"2024-03-09T23:30:00-03:00", "09/03/2024 23:30"},
        {"2024-03-10T05:30:00+0300", "09/03/2024 23:30"},
        {"2024-01-01T01:00:00Z", "31/12/2023 22:00"},
        {"2024-03-10 02:30:00Z", "09/03/2024 23:30"},
        {"2024-03-10T02:30Z", "09/03/2024 23:30"},
        {"2024-03-10T02:30:00", "09/03/2024 23:30"}, // no offset: local time (UTC here)
        {"2024-03-10", "09/03/2024 21:00"},
        {"", ""},
        {"abc", "abc"},
        {"2024-13-45 garbage", "2024-13-45"},
        {"2024-02-30T10:00:00Z", "2024-02-30"},
        {"2024-03-10T25:00:00Z", "2024-03-10"},
        {"2024-03-10T02:30:00Zjunk", "2024-03-10"},
        {"çãõéíóúâêôà", "çãõéíóúâêô"}, // ten characters, not ten bytes
    };
    for (const Case &c : cases)
        EXPECT_EQ(dt_brt(c.in), c.out) << c.in;
}

TEST(DtBrt, TimeWithoutOffsetIsLocalTime) {
    // In a POSIX TZ string a plus sign means west of Greenwich, the reverse of the sign in an ISO
    // offset. The first time is already local and keeps its 02:30, while the one ending in Z moves
    // back three hours.
    ScopedTz tz("XXX+3"); // three hours west of UTC, as BRT
    EXPECT_EQ(dt_brt("2024-03-10T02:30:00"), "10/03/2024 02:30");
    EXPECT_EQ(dt_brt("2024-03-10T02:30:00Z"), "09/03/2024 23:30");
}

TEST(DiasEntre, WholeDaysRoundedDown) {
    // 26 hours is one whole day, although the calendar dates are two apart.
    EXPECT_EQ(dias_entre("2024-01-10T23:00:00Z", "2024-01-12T01:00:00Z"), 1);
    EXPECT_EQ(dias_entre("2024-01-10T00:00:00Z", "2024-01-12T00:00:00Z"), 2);
    EXPECT_EQ(dias_entre("2024-01-10T00:00:00Z", "2024-01-10T23:59:59Z"), 0);
    // Minus 36 hours is -1.5 days. Rounding down gives -2, where plain integer division would cut
    // it to -1.
    EXPECT_EQ(dias_entre("2024-01-12T00:00:00Z", "2024-01-10T12:00:00Z"), -2);
    EXPECT_EQ(dias_entre("2024-01-10T00:00:00", "2024-01-13T00:00:00"), 3);
    // A time with an offset cannot be compared with one that has none, so the result is empty and
    // not a guess. Two times without offsets, as in the line above, can be compared.
    EXPECT_EQ(dias_entre("2024-01-10T00:00:00Z", "2024-01-13T00:00:00"), std::nullopt);
    EXPECT_EQ(dias_entre("2024-01-10T00:00:00Z", "ontem"), std::nullopt);
}

TEST(Conventions, PeriodDatesAndStamp) {
    EXPECT_EQ(data_periodo("2024-03-01"), "01/03/2024");
    // 2024 is a leap year, so this day exists; the same day in 2023 is among the refused values
    // below.
    EXPECT_EQ(data_periodo("2024-02-29"), "29/02/2024");
    // Only the zero-padded ten-character form of a real day is a period bound.
    for (const char *bad : {"", "01/03/2024", "2024-02-30", "2023-02-29", "2024-03-01T00:00",
                            "24-03-01", "abc", "2024-3-1", "2024-03-1", " 2024-03-01"})
        EXPECT_THROW(data_periodo(bad), InvalidArgumentError) << bad;
    try {
        // The loop above already proves that this value throws, so the catch block is reached and
        // only the exact message is left to check.
        data_periodo("2024-3-1");
    } catch (const InvalidArgumentError &e) {
        EXPECT_STREQ(e.what(), "Data invalida: '2024-3-1' (esperado AAAA-MM-DD)");
    }
    EXPECT_EQ(carimbo_brt(testing::fixed_now()), "09/03/2024 23:30");
    // carimbo_brt takes a point in time or a clock, and both must give the same stamp.
    Clock clock = [] { return testing::fixed_now(); };
    EXPECT_EQ(carimbo_brt(clock), "09/03/2024 23:30");
    // The fill depends on the parity of the sheet row, not on the position within the table.
    EXPECT_EQ(cor_faixa(4), "F4F6F7");
    EXPECT_EQ(cor_faixa(3), "FFFFFF");
}

} // namespace
} // namespace morvelta::reports
