#pragma once
// A throwaway PostgreSQL cluster for the tests, made with the server binaries of Debian's
// postgresql package on a loopback port, as the user postgres when the tests run as
// root (PostgreSQL refuses to run as root). A registration user with a password and its
// database; a synchronous standby on request.
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

class PostgresCluster {
public:
    static constexpr const char* Password = "Not-For-Any-Log-7";

    PostgresCluster()
    {
        for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", m_ignored))
            if (std::filesystem::exists(version.path() / "bin/initdb"))
                m_bin = (version.path() / "bin").string();
        if (m_bin.empty()) {
            m_why = "the PostgreSQL server binaries (Debian's postgresql package) are not installed";
            return;
        }
        if (::geteuid() == 0) {
            if (std::system("id -u postgres >/dev/null 2>&1") != 0) {
                m_why = "there is no user postgres to run the cluster as";
                return;
            }
            m_as = "runuser -u postgres -- ";
            std::filesystem::permissions(m_dir.Path(), std::filesystem::perms::all);
        }
        m_port = FreeLoopbackPort();
        WriteFileBytes(m_dir.File("superuser-password"), "super\n");
        if (!Run(m_bin + "/initdb -D " + Data() + " -A scram-sha-256 -U postgres --pwfile=" +
                 m_dir.File("superuser-password")) ||
            !Start(Data(), m_port) ||
            !Sql("CREATE USER tamvik PASSWORD '" + std::string(Password) + "'") ||
            !Sql("CREATE DATABASE reg OWNER tamvik")) {
            m_why = "a throwaway cluster could not be made: " + Log();
            return;
        }
    }
    ~PostgresCluster()
    {
        if (!m_bin.empty()) {
            Run(m_bin + "/pg_ctl -D " + Data() + " -m immediate stop");
            if (m_standbyPort)
                Run(m_bin + "/pg_ctl -D " + StandbyData() + " -m immediate stop");
        }
    }

    // What the commands run so far said, and the servers' log: for a test that fails.
    std::string Said() const { return ReadFileBytes(m_dir.File("commands")) + Log(); }
    // Why the cluster cannot be had here, or empty when it can.
    const std::string& Missing() const { return m_why; }
    unsigned Port() const { return m_port; }
    unsigned StandbyPort() const { return m_standbyPort; }

    // The program's connection string, to the primary or, with the standby, to both.
    std::string Connection() const
    {
        std::string hosts = "host=127.0.0.1 port=" + std::to_string(m_port);
        if (m_standbyPort)
            hosts = "host=127.0.0.1,127.0.0.1 port=" + std::to_string(m_port) + "," + std::to_string(m_standbyPort) +
                    " target_session_attrs=read-write";
        return hosts + " dbname=reg user=tamvik password=" + Password + " connect_timeout=2";
    }

    // A synchronous standby on a port of its own: commits wait until it has them.
    bool AddStandby()
    {
        m_standbyPort = FreeLoopbackPort();
        return Sql("ALTER SYSTEM SET synchronous_standby_names = '*'") && Sql("SELECT pg_reload_conf()") &&
               Run("env PGPASSWORD=super " + m_bin + "/pg_basebackup -h 127.0.0.1 -p " + std::to_string(m_port) +
                   " -U postgres -D " + StandbyData() + " -R -X stream --checkpoint=fast") &&
               Start(StandbyData(), m_standbyPort);
    }

    // The primary crashed (no shutdown), the standby made the primary. Having no standby
    // of its own, it commits without waiting for one, as an operator would set it.
    bool FailOver()
    {
        return Run(m_bin + "/pg_ctl -D " + Data() + " -m immediate stop") &&
               Run(m_bin + "/pg_ctl -D " + StandbyData() + " -w promote") &&
               Sql("ALTER SYSTEM RESET synchronous_standby_names", nullptr, m_standbyPort) &&
               Sql("SELECT pg_reload_conf()", nullptr, m_standbyPort);
    }
    bool Crash() { return Run(m_bin + "/pg_ctl -D " + Data() + " -m immediate stop"); }
    bool Restart() { return Start(Data(), m_port); }

    // One statement as the superuser, on the primary or the given port; its output.
    bool Sql(const std::string& statement, std::string* output = nullptr, unsigned port = 0)
    {
        std::string command = "env PGPASSWORD=super psql -X -q -A -t -h 127.0.0.1 -p " +
                              std::to_string(port ? port : m_port) + " -U postgres -d " +
                              (statement.find("CREATE DATABASE") == 0 || statement.find("CREATE USER") == 0 ||
                                       statement.find("ALTER SYSTEM") == 0 || statement.find("SELECT pg_reload") == 0
                                   ? "postgres"
                                   : "reg") +
                              " -c \"" + statement + "\" 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return false;
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        int status = ::pclose(pipe);
        if (output)
            *output = text;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string Data() const { return m_dir.File("data"); }
    std::string StandbyData() const { return m_dir.File("standby"); }
    std::string Log() const { return ReadFileBytes(m_dir.File("log")); }

    bool Start(const std::string& data, unsigned port)
    {
        return Run(m_bin + "/pg_ctl -D " + data + " -w -l " + m_dir.File("log") + " -o \"-p " + std::to_string(port) +
                   " -k " + m_dir.Path() + " -c listen_addresses=127.0.0.1 -c fsync=on\" start");
    }

    bool Run(const std::string& command)
    {
        return std::system((m_as + command + " >>" + m_dir.File("commands") + " 2>&1").c_str()) == 0;
    }

    std::error_code m_ignored;
    TempDir m_dir;
    std::string m_bin;
    std::string m_as;
    std::string m_why;
    unsigned m_port = 0;
    unsigned m_standbyPort = 0;
};
