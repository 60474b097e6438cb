/*
 * Checks how an order's JSON is turned into a loss reason, a joined text of fraud signals and an
 * order detail that carries both results. The first tests parse small literal orders and compare
 * the texts exactly, so wording, separators and signal order are all pinned. The last test takes
 * whole simulated stores, runs each order through the same detail builder and bounds the shares of
 * lost and suspicious orders. Each Parsed object stays in scope until its order has been checked,
 * because the root element lives no longer than its parser.
 */
#include "harness.h"
#include "vtex/order_analysis.h"

#include <gtest/gtest.h>
#include <string>

using namespace morvelta;
using namespace morvelta::vtex;
using morvelta::vtex::testing::Parsed;

namespace {

// The status and the approval flag are passed beside the JSON, so the orders in the table carry no
// status of their own. An empty expected text means that the order does not count as lost.
struct LossCase {
    const char *name;
    const char *order;
    const char *status;
    bool aprovado;
    const char *expected;
};

} // namespace

// For a canceled order a written reason beats everything, even with RequestedByUser set. An
// acquirer refusal comes next and also beats RequestedByUser, while an approved answer leaves
// "Cancelado pelo cliente". A payment notification counts as a refusal even when the acquirer's
// status is approved, hence "(codigo 5)". Statuses such as invoiced yield no reason even when the
// JSON holds one.
TEST(MotivoPerda, FirstMatchingRuleWins) {
    const LossCase cases[] = {
        {"reason as written",
         R"({"cancellationData":{"Reason":"Cliente desistiu","RequestedByUser":true}})", "canceled",
         false, "Cliente desistiu"},
        {"lower-case reason key", R"({"cancellationData":{"Reason":"","reason":"Outro"}})",
         "canceled", false, "Outro"},
        {"acquirer refused with message and code",
         R"({"cancellationData":{"RequestedByUser":true},
             "paymentData":{"transactions":[{"payments":[{"connectorResponses":{}},
               {"connectorResponses":{"status":"denied","message":"Saldo insuficiente","code":"51"}}]}]}})",
         "canceled", false, "Pagamento nao aprovado: Saldo insuficiente (codigo 51)"},
        {"payment notification without message, numeric ReturnCode",
         R"({"cancellationData":{"RequestedByPaymentNotification":true},
             "paymentData":{"transactions":[{"payments":[{"connectorResponses":{"status":"approved","ReturnCode":5}}]}]}})",
         "canceled", false, "Pagamento nao aprovado (codigo 5)"},
        {"approved acquirer is not a refusal",
         R"({"cancellationData":{"RequestedByUser":true},
             "paymentData":{"transactions":[{"payments":[{"connectorResponses":{"status":"Authorized","Message":"ok"}}]}]}})",
         "canceled", false, "Cancelado pelo cliente"},
        {"fulfillment source in any case",
         R"({"cancellationData":{"CancellationSource":"FulFillment-x"}})", "canceled", false,
         "Falta de estoque / falha no fulfillment (separacao/logistica)"},
        {"other source", R"({"cancellationData":{"cancellationSource":"sistema"}})", "canceled",
         false, "Cancelado automaticamente pelo sistema (sistema)"},
        {"nothing known", R"({"cancellationData":null})", "canceled", false,
         "Cancelado (motivo nao informado pela VTEX)"},
        {"denied payment with message",
         R"({"paymentData":{"transactions":[{"payments":[{"connectorResponses":{"status":"refused","message":"Cartao expirado"}}]}]}})",
         "payment-denied", false, "Pagamento negado: Cartao expirado"},
        {"pending without acquirer answer", R"({})", "payment-pending", false,
         "Pagamento pendente / aguardando aprovacao"},
        {"pending but authorised is not lost", R"({})", "payment-pending", true, ""},
        {"invoiced is not lost", R"({"cancellationData":{"Reason":"x"}})", "invoiced", false, ""},
    };
    for (const auto &c : cases) {
        Parsed p(c.order);
        EXPECT_EQ(_motivo_perda_pedido(p.root, c.status, c.aprovado), c.expected) << c.name;
    }
}

// Signals are joined with " | " in a fixed order: antifraud comes before the attempt count, and
// riskData before the refused payments. A table row therefore checks both which rules fire and
// where their text lands.
TEST(AnaliseFraude, SignalsInOrder) {
    struct Case {
        const char *name;
        const char *order;
        // Loss reason handed in as an argument; with an empty order it is the sole source of a
        // signal, and it raises one only if it holds a fraud keyword.
        const char *motivo;
        const char *fraude_tipo;
        // Expected in lower case whatever the order's spelling: "Deny" comes back as "deny".
        const char *af_status;
        // Scores are compared as text, so the number 87 must print as "87" and 12.5 as "12.5",
        // without padding zeros.
        const char *af_score;
        // Stays empty when the order names no provider, although the signal text then prints the
        // placeholder word "provedor".
        const char *af_provider;
        // Number of joined signals; the fraud flag is expected to be true exactly when this is
        // above zero.
        int count;
    };
    // The keyword and its blank take 11 characters, so 289 more make 300, well past the 120 that a
    // note may keep.
    const std::string note300 = "chargeback " + std::string(289, 'x');
    // The blanks around the note must be gone before the cut; otherwise two of the 120 kept
    // characters would be spaces.
    const std::string note_order = R"({"openTextField":{"value":"  )" + note300 + R"(  "}})";
    // Attempts are summed over transactions: 2 payments plus 1 give the 3 that raise the signal,
    // while the two payments of the riskData row do not. In the fallback row the empty
    // antifraudData settles nothing, the review in the second payment is kept, and the later deny
    // with score 99 changes neither status, score nor provider.
    const Case cases[] = {
        {"clean order",
         R"({"paymentData":{"transactions":[{"payments":[{"status":"approved"}]}]}})", "", "", "",
         "", "", 0},
        {"three attempts none refused",
         R"({"paymentData":{"transactions":[{"payments":[{},{}]},{"payments":[{}]}]}})", "",
         "3 tentativas de pagamento (possivel carding/teste de cartao)", "", "", "", 1},
        {"antifraud deny without provider",
         R"({"paymentData":{"transactions":[{"payments":[{"antifraudData":{"status":"Deny","score":87}}]}]}})",
         "", "Antifraude negado \u2014 provedor (score 87)", "deny", "87", "", 1},
        {"first non-empty antifraud status is kept; zero score falls back",
         R"({"paymentData":{"transactions":[{"payments":[
              {"antifraudData":{}},
              {"antifraudData":{"status":"review","score":0,"Score":12.5,"provider":"ClearSale"}},
              {"antifraudData":{"status":"deny","score":99,"antifraudProvider":"Other"}}]}]}})",
         "",
         "Antifraude em revisao \u2014 ClearSale (score 12.5) | 3 tentativas de pagamento "
         "(possivel carding/teste de cartao)",
         "review", "12.5", "ClearSale", 2},
        {"risk data and refused payments",
         R"({"riskData":{"Decision":"REJECTED","Score":"70"},
             "paymentData":{"transactions":[{"payments":[{"status":"Denied"},{"status":"refunded"}]}]}})",
         "", "riskData negado (rejected) score 70 | 2 pagamento(s) negado(s)/estornado(s)", "", "",
         "", 2},
        {"risk review without score", R"({"riskData":{"status":"review"}})", "",
         "riskData em revisao", "", "", "", 1},
        {"loss reason with keyword", R"({})", "Suspeita de FRAUDE no pedido",
         "Cancelamento: Suspeita de FRAUDE no pedido", "", "", "", 1},
        {"loss reason without keyword", R"({})", "Cliente desistiu", "", "", "", "", 0},
        {"only the first matching status history entry",
         R"({"statusTrack":[{"description":"ok"},{"description":"Disputa aberta"},{"description":"fraude"}]})",
         "", "Historico status: Disputa aberta", "", "", "", 1},
    };
    for (const auto &c : cases) {
        Parsed p(c.order);
        auto r = _analise_fraude(p.root, c.motivo);
        EXPECT_EQ(r.fraude_tipo, c.fraude_tipo) << c.name;
        EXPECT_EQ(r.af_status, c.af_status) << c.name;
        EXPECT_EQ(r.af_score, c.af_score) << c.name;
        EXPECT_EQ(r.af_provider, c.af_provider) << c.name;
        EXPECT_EQ(r.sinais_count, c.count) << c.name;
        EXPECT_EQ(r.is_fraude, c.count > 0) << c.name;
    }

    // Kept out of the table because its expected text is cut from the generated note: the keyword
    // part of 11 characters plus 109 of the filler.
    Parsed p(note_order);
    auto r = _analise_fraude(p.root, "");
    EXPECT_EQ(r.fraude_tipo, "Nota interna: " + note300.substr(0, 120));
}

// Each accented letter takes two bytes in UTF-8. A cut after 120 bytes would leave 113 bytes
// behind the 7 of "fraude ", which is 56 whole letters and half of another, and so invalid text.
TEST(AnaliseFraude, CutsNotesByCharactersNotBytes) {
    std::string desc = "fraude " + std::string(100, 'a');
    std::string accented;
    for (int i = 0; i < 130; ++i)
        accented += "\xC3\xA9"; // é
    Parsed p(R"({"openTextField":{"value":"fraude )" + accented + R"("}})");
    auto r = _analise_fraude(p.root, "");
    std::string expected_note = "fraude ";
    // 120 characters less the 7 of "fraude " leave room for 113 of the 130 letters.
    for (int i = 0; i < 113; ++i)
        expected_note += "\xC3\xA9";
    EXPECT_EQ(r.fraude_tipo, "Nota interna: " + expected_note);
}

// Covers null, empty and missing values side by side. An empty userProfileId falls back to id, a
// null utmMedium reads as an empty string, and a null lastName leaves no trailing blank after
// "Ana".
TEST(OrderDetailBuild, ReadsFieldsWithFallbacks) {
    Parsed p(R"({
      "status": "canceled",
      "marketingData": {"utmSource": "google", "utmMedium": null, "utmCampaign": "bf"},
      "clientProfileData": {"userProfileId": "", "id": "u-1", "email": "x@ct.vtex.com.br",
                            "firstName": "Ana", "lastName": null},
      "authorizedDate": "2024-03-01T10:00:00Z", "invoicedDate": null,
      "cancellationData": {"Reason": "Cliente desistiu"},
      "items": [
        {"quantity": 2, "sellingPrice": 0, "price": 5000, "nameComplete": "Camisa G", "productRefId": "R1",
         "itemId": 77, "productId": 10},
        {"sellingPrice": null, "price": 5000, "name": "Meia", "refId": "M", "id": "8"},
        {"sellingPrice": 1999}
      ]})");
    auto d = build_order_detail(p.root);
    EXPECT_EQ(d.utm_source, "google");
    EXPECT_EQ(d.utm_medium, "");
    EXPECT_EQ(d.utm_campaign, "bf");
    EXPECT_EQ(d.customer_id, "u-1");
    EXPECT_EQ(d.email, "x@ct.vtex.com.br");
    EXPECT_EQ(d.customer_name, "Ana");
    // A date that is present marks the payment as authorized; a null invoicedDate does not mark it
    // as captured, and neither does the canceled status.
    EXPECT_TRUE(d.payment_authorized);
    EXPECT_FALSE(d.payment_captured);
    EXPECT_EQ(d.loss_reason, "Cliente desistiu");
    EXPECT_TRUE(d.is_lost);
    // Lost and suspicious are separate results: this reason makes the order lost but holds no
    // fraud keyword.
    EXPECT_FALSE(d.is_fraud);
    // Must stop the test on a mismatch, since the lines below index three items.
    ASSERT_EQ(d.items.size(), 3u);
    EXPECT_EQ(d.items[0].name, "Camisa G");
    EXPECT_EQ(d.items[0].ref, "R1");
    // Numeric ids in the JSON come out as text.
    EXPECT_EQ(d.items[0].sku_id, "77");
    EXPECT_EQ(d.items[0].product_id, "10");
    EXPECT_EQ(d.items[0].quantity, 2);
    EXPECT_EQ(d.items[0].unit_price, 0.0); // a present sellingPrice wins even when 0
    // A null sellingPrice, unlike a zero one, falls back to price; 5000 cents become 50.0.
    EXPECT_EQ(d.items[1].unit_price, 50.0);
    EXPECT_EQ(d.items[1].quantity, 0);
    EXPECT_EQ(d.items[1].product_id, "");
    // 1999 cents have no exact binary value as 19.99, so this comparison allows for rounding in
    // the last places.
    EXPECT_DOUBLE_EQ(d.items[2].unit_price, 19.99);
}

// Neither date is present, so the status alone must mark the capture. The name shows that trimming
// happens after joining: " Bia " and "Reis " lose their outer blanks but keep the two between
// them.
TEST(OrderDetailBuild, InvoicedStatusCountsAsCaptured) {
    Parsed p(
        R"({"status":"invoiced","clientProfileData":{"firstName":" Bia ","lastName":"Reis "}})");
    auto d = build_order_detail(p.root);
    EXPECT_TRUE(d.payment_captured);
    EXPECT_FALSE(d.payment_authorized);
    EXPECT_EQ(d.customer_name, "Bia  Reis");
    EXPECT_FALSE(d.is_lost);
}

// The shares of lost and suspicious orders of a simulated store, as the analysis sees them.
TEST(SimulatedStoreRates, DemoStoreLooksLikeARealShop) {
    // Holds running counts while the orders are walked and fractions of the store once returned.
    struct Shares {
        double fraud = 0, canceled = 0, denied = 0;
    };
    // Takes the options by value and fixes size and period, so the two stores compared differ only
    // in their remaining settings.
    const auto shares_of = [](simulador::VtexStoreOptions opt) {
        opt.orders = 2500;
        opt.period_from = "2024-01-01";
        opt.period_to = "2024-03-31";
        const simulador::VtexStore store(opt);
        Shares s;
        for (const auto &o : store.orders()) {
            Parsed p(store.order_detail_json(o.orderId));
            // Suspicion is judged by the analysis from the detail JSON, whereas the two counts
            // below take the status from the store's own record.
            s.fraud += build_order_detail(p.root).is_fraud;
            s.canceled += o.status == "canceled";
            s.denied += o.status == "payment-denied";
        }
        // An empty store would divide zero by zero, and the resulting NaN fails the bounds below
        // instead of passing unnoticed.
        const auto n = static_cast<double>(store.orders().size());
        return Shares{s.fraud / n, s.canceled / n, s.denied / n};
    };

    const Shares demo = shares_of(simulador::demo_store_options());
    // With 2,500 orders the fraud bounds stand for 25 to 75 orders, wide enough for changes in the
    // generated data but not for a wrong rate.
    EXPECT_GE(demo.fraud, 0.01);
    EXPECT_LE(demo.fraud, 0.03);
    EXPECT_GE(demo.canceled, 0.01);
    EXPECT_LE(demo.canceled, 0.06);
    EXPECT_GT(demo.denied, 0.0);
    EXPECT_LE(demo.denied, 0.02);

    // the test store keeps its high rates, so small stores still hold every case
    const Shares test = shares_of(simulador::VtexStoreOptions{});
    EXPECT_GT(test.fraud, 0.1);
    EXPECT_GT(test.canceled, 0.1);
}
