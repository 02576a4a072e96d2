#pragma once
// The hosts a connection string names, in libpq's order, each to be tried on its own:
// libpq's non-blocking connect keeps no deadline (connect_timeout is for its blocking
// one) and resolves a host's name on the caller's thread, so the program makes one
// attempt per host, or per address once a name has been resolved off the loop, and
// keeps each attempt's deadline itself. The name stays beside the address it was
// resolved to, so that TLS still checks the certificate against the name.
#include <string>
#include <utility>
#include <vector>

struct pg_conn;

struct DatabaseHost {
    std::string host;      // a name, an address or a socket folder; empty for libpq's default
    std::string hostaddr;  // the address to connect to, when known
    std::string port;      // empty for libpq's default

    // A name not yet resolved: resolved off the loop before it is tried.
    bool NeedsResolving() const;
    // host:port, for a line.
    std::string Said() const;
};

class DatabaseHosts {
public:
    // From a connection string that libpq parses (RecordDatabase::Check), with the
    // environment's PGHOST, PGHOSTADDR and PGPORT where it names none.
    explicit DatabaseHosts(const std::string& connection);

    const std::vector<DatabaseHost>& Hosts() const { return m_hosts; }
    // How long an attempt may take: the string's connect_timeout (at least 2 s, as libpq
    // takes it), or 10 s where it sets none.
    int AttemptMs() const { return m_attemptMs; }
    const std::string& Password() const { return m_password; }
    // Starts a non-blocking connection to that host alone, with every other keyword of
    // the string; null when there is no memory for it.
    pg_conn* Start(const DatabaseHost& host) const;

private:
    std::vector<std::pair<std::string, std::string>> m_others;  // every other keyword set
    std::vector<DatabaseHost> m_hosts;
    std::string m_password;
    int m_attemptMs = 10000;
};
