/*
 * Drives the registry calls against hive files in a test directory and checks the return codes,
 * the data read back and the text on disk. Values that are set stay in memory until the key is
 * closed or flushed or the process ends, so tests close their keys before they look at the file.
 * Tests may also write the file themselves, and the next open must then see the new text. Several
 * tests fork writers, and the parent waits for them before it judges the file.
 */
#include "platform/system/registry/Registry.h"
#include "platform/system/registry/RegistryHive.h"

#include "tests/support/RegistryDir.h"
#include "tests/support/Succeeded.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class Registry : public testing::Test {
protected:
    // Opens the key if it is already there. The caller owns the handle and must close it, which is
    // also what writes held values. EXPECT is used because ASSERT returns without a value and
    // cannot stand in a function that returns one.
    HKEY Create(const char* path)
    {
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        return key;
    }
    // The size counts the terminator that c_str() supplies, so "1800" is stored as 5 bytes. A
    // failed ASSERT leaves only this helper; the test goes on.
    static void SetString(HKEY key, const char* name, const std::string& text)
    {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    // The value's type and bytes, or a type of 0xFFFFFFFF when it cannot be read.
    static std::pair<DWORD, std::string> Query(HKEY key, const char* name)
    {
        DWORD type = 0, size = 0;
        // A null buffer asks only for the type and size; the second call then fills a string of
        // just that length. Zero bytes inside or at the end of the data are kept, so callers must
        // compare with them.
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return {0xFFFFFFFF, ""};
        std::string data(size, '\0');
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size),
                  ERROR_SUCCESS);
        return {type, data};
    }

    // GoogleTest makes a new fixture object for each test, so each one gets its own RegistryDir.
    RegistryDir dir;
};

} // namespace

TEST_F(Registry, CreateReportsItsDispositionAndOpenFindsKeysWithoutRegardToCase)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // The same path in another case must reach the key made above, not make a second one.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\tamvikregsrv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\TAMVIKREGSRV", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_NE(key, nullptr);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A handle is good for one close; closing it again must be reported as an error.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    // Starts from a value that is not null, so the null checked below can only come from the
    // failed call.
    key = reinterpret_cast<HKEY>(0x1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_ALL_ACCESS, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);  // a failed open leaves no handle
    // The other root is another hive.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ValuesKeepTheirTypeAndBytesAndNamesTheirFirstCase)
{
    HKEY key = Create("Software\\TamvikRegSrv");
    SetString(key, "Port", "1800");
    // Replaces the data but not the spelling: the file must end up with "Port" and 1900.
    SetString(key, "port", "1900");  // the same value
    // Two bytes without a terminator. Exactly two must come back, with none added for the string
    // type.
    const BYTE noTerminator[] = {'a', 'b'};
    ASSERT_EQ(RegSetValueExA(key, "raw", 0, REG_SZ, noTerminator, 2), ERROR_SUCCESS);
    const BYTE dword[] = {0x2A, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(key, "number", 0, REG_DWORD, dword, 4), ERROR_SUCCESS);
    // No data at all still makes a value. It reads back as a string of zero bytes, unlike
    // "absent", which cannot be read.
    ASSERT_EQ(RegSetValueExA(key, "empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);

    // The length 5 is needed, since a string built from the literal alone would stop before the
    // terminator.
    EXPECT_EQ(Query(key, "PORT"), (std::pair<DWORD, std::string>{REG_SZ, std::string("1900\0", 5)}));
    EXPECT_EQ(Query(key, "raw"), (std::pair<DWORD, std::string>{REG_SZ, "ab"}));
    EXPECT_EQ(Query(key, "number"), (std::pair<DWORD, std::string>{REG_DWORD, std::string("\x2A\0\0\0", 4)}));
    EXPECT_EQ(Query(key, "empty"), (std::pair<DWORD, std::string>{REG_SZ, ""}));
    EXPECT_EQ(Query(key, "absent").first, 0xFFFFFFFF);

    // A short buffer: ERROR_MORE_DATA and the size needed.
    char small[2];
    // Two bytes of room for a value of five.
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "port", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    // Closing writes the held values, so the file can be read only after this.
    RegCloseKey(key);

    std::string hive = ReadFileBytes(dir.MachineHive());
    EXPECT_NE(hive.find("\"Port\"=\"1900\""), std::string::npos) << hive;
    EXPECT_EQ(hive.find("\"port\"="), std::string::npos) << hive;
}

TEST_F(Registry, WrittenValuesReadBackInTheExportSyntax)
{
    HKEY key = Create("Software\\TamvikRegSrv");
    // The last two bytes are a valid UTF-8 letter, so the text can stay in the quoted form. There
    // the quotes and the backslash are each written with a backslash before them.
    SetString(key, "log file", "/var/log/x \"quoted\" \\ caf\xc3\xa9");
    SetString(key, "enable log", "true");
    SetString(key, "latin", "caf\xe9");  // not UTF-8: kept byte for byte in the hex form
    // Little-endian: 01,02,00,00 is 0x0201 and appears in the file as dword:00000201.
    const BYTE dword[] = {0x01, 0x02, 0, 0};
    RegSetValueExA(key, "n", 0, REG_DWORD, dword, 4);
    const BYTE expand[] = {'%', 'H', '%', 0};
    RegSetValueExA(key, "e", 0, REG_EXPAND_SZ, expand, 4);
    // The quoted form stands for text with a terminator, so these two bytes need hex(1). They
    // become 61,00,62,00 with no 00,00 at the end, and the missing terminator stays visible.
    const BYTE raw[] = {'a', 'b'};
    RegSetValueExA(key, "raw", 0, REG_SZ, raw, 2);
    RegCloseKey(key);

    // A new key goes at the end, its parent implied by it.
    EXPECT_EQ(ReadFileBytes(dir.MachineHive()),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\n"
              "\"log file\"=\"/var/log/x \\\"quoted\\\" \\\\ caf\xc3\xa9\"\n"
              "\"enable log\"=\"true\"\n"
              "\"latin\"=hex(1):63,00,61,00,66,00,e9,dc,00,00\n"
              "\"n\"=dword:00000201\n"
              "\"e\"=hex(2):25,00,48,00,25,00,00,00\n"
              "\"raw\"=hex(1):61,00,62,00\n");
    // Reads the same values back. In "latin" the byte E9 was written as the unit DCE9, that is
    // DC00 + E9 (e9,dc in the file), and must turn into the single byte E9 again.
    key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "latin").second, std::string("caf\xe9\0", 5));
    const char logFile[] = "/var/log/x \"quoted\" \\ caf\xc3\xa9";
    EXPECT_EQ(Query(key, "log file").second, std::string(logFile, sizeof logFile));
    RegCloseKey(key);
}

TEST_F(Registry, HandWrittenExportsAreReadWithTheirTypes)
{
    // Order counts in this text. "COUNT" is deleted and then set again, so it exists at the end,
    // while "gone" is deleted under another spelling and stays away. The section with "-" removes
    // Old but must leave Later, and the settings key is then opened a second time and added to.
    const std::string body =
        "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
        "; an operator's note\r\n"
        "\"port\"=\"2000\"\r\n"
        "\"count\"=dword:0000002a\r\n"
        "\"path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n"
        "\"list\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
        "\"blob\"=hex:de,ad,\\\r\n"
        "  be,ef\r\n"
        "@=\"default\"\r\n"
        "\"gone\"=\"x\"\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Later]\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
        "\"COUNT\"=-\r\n"
        "\"count\"=dword:0000002a\r\n"
        "\"Gone\"=-\r\n";
    struct Form {
        const char* name;
        std::string bytes;
    };
    std::string utf16 = "\xFF\xFE";
    // A zero after each byte is enough for UTF-16LE because the text is pure ASCII.
    for (char c : "Windows Registry Editor Version 5.00\r\n\r\n" + body) {
        utf16 += c;
        utf16 += '\0';
    }
    std::vector<Form> forms = {{"version 5", "Windows Registry Editor Version 5.00\r\n\r\n" + body},
                               {"version 5 in UTF-16LE", utf16}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // The second round replaces the file behind the registry's back. The open below must read
        // it again rather than answer from the first round.
        WriteFileBytes(dir.MachineHive(), form.bytes);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        EXPECT_EQ(Query(key, "port"), (std::pair<DWORD, std::string>{REG_SZ, std::string("2000\0", 5)}));
        EXPECT_EQ(Query(key, "count"), (std::pair<DWORD, std::string>{REG_DWORD, std::string("\x2A\0\0\0", 4)}));
        EXPECT_EQ(Query(key, "path"), (std::pair<DWORD, std::string>{REG_EXPAND_SZ, std::string("%HOME%\0", 7)}));
        // Ten bytes in the file are five UTF-16 units: a, 0, b, 0, 0. They come back as five
        // single bytes, with both closing zeros.
        EXPECT_EQ(Query(key, "list"), (std::pair<DWORD, std::string>{REG_MULTI_SZ, std::string("a\0b\0\0", 5)}));
        EXPECT_EQ(Query(key, "blob"), (std::pair<DWORD, std::string>{REG_BINARY, "\xde\xad\xbe\xef"}));
        // The "@" line is the key's default value, which is asked for with an empty name.
        EXPECT_EQ(Query(key, ""), (std::pair<DWORD, std::string>{REG_SZ, std::string("default\0", 8)}));
        EXPECT_EQ(Query(key, "gone").first, 0xFFFFFFFF);  // removed by "-"
        RegCloseKey(key);
        HKEY other = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Old", 0, KEY_ALL_ACCESS, &other), ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Later", 0, KEY_ALL_ACCESS, &other), ERROR_SUCCESS);
        RegCloseKey(other);
    }

    // REGEDIT4 keeps string types as single-byte text.
    WriteFileBytes(dir.MachineHive(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\n"
                                      "\"path\"=hex(2):25,48,25,00\n\"port\"=\"caf\xe9\"\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Here 25,48,25,00 is four characters, "%H%" and its terminator. Read as UTF-16 it would be
    // only two units.
    EXPECT_EQ(Query(key, "path"), (std::pair<DWORD, std::string>{REG_EXPAND_SZ, std::string("%H%\0", 4)}));
    EXPECT_EQ(Query(key, "port"), (std::pair<DWORD, std::string>{REG_SZ, std::string("caf\xe9\0", 5)}));
    RegCloseKey(key);
}

TEST_F(Registry, AHiveThatCannotBeParsedIsReportedAndNeverOverwritten)
{
    // The bad number is on the fourth line, counting the blank one, and the warning must name that
    // line.
    const std::string broken = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\n"
                               "\"port\"=dword:xyz\n";
    WriteFileBytes(dir.MachineHive(), broken);
    // Capturing starts before the first open, since the warning may come from either of the two
    // calls.
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key),
              ERROR_REGISTRY_CORRUPT);
    // Creating must fail too. Taking an unreadable hive for an empty one would let the next write
    // replace the operator's file.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(key, nullptr);
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find(dir.MachineHive()), std::string::npos) << warning;
    EXPECT_NE(warning.find("line 4"), std::string::npos) << warning;
    // The file must be the same to the last byte after both refusals.
    EXPECT_EQ(ReadFileBytes(dir.MachineHive()), broken);
}

TEST_F(Registry, TwoProcessesWritingAtOnceBothPersist)
{
    // The key is made and closed before the fork, so both children find it and neither inherits an
    // open handle or held values.
    RegCloseKey(Create("Software\\TamvikRegSrv"));
    std::vector<pid_t> writers;
    for (char prefix : {'a', 'b'}) {
        pid_t pid = fork();
        // The child leaves through _exit on every path, so it never returns into the test runner
        // and runs no exit handlers. Status 1 means that the open failed, 2 that a set or flush
        // did.
        if (pid == 0) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
                _exit(1);
            for (int k = 0; k < 60; ++k) {
                // A char plus a string gives a0, a1 and so on in one child and b0, b1 in the
                // other. The names never meet, so all 120 values must be there at the end.
                std::string name = prefix + std::to_string(k);
                // Each flush merges with what the other process wrote meanwhile.
                if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                                   static_cast<DWORD>(name.size() + 1)) != ERROR_SUCCESS ||
                    RegFlushKey(key) != ERROR_SUCCESS)
                    _exit(2);
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    // Both writers must have ended before the values are checked.
    for (pid_t pid : writers) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    for (char prefix : {'a', 'b'})
        for (int k = 0; k < 60; ++k) {
            std::string name = prefix + std::to_string(k);
            EXPECT_EQ(Query(key, name.c_str()).second, name + '\0') << name;
        }
    RegCloseKey(key);
}

TEST_F(Registry, AWriteKilledAtAnyMomentLeavesTheOldHiveOrTheNew)
{
    HKEY key = Create("Software\\TamvikRegSrv");
    SetString(key, "steady", "kept");
    RegCloseKey(key);
    for (int round = 0; round < 25; ++round) {
        pid_t pid = fork();
        if (pid == 0) {
            HKEY k = nullptr;
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &k);
            // The size grows by 37 bytes a round, from 4000 to 4888, so the kill meets writes of
            // different lengths.
            std::string big(4000 + round * 37, 'x');
            for (int n = 0;; ++n) {
                // The first letter changes on every turn. With the same data again nothing would
                // be written, and the kill would find no write to interrupt.
                big[0] = static_cast<char>('a' + n % 26);
                RegSetValueExA(k, "churn", 0, REG_SZ, reinterpret_cast<const BYTE*>(big.c_str()),
                               static_cast<DWORD>(big.size() + 1));
                RegFlushKey(k);
            }
        }
        // The remainder is taken before the sum, so the wait moves between 1,000 and 5,764
        // microseconds: round 12 gives 1000 + 4764, round 13 gives 1000 + 161. The kill thus falls
        // at different points of the child's work.
        usleep(static_cast<useconds_t>(1000 + round * 397 % 5000));
        kill(pid, SIGKILL);
        // Waiting makes sure that the child is gone before its file is read.
        waitpid(pid, nullptr, 0);

        // Parses the file directly, so the check does not depend on the registry calls. Only
        // "steady" is required, because the first kill may come before "churn" was ever written.
        RegistryHive hive("HKEY_LOCAL_MACHINE");
        ASSERT_TRUE(Succeeded(hive.Parse(ReadFileBytes(dir.MachineHive())))) << "round " << round;
        HiveKey* settings = hive.Find({"Software", "TamvikRegSrv"});
        ASSERT_NE(settings, nullptr);
        ASSERT_NE(settings->FindValue("steady"), nullptr);
    }
    // The next write sweeps away what the killed writers left half done.
    key = Create("Software\\TamvikRegSrv");
    // The text must differ from "kept"; an unchanged value would cause no write and so no sweep.
    SetString(key, "steady", "still kept");
    RegCloseKey(key);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{".HKEY_LOCAL_MACHINE.reg.lock", "HKEY_LOCAL_MACHINE.reg"}));
}

TEST_F(Registry, FilesBesideTheHiveAreTheOperatorsAndOnlyOurOwnLeftoversAreSwept)
{
    RegCloseKey(Create("Software\\TamvikRegSrv"));
    // These names start like the hive's own, and "orig01" even ends in six characters as the
    // leftover below does. A sweep that went by the hive's name as a prefix or by the length of
    // the ending would delete the operator's copies.
    const std::vector<std::string> operatorFiles = {"HKEY_LOCAL_MACHINE.reg.backup", "HKEY_LOCAL_MACHINE.reg.orig01",
                                                    "HKEY_LOCAL_MACHINE.reg.bak", "HKEY_LOCAL_MACHINE.reg.2024-1"};
    for (const std::string& name : operatorFiles)
        WriteFileBytes(dir.Path() + "/" + name, "the operator's " + name);
    // What marks a leftover is the dot in front together with ".tmp-" after the hive's name.
    WriteFileBytes(dir.Path() + "/.HKEY_LOCAL_MACHINE.reg.tmp-Ab12Cd", "left by a killed writer");

    HKEY key = Create("Software\\TamvikRegSrv");
    // A real change is needed here, since the sweep comes with a write.
    SetString(key, "port", "1900");
    RegCloseKey(key);

    for (const std::string& name : operatorFiles)
        EXPECT_EQ(ReadFileBytes(dir.Path() + "/" + name), "the operator's " + name);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/.HKEY_LOCAL_MACHINE.reg.tmp-Ab12Cd"));
}

TEST_F(Registry, NamesWithControlCharactersOrBeyondTheLimitsAreRefusedAndTheHiveStillParses)
{
    HKEY key = Create("Software\\TamvikRegSrv");
    const BYTE data[] = "x";
    // Each control character would break or blur a line of the hive's text, a line feed most
    // plainly. The last name is one character over the limit; the set below shows that 16,383 is
    // still accepted.
    for (const std::string& name : {std::string("log\nfile"), std::string("tab\there"), std::string("del\x7f"),
                                    std::string(16384, 'n')})
        EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, data, sizeof data), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, std::string(16383, 'n').c_str(), 0, REG_SZ, data, sizeof data), ERROR_SUCCESS);
    HKEY sub = nullptr;
    // The first path has a line feed in a key name, and the second has a key name of 256
    // characters.
    for (const std::string& path : {std::string("Software\\a\nb"), "Software\\" + std::string(256, 'k')})
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                                  nullptr),
                  ERROR_INVALID_PARAMETER);
    RegCloseKey(key);

    RegistryHive hive("HKEY_LOCAL_MACHINE");
    ASSERT_TRUE(Succeeded(hive.Parse(ReadFileBytes(dir.MachineHive()))));
    HiveKey* settings = hive.Find({"Software", "TamvikRegSrv"});
    ASSERT_NE(settings, nullptr);
    // One value and one subkey: the refused calls must leave nothing behind, not even an empty
    // entry.
    ASSERT_EQ(settings->values.size(), 1u);
    EXPECT_EQ(settings->values[0].name, std::string(16383, 'n'));
    EXPECT_EQ(hive.Find({"Software"})->subkeys.size(), 1u);
}

TEST_F(Registry, ValuesSetAreHeldUntilTheKeyIsClosedThenWrittenOnceAndAnUnchangedValueIsNotWritten)
{
    // Creating and closing puts the key in the file first, so the snapshot below can change only
    // through the values.
    HKEY key = Create("Software\\TamvikRegSrv");
    RegCloseKey(key);
    key = Create("Software\\TamvikRegSrv");
    std::string before = ReadFileBytes(dir.MachineHive());
    SetString(key, "port", "1900");
    SetString(key, "enable log", "true");
    EXPECT_EQ(ReadFileBytes(dir.MachineHive()), before);          // held
    EXPECT_EQ(Query(key, "port").second, std::string("1900\0", 5));  // yet read back at once
    RegCloseKey(key);
    std::string written = ReadFileBytes(dir.MachineHive());
    EXPECT_NE(written.find("\"port\"=\"1900\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"enable log\"=\"true\""), std::string::npos) << written;

    // Replacing the file by renaming a new one over it would give it another inode number, so an
    // equal number shows that no such write took place. Comparing the text could not tell, as it
    // would be the same either way.
    struct stat first {};
    stat(dir.MachineHive().c_str(), &first);
    key = Create("Software\\TamvikRegSrv");
    SetString(key, "port", "1900");
    RegCloseKey(key);
    struct stat second {};
    stat(dir.MachineHive().c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino);  // nothing changed, nothing rewritten
}

TEST_F(Registry, WhatIsStillHeldAtProcessEndIsWritten)
{
    RegCloseKey(Create("Software\\TamvikRegSrv"));
    pid_t pid = fork();
    if (pid == 0) {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key);
        SetString(key, "port", "2100");
        // std::exit runs the exit handlers and the destructors of static objects, which is the
        // last chance to write held values. _exit would skip them and "port" would be lost.
        std::exit(0);  // never closed
    }
    int status = -1;
    waitpid(pid, &status, 0);
    // The file is worth reading only once the child has ended normally, since its write happens on
    // the way out.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ReadFileBytes(dir.MachineHive()).find("\"port\"=\"2100\""), std::string::npos);
}
