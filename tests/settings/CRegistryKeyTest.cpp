/*
 * Checks the registry key class against a temporary registry directory, using raw registry calls
 * as the second witness. The fixture creates the settings key, and its helpers plant and fetch
 * values without the class, so types, terminators and lengths are compared as stored bytes. The
 * tests cover which types a read accepts, what a write stores, which calls record the path, and
 * when the handle is closed.
 */
#include "settings/CRegistryKey.h"
#include "settings/Settings.h"

#include "tests/support/RegistryDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RegistryKey : public testing::Test {
protected:
    void SetUp() override
    {
        // A separate object makes the key and closes it on return, so key reaches the test body
        // with nothing opened yet.
        CRegistryKey setup(nullptr);
        ASSERT_TRUE(setup.CreateKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, REG_OPTION_NON_VOLATILE));
    }
    // Stores raw bytes under a type, as another program could have.
    static void Store(const char* name, DWORD type, const std::string& bytes)
    {
        HKEY raw = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(raw, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(raw);
    }
    static std::pair<DWORD, std::string> Stored(const char* name)
    {
        HKEY raw = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_ALL_ACCESS, &raw);
        // size goes in as the buffer's capacity and comes back as the stored length. The returned
        // string is built from that length, so terminators and inner NULs stay visible to the
        // comparisons.
        DWORD type = 0, size = 64;
        char data[64] = {};
        RegQueryValueExA(raw, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(raw);
        return {type, std::string(data, size)};
    }

    // Declared before key, so it is destroyed after it: key closes while the temporary directory
    // is still in place.
    RegistryDir dir;
    CRegistryKey key{HKEY_CURRENT_USER};
};

} // namespace

TEST_F(RegistryKey, ReadStringTakesOnlyStringValues)
{
    // The bytes are 0x0708 in little-endian order, which is 1800, so only the type can be the
    // reason for refusal. The explicit lengths here and below keep NULs that a plain literal would
    // lose.
    Store("dword", REG_DWORD, std::string("\x08\x07\0\0", 4));
    Store("expand", REG_EXPAND_SZ, std::string("x\0", 2));
    Store("terminated", REG_SZ, std::string("1800\0", 5));
    Store("unterminated", REG_SZ, "abc");
    Store("empty", REG_SZ, "");
    Store("inner NUL", REG_SZ, std::string("ab\0cd\0", 6));
    struct Case {
        const char* value;
        BOOL result;
        const char* text;  // the output after the call, which starts as "untouched"
    } cases[] = {{"absent", FALSE, "untouched"},   {"dword", FALSE, "untouched"}, {"expand", FALSE, "untouched"},
                 {"terminated", TRUE, "1800"},     {"unterminated", TRUE, "abc"}, {"empty", TRUE, ""},
                 {"inner NUL", TRUE, "ab"}};
    ASSERT_TRUE(key.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH));
    for (const Case& c : cases) {
        // Set afresh for each case, so a refused read that still touched its output would show.
        CString text = "untouched";
        EXPECT_EQ(key.ReadString(c.value, text), c.result) << c.value;
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

TEST_F(RegistryKey, WriteStringStoresTheTerminatorAndReplacesAnyType)
{
    Store("port", REG_DWORD, std::string("\x08\x07\0\0", 4));
    ASSERT_TRUE(key.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH));
    EXPECT_TRUE(key.WriteString("port", "1800"));
    EXPECT_TRUE(key.WriteString("log file", ""));
    key.CloseKey();
    EXPECT_EQ(Stored("port"), (std::pair<DWORD, std::string>{REG_SZ, std::string("1800\0", 5)}));
    // An empty string is stored as one NUL byte, not as a value of no length.
    EXPECT_EQ(Stored("log file"), (std::pair<DWORD, std::string>{REG_SZ, std::string(1, '\0')}));
}

TEST_F(RegistryKey, PathIsKeptByOpenKeyAloneEvenWhenItFails)
{
    // The failed open still records its path but leaves the handle null, and reads and writes on a
    // null handle must fail.
    EXPECT_FALSE(key.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Nowhere"));
    EXPECT_STREQ(key.m_strKeyPath, "Software\\Nowhere");
    EXPECT_EQ(key.m_hKey, nullptr);
    EXPECT_FALSE(key.WriteString("x", "y"));
    CString text = "untouched";
    EXPECT_FALSE(key.ReadString("x", text));

    // VerifyKey and CreateKey both succeed here, yet the path from the failed OpenKey must survive
    // them.
    EXPECT_TRUE(key.VerifyKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH));
    EXPECT_STREQ(key.m_strKeyPath, "Software\\Nowhere");
    key.CloseKey();
    EXPECT_TRUE(key.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Elsewhere", REG_OPTION_NON_VOLATILE));
    EXPECT_STREQ(key.m_strKeyPath, "Software\\Nowhere");
}

TEST_F(RegistryKey, VerifyKeyLeavesTheKeyOpenUntilCloseKeyWhichClosesOnce)
{
    ASSERT_TRUE(key.VerifyKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH));
    // Copied because CloseKey clears the member; the copy then shows whether the handle was really
    // closed.
    HKEY held = key.m_hKey;
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(key.WriteString("autostart", "true"));
    key.CloseKey();
    EXPECT_EQ(key.m_hKey, nullptr);
    EXPECT_EQ(RegCloseKey(held), ERROR_INVALID_HANDLE);  // already closed
    key.CloseKey();
    EXPECT_EQ(key.m_hKey, nullptr);
    EXPECT_EQ(Stored("autostart").second, std::string("true\0", 5));
    EXPECT_FALSE(key.VerifyKey(HKEY_LOCAL_MACHINE, "Software\\Nowhere"));
    EXPECT_EQ(key.m_hKey, nullptr);
}

TEST_F(RegistryKey, DestructionClosesTheKeyItHolds)
{
    HKEY held = nullptr;
    {
        CRegistryKey scoped(nullptr);
        ASSERT_TRUE(scoped.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH));
        // The handle outlives the object here, so closing it again must fail if the destructor has
        // closed it.
        held = scoped.m_hKey;
    }
    EXPECT_EQ(RegCloseKey(held), ERROR_INVALID_HANDLE);
}
