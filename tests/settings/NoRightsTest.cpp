#include "settings/CRegistryKey.h"
#include "settings/Settings.h"

#include "tests/support/RegistryDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What LoadSettings and a switch writer do, as a process without rights sees it.
// Returns a bit for each step that did not fail as it must.
int ActWithoutRights()
{
    int wrong = 0;
    CRegistryKey key(HKEY_CURRENT_USER);
    if (key.VerifyKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH))
        wrong |= 1;
    if (key.CreateKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, REG_OPTION_NON_VOLATILE))
        wrong |= 2;
    key.CloseKey();
    if (key.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH))
        wrong |= 4;
    CString port;
    if (key.ReadString(VALUE_PORT, port) || PortFromText(port) != 1800)
        wrong |= 8;
    CString autostart;
    if (key.ReadString(VALUE_AUTOSTART, autostart) || SwitchFromText(autostart))
        wrong |= 16;
    if (key.WriteString(VALUE_ENABLE_LOG, "false"))
        wrong |= 32;
    key.CloseKey();
    return wrong;
}

} // namespace

TEST(NoRights, EveryOpenIsRefusedEveryDefaultAppliesAndNothingIsWritten)
{
    RegistryDir dir;
    {
        CRegistryKey key(nullptr);
        ASSERT_TRUE(key.CreateKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, REG_OPTION_NON_VOLATILE));
        ASSERT_TRUE(key.WriteString(VALUE_PORT, "2000"));
        ASSERT_TRUE(key.WriteString(VALUE_AUTOSTART, "true"));
    }
    const std::string before = ReadFileBytes(dir.MachineHive());
    bool root = geteuid() == 0;
    // Readable by all, writable by its owner alone; as root, the child becomes nobody,
    // since file modes do not stop root.
    chmod(dir.Path().c_str(), root ? 0755 : 0555);
    chmod(dir.MachineHive().c_str(), root ? 0644 : 0444);

    pid_t pid = fork();
    if (pid == 0) {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        _exit(ActWithoutRights());
    }
    int status = -1;
    waitpid(pid, &status, 0);
    chmod(dir.Path().c_str(), 0755);
    chmod(dir.MachineHive().c_str(), 0644);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "steps that did not fail as they must, as bits";
    EXPECT_EQ(ReadFileBytes(dir.MachineHive()), before);
}
