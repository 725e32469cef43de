// parse_host: dotted addresses without a lookup, everything else through the name lookup.
// No test here sends a query to a name server: the lookup is either replaced, or asked for
// names it answers from /etc/hosts or refuses before building a query.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "account/host.h"
#include "account_test_support.h"

namespace {

using namespace account_test;

// A lookup the test controls: records every name asked for and answers with `answer`.
struct FakeLookup {
    static inline std::vector<std::string> asked;
    static inline hostent* answer = nullptr;
    static hostent* lookup(const char* name)
    {
        asked.emplace_back(name);
        return answer;
    }
};

class ParseHost : public ::testing::Test {
  protected:
    void SetUp() override
    {
        FakeLookup::asked.clear();
        FakeLookup::answer = nullptr;
        std::memset(&dst_, 0xA5, sizeof dst_); // parse_host must clear what it does not set
    }
    void TearDown() override { set_host_lookup(previous_); }

    void use_fake_lookup() { previous_ = set_host_lookup(FakeLookup::lookup); }

    sockaddr_in dst_{};

  private:
    HostLookup previous_ = nullptr;
};

Bytes ipv4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return address_bytes(address(AF_INET, 0, 0, a, b, c, d));
}

TEST_F(ParseHost, DottedFormsNeedNoLookup)
{
    use_fake_lookup();
    struct Case {
        const char* text;
        Bytes expected;
    };
    const Case cases[] = {
        {"10.1.2.3", ipv4(10, 1, 2, 3)},
        {"127.0.0.1", ipv4(127, 0, 0, 1)},
        {"255.255.255.254", ipv4(255, 255, 255, 254)},
        {"0.0.0.0", ipv4(0, 0, 0, 0)},
        {"010.0.0.011", ipv4(8, 0, 0, 9)},          // octal parts
        {"0x7f.0x0.0X0.0x1", ipv4(127, 0, 0, 1)},   // hexadecimal parts
        {"192.168.0x1.012", ipv4(192, 168, 1, 10)}, // mixed
        {"1.2.3", ipv4(1, 2, 0, 3)},                // last part fills 16 bits
        {"127.1", ipv4(127, 0, 0, 1)},              // last part fills 24 bits
        {"10.65535", ipv4(10, 0, 255, 255)},
        {"167838211", ipv4(10, 1, 2, 3)}, // one part: all 32 bits
        {"0x0A010203", ipv4(10, 1, 2, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::memset(&dst_, 0xA5, sizeof dst_);
        EXPECT_EQ(parse_host(&dst_, c.text), 1);
        EXPECT_EQ(address_bytes(dst_), c.expected);
    }
    EXPECT_TRUE(FakeLookup::asked.empty());
}

TEST_F(ParseHost, BroadcastAddressGoesToTheLookup)
{
    use_fake_lookup();
    EXPECT_EQ(parse_host(&dst_, "255.255.255.255"), 0);
    EXPECT_EQ(FakeLookup::asked, std::vector<std::string>{"255.255.255.255"});
    EXPECT_EQ(address_bytes(dst_), Bytes(16, 0));
}

TEST_F(ParseHost, NamesTakeTheLookupsFirstAddress)
{
    use_fake_lookup();
    in_addr first{}, second{};
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.7", &first), 1);
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.8", &second), 1);
    char* list[] = {reinterpret_cast<char*>(&first), reinterpret_cast<char*>(&second), nullptr};
    char name[] = "mail.example";
    hostent entry{};
    entry.h_name = name;
    entry.h_addrtype = AF_INET;
    entry.h_length = 4;
    entry.h_addr_list = list;
    FakeLookup::answer = &entry;

    EXPECT_EQ(parse_host(&dst_, "mail.example"), 1);
    EXPECT_EQ(FakeLookup::asked, std::vector<std::string>{"mail.example"});
    EXPECT_EQ(address_bytes(dst_), ipv4(192, 0, 2, 7));
}

TEST_F(ParseHost, AnswersWithoutAnIPv4AddressCountAsNotFound)
{
    use_fake_lookup();
    unsigned char six[16] = {0x20, 0x01, 0x0d, 0xb8};
    char* six_list[] = {reinterpret_cast<char*>(six), nullptr};
    char* empty_list[] = {nullptr};
    struct Case {
        const char* name;
        int length;
        char** list;
    };
    const Case cases[] = {
        {"not found", 0, nullptr},
        {"sixteen-byte address", 16, six_list},
        {"empty address list", 4, empty_list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostent entry{};
        entry.h_addrtype = c.length == 16 ? AF_INET6 : AF_INET;
        entry.h_length = c.length;
        entry.h_addr_list = c.list;
        FakeLookup::answer = c.list == nullptr ? nullptr : &entry;
        std::memset(&dst_, 0xA5, sizeof dst_);
        EXPECT_EQ(parse_host(&dst_, "some.name"), 0);
        EXPECT_EQ(address_bytes(dst_), Bytes(16, 0));
    }
}

TEST_F(ParseHost, LocalhostResolvesFromTheHostsFile)
{
    ASSERT_EQ(parse_host(&dst_, "localhost"), 1);
    EXPECT_EQ(dst_.sin_family, AF_INET);
    EXPECT_EQ(dst_.sin_port, 0);
    EXPECT_EQ(ntohl(dst_.sin_addr.s_addr) >> 24, 127U) << "localhost is not a loopback address";
    EXPECT_EQ(Bytes(dst_.sin_zero, dst_.sin_zero + 8), Bytes(8, 0));
}

// The resolver refuses these before it builds a query: a label of 64 characters cannot be
// encoded, and an empty name asks for nothing.
TEST_F(ParseHost, NamesThatCannotBeFoundFail)
{
    const std::string long_label(64, 'a');
    for (const std::string& name : {long_label + ".invalid", long_label, std::string()}) {
        SCOPED_TRACE("name of " + std::to_string(name.size()) + " characters");
        std::memset(&dst_, 0xA5, sizeof dst_);
        EXPECT_EQ(parse_host(&dst_, name.c_str()), 0);
        EXPECT_EQ(address_bytes(dst_), Bytes(16, 0));
    }
}

} // namespace
