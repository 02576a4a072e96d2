// Two instances behind a real HAProxy with send-proxy-v2: every record names its own
// client, every registration acknowledged is recorded once, and when an instance dies
// the other takes the clients.
#include "tests/program/PostgresCluster.h"
#include "tests/program/RegistrationTally.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TcpRelay.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>

namespace {

std::string HaproxyPath()
{
    for (const char* path : {"/usr/sbin/haproxy", "/usr/bin/haproxy", "/usr/local/sbin/haproxy"})
        if (::access(path, X_OK) == 0)
            return path;
    return "";
}

// One instance: a hive, a port and files of its own, trusting the balancer on 127.0.0.1.
struct Instance {
    TempDir registry;
    TempDir work;
    unsigned port = 0;
    unsigned statusPort = FreeLoopbackPort();
    std::string moreValues;  // "name"="value" lines, each ending in CR LF
    std::optional<ProgramRun> program;

    void Start()
    {
        WriteFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"),
                       "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                       "\"port\"=\"" + std::to_string(port) + "\"\r\n\"autostart\"=\"true\"\r\n"
                       "\"enable log\"=\"true\"\r\n\"enable data file\"=\"true\"\r\n\"proxy from\"=\"127.0.0.1\"\r\n"
                       "\"status address\"=\"127.0.0.1:" + std::to_string(statusPort) + "\"\r\n" + moreValues);
        program.emplace(TAMVIKREGSRV, work.Path(), registry.Path());
    }
    bool Listening() const
    {
        return program->WaitForOutput("Listening on port " + std::to_string(port) + ".");
    }
    std::string Records() const { return ReadFileBytes(work.File("tamvikusers.txt")); }
};

// A registration as one client saw it.
struct Seen {
    std::string text;
    std::string source;
    Outcome outcome;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
};

// HAProxy in front of two instances: checks holds the backend's lines for its health
// checks, each server's own check options follow its address.
struct Balancer {
    TempDir folder;
    unsigned front = FreeOperatorPort();
    std::optional<ProgramRun> proxy;

    void Start(const std::string& haproxy, const std::string& checks, const Instance& first,
               const std::string& firstCheck, const Instance& second, const std::string& secondCheck)
    {
        std::ofstream(folder.File("haproxy.cfg"))
            << "global\n    maxconn 4000\n"
            << "defaults\n    mode tcp\n    timeout connect 500ms\n    timeout client 10s\n    timeout server 10s\n"
            << "    retries 3\n    option redispatch\n"
            << "frontend registrations\n    bind 127.0.0.1:" << front << "\n    default_backend instances\n"
            << "backend instances\n    balance roundrobin\n"
            << checks << "    server first 127.0.0.1:" << first.port << firstCheck << "\n"
            << "    server second 127.0.0.1:" << second.port << secondCheck << "\n";
        proxy.emplace(haproxy, folder.Path(), folder.Path(), std::vector<std::string>{}, ProgramRun::Stdout::ToFile,
                      std::vector<std::string>{"-db", "-f", folder.File("haproxy.cfg")});
    }
};

// Four clients registering through the balancer until stopped, each from loopback
// addresses of its own (127.0.0.2 to 127.0.0.9), and what each saw.
class Clients {
public:
    Clients(unsigned front, const std::string& prefix)
    {
        for (int t = 0; t < 4; ++t)
            m_threads.emplace_back([this, front, prefix, t] {
                for (int k = 0; m_running; ++k) {
                    std::string source = "127.0.0." + std::to_string(2 + t * 2 + k % 2);
                    std::string text = prefix + std::to_string(t) + "-" + std::to_string(k);
                    auto started = std::chrono::steady_clock::now();
                    Outcome outcome = Register(front, text, 5000, source.c_str());
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_seen.push_back({text, source, outcome, started, std::chrono::steady_clock::now()});
                }
            });
    }
    ~Clients() { Stop(); }

    void Stop()
    {
        m_running = false;
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }
    long Count(Outcome o)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::count_if(m_seen.begin(), m_seen.end(), [&](const Seen& s) { return s.outcome == o; });
    }
    // After Stop.
    const std::vector<Seen>& AllSeen() const { return m_seen; }

private:
    std::mutex m_lock;
    std::vector<Seen> m_seen;
    std::atomic<bool> m_running{true};
    std::vector<std::thread> m_threads;
};

} // namespace

TEST(ManyInstances, BehindHaproxyEveryRecordNamesItsClientAndADeadInstanceIsTakenOver)
{
    std::string haproxy = HaproxyPath();
    if (haproxy.empty())
        GTEST_SKIP() << "haproxy is not installed (scripts/setup installs Debian's)";
    Instance first, second;
    first.port = FreeOperatorPort();
    first.Start();
    ASSERT_TRUE(first.Listening()) << first.program->Errors();
    second.port = FreeOperatorPort();
    second.Start();
    ASSERT_TRUE(second.Listening()) << second.program->Errors();

    Balancer balancer;
    balancer.Start(haproxy, "    default-server send-proxy-v2 check check-send-proxy inter 100ms fall 1 rise 1\n", first,
                   "", second, "");
    ASSERT_TRUE(WaitUntil([&] {
        int fd = ConnectLoopback(balancer.front);
        CloseClient(fd);
        return fd >= 0;
    })) << balancer.proxy->Errors();

    Clients clients(balancer.front, "c");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto killed = std::chrono::steady_clock::now();
    first.program->Signal(SIGKILL);
    first.program->WaitForExit(5000);
    auto dead = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    size_t beforeRestart = first.Records().size();
    first.Start();  // the same hive and files
    ASSERT_TRUE(first.Listening()) << first.program->Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    clients.Stop();
    for (Instance* instance : {&first, &second}) {
        instance->program->Signal(SIGTERM);
        EXPECT_EQ(ExitCode(instance->program->WaitForExit(10000)), 0);
    }
    balancer.proxy->Signal(SIGTERM);

    EXPECT_GT(clients.Count(Outcome::Acknowledged), 200);
    EXPECT_GT(first.Records().size(), beforeRestart) << "the restarted instance took no clients";
    std::map<std::string, int> records;
    for (Instance* instance : {&first, &second})
        for (const std::string& line : Lines(instance->Records()))
            ++records[line];
    int inFlightAtTheKill = 0;
    for (const Seen& s : clients.AllSeen()) {
        if (s.outcome != Outcome::Acknowledged)
            continue;
        int times = records[s.text + s.source + "\r"];
        // HAProxy 2.6 closes a client's connection normally when its instance resets it,
        // or refuses it: a registration on the instance as it was killed (from the signal
        // to its end) can be acknowledged by the balancer without being recorded, the one
        // each client had under way and, where the end is slow (the sanitizers' build),
        // the next, sent there before the balancer's check saw it gone. Any other must be
        // there once, with its own client's address.
        if (times == 0 && s.started <= dead && s.ended >= killed) {
            ++inFlightAtTheKill;
            continue;
        }
        EXPECT_EQ(times, 1) << s.text << " from " << s.source;
    }
    EXPECT_LE(inFlightAtTheKill, 8);  // two for each of the four clients
    // After the kill, the clients were taken by the other instance: nothing refused.
    for (const Seen& s : clients.AllSeen())
        if (s.started > killed + std::chrono::milliseconds(200)) {
            EXPECT_EQ(s.outcome, Outcome::Acknowledged) << s.text;
        }
}

TEST(ManyInstances, BehindHaproxyCheckingReadinessAnInstanceThatCannotRecordGetsNoClients)
{
    std::string haproxy = HaproxyPath();
    if (haproxy.empty())
        GTEST_SKIP() << "haproxy is not installed (scripts/setup installs Debian's)";
    PostgresCluster cluster;
    if (!cluster.Missing().empty())
        GTEST_SKIP() << cluster.Missing();
    // Both record to one database; the second reaches it through a relay that is cut.
    TcpRelay relay(cluster.Port());
    std::string viaRelay = cluster.Connection();
    viaRelay.replace(viaRelay.find("port=" + std::to_string(cluster.Port())),
                     5 + std::to_string(cluster.Port()).size(), "port=" + std::to_string(relay.Port()));
    Instance first, second;
    first.moreValues = "\"record database\"=\"" + cluster.Connection() + "\"\r\n";
    second.moreValues = "\"record database\"=\"" + viaRelay + "\"\r\n";
    for (Instance* instance : {&first, &second}) {
        instance->port = FreeOperatorPort();
        instance->Start();
        ASSERT_TRUE(instance->Listening()) << instance->program->Errors();
        ASSERT_TRUE(WaitUntil([&] { return HttpGet(instance->statusPort, "/readyz").status == 200; }))
            << instance->program->Errors();
    }

    constexpr int CheckEveryMs = 500;
    Balancer balancer;
    balancer.Start(haproxy,
                   "    option httpchk\n    http-check send meth GET uri /readyz\n    http-check expect status 200\n"
                   "    default-server send-proxy-v2 check inter " + std::to_string(CheckEveryMs) +
                       "ms fall 1 rise 1\n",
                   first, " check port " + std::to_string(first.statusPort), second,
                   " check port " + std::to_string(second.statusPort));
    ASSERT_TRUE(WaitUntil([&] { return Register(balancer.front, "probe") == Outcome::Acknowledged; }))
        << balancer.proxy->Errors();

    Clients clients(balancer.front, "r");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto cut = std::chrono::steady_clock::now();
    relay.Cut();
    // Not ready within the check's interval plus a second, and it says why.
    ASSERT_TRUE(WaitUntil([&] { return HttpGet(second.statusPort, "/readyz").status == 503; },
                          CheckEveryMs + 1000));
    auto notReady = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpGet(second.statusPort, "/readyz").body, "The record database is not connected.\n");
    auto window = cut + std::chrono::milliseconds(2 * CheckEveryMs + 1000);
    std::this_thread::sleep_until(window);
    size_t secondsRecords = second.Records().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    clients.Stop();
    EXPECT_EQ(second.Records().size(), secondsRecords) << "the instance that cannot record still got clients";

    std::string rows;
    ASSERT_TRUE(cluster.Sql("SELECT encode(message, 'escape') FROM registrations", &rows)) << rows;
    std::set<std::string> committed;
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);)
        committed.insert(line);
    int inWindow = 0, resetInWindow = 0, notCommittedInWindow = 0, acknowledgedAfter = 0;
    for (const Seen& s : clients.AllSeen()) {
        bool during = s.ended >= cut && s.started <= window;
        inWindow += during;
        resetInWindow += during && s.outcome != Outcome::Acknowledged;
        // HAProxy closes a client normally when its instance resets it: such a one is
        // acknowledged by the balancer although nothing committed it.
        notCommittedInWindow += during && s.outcome == Outcome::Acknowledged && !committed.count(s.text);
        if (s.started > window) {
            // Past the window every client is acknowledged by the instance that can record, and recorded.
            EXPECT_EQ(s.outcome, Outcome::Acknowledged) << s.text;
            EXPECT_EQ(committed.count(s.text), 1u) << s.text;
            ++acknowledgedAfter;
        }
    }
    EXPECT_GT(acknowledgedAfter, 50);
    std::printf("readiness: not ready %lld ms after the cut; of %d registrations in the window %d were reset and %d "
                "acknowledged by the balancer without a commit; %d acknowledged and committed after it\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(notReady - cut).count()),
                inWindow, resetInWindow, notCommittedInWindow, acknowledgedAfter);
    for (Instance* instance : {&first, &second}) {
        instance->program->Signal(SIGTERM);
        EXPECT_EQ(ExitCode(instance->program->WaitForExit(10000)), 0);
    }
    balancer.proxy->Signal(SIGTERM);
}
