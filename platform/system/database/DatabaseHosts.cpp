/*
 * Turns a connection string into a list of single hosts and starts a connection to one of them on
 * request. The constructor takes the environment's values, lets the string override them, then
 * pairs the comma-separated hosts, addresses and ports by position. Start joins one such entry
 * with the remaining keywords again.
 */
#include "platform/system/database/DatabaseHosts.h"

#include <arpa/inet.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int DefaultAttemptMs = 10000;
constexpr int LeastAttemptMs = 2000;

// Empty items are kept, since position pairs the lists: "a,,b" gives three items, and an empty
// string gives one empty item.
std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> items;
    size_t from = 0;
    for (;;) {
        size_t comma = list.find(',', from);
        items.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return items;
        from = comma + 1;
    }
}

// The item for the host at index: one for each, or one for all.
std::string ItemFor(const std::vector<std::string>& items, size_t index)
{
    if (items.size() == 1)
        return items[0];
    return index < items.size() ? items[index] : std::string();
}

std::string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

bool DatabaseHost::NeedsResolving() const
{
    // A known address, the default host and a Unix socket (a path, or an abstract name after @)
    // need no name server.
    if (!hostaddr.empty() || host.empty() || host[0] == '/' || host[0] == '@')
        return false;
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) != 1 && ::inet_pton(AF_INET6, host.c_str(), address) != 1;
}

std::string DatabaseHost::Said() const
{
    std::string name = host.empty() ? (hostaddr.empty() ? "the default host" : hostaddr) : host;
    if (!hostaddr.empty() && hostaddr != host && !host.empty())
        name += " (" + hostaddr + ")";
    return name + ":" + (port.empty() ? "5432" : port);
}

DatabaseHosts::DatabaseHosts(const std::string& connection)
{
    std::string host = FromEnvironment("PGHOST"), hostaddr = FromEnvironment("PGHOSTADDR"),
                port = FromEnvironment("PGPORT");
    if (PQconninfoOption* options = PQconninfoParse(connection.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            // libpq lists the keywords it knows; one that has no value here is null, and the
            // environment's value stands.
            if (!o->val)
                continue;
            std::string keyword = o->keyword;
            if (keyword == "host")
                host = o->val;
            else if (keyword == "hostaddr")
                hostaddr = o->val;
            else if (keyword == "port")
                port = o->val;
            else
                m_others.emplace_back(keyword, o->val);
            if (keyword == "password")
                m_password = o->val;
            if (keyword == "connect_timeout") {
                int seconds = std::atoi(o->val);
                // 1 gives 2000 ms, 15 gives 15000, and 0 or text that is no number gives 10000.
                m_attemptMs = seconds <= 0 ? DefaultAttemptMs : std::max(seconds * 1000, LeastAttemptMs);
            }
        }
        PQconninfoFree(options);
    }
    std::vector<std::string> hosts = Split(host), addresses = Split(hostaddr), ports = Split(port);
    // Host "a,b" with port "5433" gives a:5433 and b:5433; with all three lists empty the count is
    // still 1, one entry of libpq's defaults.
    size_t count = std::max(hosts.size(), addresses.size());
    for (size_t i = 0; i < count; ++i)
        m_hosts.push_back({ItemFor(hosts, i), ItemFor(addresses, i), ItemFor(ports, i)});
}

pg_conn* DatabaseHosts::Start(const DatabaseHost& host) const
{
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : m_others) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    for (const auto& [keyword, value] : {std::pair<const char*, const std::string*>{"host", &host.host},
                                         {"hostaddr", &host.hostaddr},
                                         {"port", &host.port}})
        if (!value->empty()) {
            // These pointers borrow the strings of host and m_others, which must stay unchanged
            // until the call below returns.
            keywords.push_back(keyword);
            values.push_back(value->c_str());
        }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The 0 keeps a dbname value from being expanded as a connection string; the caller must end a
    // non-null result with PQfinish.
    return PQconnectStartParams(keywords.data(), values.data(), 0);
}
