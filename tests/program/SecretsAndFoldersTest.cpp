// The service's secrets and folders: a hive that may hold a password is its user's
// alone whatever the umask, a value can come on standard input, the way to the hive is
// checked from the root, the package's configure step follows no planted link, and the
// settings commands reach the hive of a service that runs as a user of its own.
#include "tests/program/RegistrationTally.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

struct Answer {
    int status;
    std::string output;
    std::string errors;
};

// The program, or another command, to its end.
Answer RunToEnd(const TempDir& work, const std::string& registry, const std::string& executable,
           const std::vector<std::string>& arguments, const std::vector<std::string>& env = {})
{
    ProgramRun program(executable, work.Path(), registry, env, ProgramRun::Stdout::ToFile, arguments);
    int status = program.WaitForExit(10000);
    return {ExitCode(status), program.Output(), program.Errors()};
}

unsigned Mode(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

uid_t Owner(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

constexpr uid_t Nobody = 65534;
// A user that exists only while its service runs, as systemd's DynamicUser= makes one.
constexpr uid_t ServiceUser = 61234;

class SecretsAndFolders : public WithoutDisplay {
protected:
    bool Root() const { return ::geteuid() == 0; }
};

class SecretHive : public SecretsAndFolders, public testing::WithParamInterface<const char*> {};

} // namespace

TEST_P(SecretHive, APasswordSetOnANewMachineIsItsUsersAloneWhateverTheUmask)
{
    // A folder others may pass through, as /var/lib is.
    ::chmod(registry.Path().c_str(), 0755);
    std::string state = registry.File("state"), hive = state + "/registry/HKEY_LOCAL_MACHINE.reg";
    const std::string connection = "host=db.example.net dbname=reg user=tamvik password=Secret-On-Stdin";
    // The value on standard input: never on a command line.
    Answer set = RunToEnd(work, state + "/registry", "/bin/sh",
                     {"-c", std::string("umask ") + GetParam() + "; printf '%s\\n' \"$1\" | exec \"$0\" --set "
                                                                  "'record database=-'",
                      TAMVIKREGSRV, connection});
    ASSERT_EQ(set.status, 0) << set.errors;
    EXPECT_EQ(set.errors.find("Secret-On-Stdin"), std::string::npos);
    EXPECT_NE(ReadFileBytes(hive).find(connection), std::string::npos);
    EXPECT_EQ(Mode(hive), 0600u);
    EXPECT_EQ(Mode(state + "/registry"), 0700u);
    EXPECT_EQ(Mode(state), 0700u);
    Answer get = RunToEnd(work, state + "/registry", TAMVIKREGSRV, {"--get", "record database"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.output.find("Secret"), std::string::npos) << get.output;
    if (Root()) {
        Answer other = RunToEnd(work, "", "/usr/bin/setpriv",
                           {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/cat", hive});
        EXPECT_NE(other.status, 0);
        EXPECT_EQ(other.output.find("Secret"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Umasks, SecretHive, testing::Values("0000", "0022"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string("Umask") + info.param;
                         });

TEST_F(SecretsAndFolders, AWayToTheHiveThatAnotherUserCanChangeIsRefusedFromTheRoot)
{
    if (!Root())
        GTEST_SKIP() << "a link or folder of another user's can be made only by root";
    // A folder whose parent everyone may write, without the sticky bit.
    std::string open = registry.File("open");
    std::filesystem::create_directories(open + "/registry");
    ::chmod(open.c_str(), 0777);
    // A link that another user owns, to a folder of this user's.
    std::string real = registry.File("real");
    std::filesystem::create_directories(real);
    std::string link = registry.File("link");
    ::symlink(real.c_str(), link.c_str());
    ASSERT_EQ(::lchown(link.c_str(), Nobody, Nobody), 0);

    struct Case {
        std::string folder;
        std::string said;
    };
    for (const Case& c : {Case{open + "/registry", open + " can be written by other users"},
                          Case{link, link + " is a symlink that belongs to another user"}}) {
        Answer set = RunToEnd(work, c.folder, TAMVIKREGSRV, {"--set", "port=1801"});
        EXPECT_EQ(set.status, 1) << c.folder;
        EXPECT_NE(set.errors.find(c.said), std::string::npos) << set.errors;
        // Nothing read is not an empty hive.
        Answer get = RunToEnd(work, c.folder, TAMVIKREGSRV, {"--get", "autostart"});
        EXPECT_EQ(get.status, 1) << c.folder;
        EXPECT_EQ(get.output, "");
        EXPECT_NE(get.errors.find(c.said), std::string::npos) << get.errors;
    }
    EXPECT_FALSE(std::filesystem::exists(real + "/HKEY_LOCAL_MACHINE.reg"));
}

TEST_F(SecretsAndFolders, TheConfigureStepFollowsNoLinkPlantedForTheRegistryFolder)
{
    if (!Root())
        GTEST_SKIP() << "a link of the service's user can be planted only by root";
    // An installation under a root of its own: the service's folder, where its user
    // replaced the registry folder with a link to a folder of root's.
    std::string root = registry.File("root");
    std::filesystem::create_directories(root + "/var/lib/tamvikregsrv");
    std::filesystem::create_directories(root + "/usr/bin");
    std::filesystem::create_directories(root + "/etc");
    ::chmod((root + "/etc").c_str(), 0755);
    ::symlink(TAMVIKREGSRV, (root + "/usr/bin/TamvikRegSrv").c_str());
    std::string planted = root + "/var/lib/tamvikregsrv/registry";
    ::symlink((root + "/etc").c_str(), planted.c_str());
    ASSERT_EQ(::lchown(planted.c_str(), ServiceUser, ServiceUser), 0);

    Answer configure = RunToEnd(work, "", "/bin/sh", {std::string(SOURCE_DIR) + "/deploy/postinst", "configure"},
                           {"DPKG_ROOT=" + root});
    EXPECT_EQ(configure.status, 0) << configure.errors;
    EXPECT_NE(configure.errors.find("/var/lib/tamvikregsrv/registry is a symbolic link"), std::string::npos)
        << configure.errors;
    EXPECT_EQ(Mode(root + "/etc"), 0755u);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/etc"));
    EXPECT_EQ(Owner(planted), ServiceUser);
}

TEST_F(SecretsAndFolders, TheSettingsCommandsReachTheHiveOfAServiceThatRunsAsAUserOfItsOwn)
{
    if (!Root())
        GTEST_SKIP() << "the folders of a service's own user are laid out by root";
    // As systemd lays them out for DynamicUser= and StateDirectory=: the state folder the
    // service's user's, under a folder of root's alone, reached through a link of root's.
    ::chmod(registry.Path().c_str(), 0755);
    std::string root = registry.File("root");
    std::string lib = root + "/var/lib", own = lib + "/private/tamvikregsrv";
    std::filesystem::create_directories(own + "/registry");
    ::chmod((lib + "/private").c_str(), 0700);
    ::symlink("private/tamvikregsrv", (lib + "/tamvikregsrv").c_str());
    for (const std::string& folder : {own, own + "/registry"}) {
        ::chown(folder.c_str(), ServiceUser, ServiceUser);
        ::chmod(folder.c_str(), 0700);
    }
    std::string hive = own + "/registry/HKEY_LOCAL_MACHINE.reg";
    WriteFileBytes(hive, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                         "\"autostart\"=\"true\"\r\n\"enable log\"=\"true\"\r\n\"enable data file\"=\"true\"\r\n"
                         "\"log file\"=\"" + own + "/log.txt\"\r\n\"data file\"=\"" + own + "/tamvikusers.txt\"\r\n");
    ::chown(hive.c_str(), ServiceUser, ServiceUser);
    ::chmod(hive.c_str(), 0600);

    // As the README says: through the link, as root.
    std::string readme = lib + "/tamvikregsrv/registry";
    Answer set = RunToEnd(work, readme, TAMVIKREGSRV, {"--set", "port=" + std::to_string(port)});
    ASSERT_EQ(set.status, 0) << set.errors;
    Answer get = RunToEnd(work, readme, TAMVIKREGSRV, {"--get", "autostart"});
    EXPECT_EQ(get.status, 0) << get.errors;
    EXPECT_EQ(get.output, "true\n");
    // Still the service's: its user, and nobody else, can read and write it.
    EXPECT_EQ(Owner(hive), ServiceUser);
    EXPECT_EQ(Mode(hive), 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(own + "/registry"))
        EXPECT_EQ(Owner(entry.path().string()), ServiceUser) << entry.path();

    // The program itself, run by root, never runs on a hive another user could steer.
    {
        ProgramRun asRoot(TAMVIKREGSRV, work.Path(), readme);
        EXPECT_TRUE(WaitUntil([&] { return asRoot.Errors().find("belongs to another user") != std::string::npos; }))
            << asRoot.Errors();
        asRoot.Signal(SIGTERM);
        EXPECT_EQ(ExitCode(asRoot.WaitForExit(10000)), 0);
        EXPECT_EQ(Register(port, "to root's program"), Outcome::NoConnection);
    }

    // The service's next start, as its user (systemd opens the folder of root's to it).
    ::chmod((lib + "/private").c_str(), 0711);
    ProgramRun service("/usr/bin/setpriv", own, own + "/registry", {}, ProgramRun::Stdout::ToFile,
                       {"--reuid=61234", "--regid=61234", "--clear-groups", TAMVIKREGSRV});
    EXPECT_TRUE(Serving(service)) << service.Errors();
    EXPECT_EQ(Register(port, "as the service's user"), Outcome::Acknowledged);
    service.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(service.WaitForExit(10000)), 0);
}

TEST_F(SecretsAndFolders, AHiveThatHoldsAPasswordAndOthersCanReadIsMadeItsOwnersAloneAtStart)
{
    WriteHive(true, "\"record database\"=\"host=127.0.0.1 port=1 dbname=reg password=Kept-Out\"\r\n");
    std::string hive = registry.File("HKEY_LOCAL_MACHINE.reg");
    ::chmod(hive.c_str(), 0644);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(Mode(hive), 0600u);
    EXPECT_EQ(Count(program.Errors(), "could be read by other users and holds a password: it is now readable by its "
                                      "owner alone."),
              1)
        << program.Errors();
    EXPECT_EQ(program.Errors().find("Kept-Out"), std::string::npos);
}
