// The status listener of the real executable: its metrics agree with what clients saw,
// readiness follows the stores, the token is asked for where it must be, and hostile or
// idle requests neither crash it nor keep registrations from being served.
#include "tests/program/RegistrationTally.h"
#include "tests/support/HttpClient.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

class StatusListener : public WithoutDisplay {
protected:
    void SetUp() override
    {
        WithoutDisplay::SetUp();
        statusPort = FreeLoopbackPort();
    }

    std::string StatusValues(const std::string& host = "127.0.0.1", const std::string& token = "") const
    {
        std::string values = "\"status address\"=\"" + host + ":" + std::to_string(statusPort) + "\"\r\n";
        if (!token.empty())
            values += "\"status token\"=\"" + token + "\"\r\n";
        return values;
    }

    static void Stop(ProgramRun& program)
    {
        program.Signal(SIGTERM);
        EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0) << program.Errors();
    }

    unsigned statusPort = 0;
};

// The value of one sample of the exposition ("name{labels}"), or -1 when it is not there.
double Sample(const std::string& exposition, const std::string& sample)
{
    size_t at = 0;
    while ((at = exposition.find(sample + " ", at)) != std::string::npos) {
        if (at == 0 || exposition[at - 1] == '\n')
            return std::strtod(exposition.c_str() + at + sample.size() + 1, nullptr);
        at += sample.size();
    }
    return -1;
}

} // namespace

TEST_F(StatusListener, MetricsAgreeWithWhatTheClientsSawAndWithTheLog)
{
    WriteHive(true, StatusValues());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();

    int acknowledged = 0, reset = 0;
    for (int k = 0; k < 60; ++k) {
        // Every sixth is longer than a record holds, and reset for it.
        Outcome outcome = Register(port, k % 6 == 5 ? std::string(3000, 'x') : "metric" + std::to_string(k));
        acknowledged += outcome == Outcome::Acknowledged;
        reset += outcome == Outcome::Reset;
    }
    EXPECT_EQ(acknowledged, 50);
    EXPECT_EQ(reset, 10);

    HttpAnswer metrics = HttpGet(statusPort, "/metrics");
    ASSERT_EQ(metrics.status, 200) << metrics.head;
    EXPECT_NE(metrics.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << metrics.head;
    const std::string& m = metrics.body;
    EXPECT_EQ(Sample(m, "tamvikregsrv_registrations_total{outcome=\"acknowledged\"}"), acknowledged) << m;
    EXPECT_EQ(Sample(m, "tamvikregsrv_registrations_total{outcome=\"reset\"}"), reset);
    EXPECT_EQ(Sample(m, "tamvikregsrv_resets_total{reason=\"over_limit\"}"), reset);
    EXPECT_EQ(Sample(m, "tamvikregsrv_connections_accepted_total"), 60);
    EXPECT_EQ(Sample(m, "tamvikregsrv_connections_open"), 0);
    EXPECT_EQ(Sample(m, "tamvikregsrv_acknowledgement_seconds_count"), acknowledged);
    EXPECT_EQ(Sample(m, "tamvikregsrv_data_file_sync_seconds_count") > 0, true);
    EXPECT_EQ(Sample(m, "tamvikregsrv_listening"), 1);
    EXPECT_EQ(Sample(m, "tamvikregsrv_build_info{version=\"1.0.0.1\"}"), 1);
    for (const char* process : {"process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds",
                                "process_max_fds", "process_start_time_seconds"})
        EXPECT_GT(Sample(m, process), 0) << process;
    // The log says each reset too.
    std::string log = ReadFileBytes(work.File("log.txt"));
    size_t said = 0;
    for (size_t at = 0; (at = log.find("longer than 2550 bytes", at)) != std::string::npos; ++at)
        ++said;
    EXPECT_EQ(said, static_cast<size_t>(reset));
    Stop(program);
}

TEST_F(StatusListener, LiveWhileTheLoopTurnsAndReadyOnlyWhileEveryStoreCanTakeRecords)
{
    struct Case {
        const char* name;
        bool autostart;
        std::string moreValues;
        std::vector<std::string> env;
        int status;
        std::string body;
        int readyAgainWithinMs = 0;  // with nothing more sent
    };
    const std::string refusing = std::to_string(FreeLoopbackPort());
    const Case cases[] = {
        {"listening with its files", true, "", {}, 200, "ready\n"},
        {"not listening", false, "", {}, 503, "The server is not listening.\n"},
        {"a record database that refuses every connection", true,
         "\"record database\"=\"host=127.0.0.1 port=" + refusing + " dbname=none connect_timeout=2\"\r\n", {}, 503,
         "The record database is not connected.\n"},
        {"the data file's syncs failing", true, "",
         {std::string("LD_PRELOAD=") + TROUBLED_SYNCS, "TROUBLED_SYNC_PATH=tamvikusers.txt", "TROUBLED_SYNC_ERRNO=5",
          AsanLinkOrder},
         // Not ready gets no registrations, so no sync could say the disk is good again:
         // a failed one counts for ten seconds.
         503, "The data file's last sync failed.\n", 12000},
    };
    for (const Case& c : cases) {
        WriteHive(c.autostart, StatusValues() + c.moreValues);
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), c.env);
        ASSERT_TRUE(WaitUntilListening(statusPort)) << c.name << ": " << program.Errors();
        if (c.autostart) {
            ASSERT_TRUE(Serving(program)) << c.name << ": " << program.Errors();
            Register(port, "before asking");  // a sync to fail, where syncs fail
        }
        EXPECT_EQ(HttpGet(statusPort, "/livez").status, 200) << c.name;
        HttpAnswer ready = HttpGet(statusPort, "/readyz");
        EXPECT_EQ(ready.status, c.status) << c.name;
        EXPECT_EQ(ready.body, c.body) << c.name;
        if (!c.moreValues.empty()) {
            EXPECT_EQ(Sample(HttpGet(statusPort, "/metrics").body, "tamvikregsrv_record_database_up"), 0) << c.name;
        }
        if (c.readyAgainWithinMs) {
            EXPECT_TRUE(WaitUntil([&] { return HttpGet(statusPort, "/readyz").status == 200; }, c.readyAgainWithinMs))
                << c.name;
        }
        Stop(program);
    }
}

TEST_F(StatusListener, OffLoopbackATokenIsRequiredAndEveryRequestMustCarryIt)
{
    // Without a token it does not listen off loopback, says so, and the server runs on.
    WriteHive(true, StatusValues("0.0.0.0"));
    {
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
        ASSERT_TRUE(Serving(program)) << program.Errors();
        EXPECT_TRUE(WaitUntil([&] {
            return program.Errors().find("The status listener is not started: off loopback it needs a \"status "
                                         "token\", and none is set.") != std::string::npos;
        })) << program.Errors();
        EXPECT_EQ(HttpGet(statusPort, "/livez").status, 0);
        EXPECT_EQ(Register(port, "still served"), Outcome::Acknowledged);
        Stop(program);
    }
    const std::string token = "s3cret-token-of-the-operators";
    WriteHive(true, StatusValues("0.0.0.0", token));
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    ASSERT_TRUE(WaitUntilListening(statusPort));
    struct Case {
        const char* header;
        int status;
    };
    for (Case c : {Case{"", 401}, Case{"Authorization: Bearer wrong\r\n", 401},
                   Case{"Authorization: Bearer s3cret-token-of-the-operators-and-more\r\n", 401},
                   Case{"Authorization: Basic czNjcmV0\r\n", 401},
                   Case{"Authorization: Bearer s3cret-token-of-the-operators\r\n", 200}}) {
        HttpAnswer answer = HttpGet(statusPort, "/metrics", c.header);
        EXPECT_EQ(answer.status, c.status) << c.header;
        if (c.status == 401) {
            EXPECT_NE(answer.head.find("WWW-Authenticate: Bearer"), std::string::npos);
            EXPECT_EQ(answer.body.find("tamvikregsrv"), std::string::npos);
        }
    }
    // The token never shows in what the program says.
    EXPECT_EQ(program.Output().find(token), std::string::npos);
    EXPECT_EQ(program.Errors().find(token), std::string::npos);
    Stop(program);
}

TEST_F(StatusListener, BadAndHugeRequestsGetAnErrorStatusAndIdleOnesDoNotHoldRegistrationsUp)
{
    WriteHive(true, StatusValues());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    for (const Case& c : {Case{"header without a colon", "GET / HTTP/1.1\r\nBad header\r\n\r\n", 400},
                          Case{"no version", "GET /\r\n\r\n", 400},
                          Case{"unknown version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", 505},
                          Case{"1 MiB of headers",
                               "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", 431},
                          Case{"a method it does not serve", "POST /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
                          Case{"a path it does not serve", "GET /secret HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404}})
        EXPECT_EQ(HttpExchange(statusPort, c.request).status, c.status) << c.name;

    // A thousand idle connections to the status port: registrations go on at once.
    std::vector<int> idle;
    for (int k = 0; k < 1000; ++k) {
        int fd = StartConnectLoopback(statusPort);
        if (fd >= 0)
            idle.push_back(fd);
    }
    EXPECT_GE(idle.size(), 900u);
    for (int k = 0; k < 20; ++k) {
        auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(Register(port, "beside idle " + std::to_string(k)), Outcome::Acknowledged);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << k;
    }
    for (int fd : idle)
        CloseClient(fd);
    // Once they are gone it answers again at once: those left in the kernel's queue are
    // taken as soon as there is room, not at the next idle timeout.
    EXPECT_TRUE(WaitUntil([&] { return HttpGet(statusPort, "/livez", "", 500).status == 200; }, 3000));
    Stop(program);
}

TEST_F(StatusListener, ThePageIsSelfContainedAndItsDataHoldsTheEventLinesEscaped)
{
    WriteHive(true, StatusValues());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    HttpAnswer page = HttpGet(statusPort, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_EQ(page.body.find("http://"), std::string::npos);
    EXPECT_EQ(page.body.find("https://"), std::string::npos);

    ASSERT_EQ(Register(port, "quote\"back\\slash<b>"), Outcome::Acknowledged);
    HttpAnswer data = HttpGet(statusPort, "/status.json");
    ASSERT_EQ(data.status, 200);
    EXPECT_NE(data.body.find("quote\\\"back\\\\slash<b>127.0.0.1"), std::string::npos) << data.body.substr(0, 2000);
    EXPECT_NE(data.body.find("\"acknowledged\":1,"), std::string::npos);
    EXPECT_NE(data.body.find("\"status\":\"Listening on port " + std::to_string(port)), std::string::npos);

    // The last hundred event lines, oldest first: 50 registrations say 150.
    for (int k = 0; k < 50; ++k)
        ASSERT_EQ(Register(port, "ring" + std::to_string(k) + "-"), Outcome::Acknowledged);
    std::string body = HttpGet(statusPort, "/status.json").body;
    std::string lines = body.substr(body.find("\"lines\":["));
    size_t count = 0;
    for (size_t at = 0; (at = lines.find("\"[", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(lines.find("ring16-"), std::string::npos);  // its lines went round
    EXPECT_LT(lines.find("ring17-"), lines.find("ring49-"));
    Stop(program);
}

TEST_F(StatusListener, ARealPrometheusScrapesCountsThatAgreeWithTheClientsAndPromtoolAcceptsThem)
{
    if (::access("/usr/bin/prometheus", X_OK) != 0 || ::access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "Prometheus is not installed (scripts/setup installs Debian's prometheus)";
    WriteHive(true, StatusValues());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();

    // promtool reads the exposition from its standard input and has nothing to say of it.
    TempDir scrape;
    WriteFileBytes(scrape.File("metrics.txt"), HttpGet(statusPort, "/metrics").body);
    ProgramRun check("/bin/sh", scrape.Path(), "", {}, ProgramRun::Stdout::ToFile,
                     {"-c", "/usr/bin/promtool check metrics < metrics.txt 2>&1"});
    EXPECT_EQ(ExitCode(check.WaitForExit(20000)), 0) << check.Output();
    EXPECT_EQ(check.Output(), "");

    unsigned web = FreeLoopbackPort();
    WriteFileBytes(scrape.File("prometheus.yml"), "global:\n  scrape_interval: 1s\nscrape_configs:\n"
                                                  "  - job_name: tamvikregsrv\n    static_configs:\n"
                                                  "      - targets: ['127.0.0.1:" + std::to_string(statusPort) +
                                                      "']\n");
    ProgramRun prometheus("/usr/bin/prometheus", scrape.Path(), "", {}, ProgramRun::Stdout::ToFile,
                          {"--config.file=" + scrape.File("prometheus.yml"),
                           "--storage.tsdb.path=" + scrape.File("data"),
                           "--web.listen-address=127.0.0.1:" + std::to_string(web)});
    Tally tally = RegisterConcurrently(port, "scraped", 4, 50);
    int overLimit = 0;
    for (int k = 0; k < 7; ++k)
        overLimit += Register(port, std::string(2600, 'o')) == Outcome::Reset;
    ASSERT_EQ(overLimit, 7);

    // What Prometheus holds, once it has scraped after the load.
    auto query = [&](const std::string& expression) {
        HttpAnswer answer = HttpGet(web, "/api/v1/query?query=" + expression, "", 2000);
        size_t value = answer.body.find("\"value\":[");
        if (value == std::string::npos)
            return -1.0;
        size_t quote = answer.body.find('"', answer.body.find(',', value) + 1);
        return std::strtod(answer.body.c_str() + quote + 1, nullptr);
    };
    const std::string acknowledged = "tamvikregsrv_registrations_total%7Boutcome%3D%22acknowledged%22%7D";
    const std::string reset = "tamvikregsrv_registrations_total%7Boutcome%3D%22reset%22%7D";
    const std::string overLimitResets = "tamvikregsrv_resets_total%7Breason%3D%22over_limit%22%7D";
    EXPECT_TRUE(WaitUntil([&] { return query(reset) == tally.resets + overLimit; }, 20000)) << prometheus.Errors();
    EXPECT_EQ(query(acknowledged), static_cast<double>(tally.acknowledged.size()));
    EXPECT_EQ(query(overLimitResets), overLimit);
    prometheus.Signal(SIGTERM);
    prometheus.WaitForExit(10000);
    Stop(program);
}

TEST_F(StatusListener, ThePageInARealBrowserShowsARegistrationWithinTwoSecondsWithNoErrors)
{
    for (const char* needed : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
        if (::access(needed, X_OK) != 0)
            GTEST_SKIP() << needed << " is not installed (scripts/setup installs Debian's chromium and chromium-driver)";
    WriteHive(true, StatusValues());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    // The picture goes where the developer asks for pictures, else with the test's files.
    const char* pictures = std::getenv("TAMVIK_SCREENSHOT_DIR");
    std::string picture = std::string(pictures ? pictures : work.Path()) + "/status-page.png";
    ProgramRun browser("/usr/bin/python3", work.Path(), "", {"HOME=" + work.Path()}, ProgramRun::Stdout::ToFile,
                       {std::string(SOURCE_DIR) + "/tests/program/browser/status_page.py", std::to_string(statusPort),
                        std::to_string(port), picture});
    EXPECT_EQ(ExitCode(browser.WaitForExit(120000)), 0) << browser.Output() << browser.Errors();
    EXPECT_FALSE(ReadFileBytes(picture).empty());
    Stop(program);
}
