#include "common/credential_rules.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace morvelta {
namespace {

TEST(StoreAddress, HttpsOrLoopbackOnly) {
    struct Case {
        std::string address;
        std::string bare_scheme;
        AddressFault fault;
    };
    const std::vector<Case> cases = {
        {"https://loja.com.br", "", AddressFault::None},
        {"  HTTPS://Loja.com.br/ ", "", AddressFault::None},
        {"http://loja.com.br", "", AddressFault::PlainHttp},
        {"http://127.0.0.1:8080/loja", "", AddressFault::None},
        {"http://[::1]:8080", "", AddressFault::None},
        {"http://localhost@loja.com.br", "", AddressFault::PlainHttp},
        {"http://localhost.loja.com.br", "", AddressFault::PlainHttp},
        {"http://[::1].loja.com.br", "", AddressFault::NotHttp},
        {"ftp://loja.com.br", "https", AddressFault::NotHttp},
        {"https://", "", AddressFault::NotHttp},
        {"https://loja com.br", "", AddressFault::NotHttp},
        // without a scheme: as the connector would send it
        {"loja.com.br", "", AddressFault::NotHttp},
        {"loja.myshopify.com", "https", AddressFault::None},
        {"loja.com.br", "http", AddressFault::PlainHttp},
        {"localhost:9000", "http", AddressFault::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(store_address_fault(c.address, c.bare_scheme), c.fault)
            << c.address << " / " << c.bare_scheme;
}

TEST(VtexAccount, OneHostLabel) {
    const std::vector<std::pair<std::string, AccountFault>> cases = {
        {"minhaloja", AccountFault::None},
        {"Minha-Loja2", AccountFault::None},
        {"", AccountFault::Empty},
        {"minha loja", AccountFault::Blanks},
        {"https://minhaloja.vtexcommercestable.com.br", AccountFault::FullAddress},
        {"minhaloja.vtexcommercestable.com.br", AccountFault::FullAddress},
        {"loja_1", AccountFault::BadCharacters},
        {"-loja", AccountFault::BadCharacters},
        {"loja-", AccountFault::BadCharacters},
        {"lojá", AccountFault::BadCharacters},
    };
    for (const auto &[account, fault] : cases)
        EXPECT_EQ(vtex_account_fault(account), fault) << account;
}

} // namespace
} // namespace morvelta
