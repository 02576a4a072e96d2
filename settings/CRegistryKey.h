#pragma once
// The program's only access to the registry: one key at a time, opened with full
// access, string values only; every result reduced to a boolean.
#include "platform/framework/CObject.h"
#include "platform/framework/CString.h"
#include "platform/system/registry/Registry.h"

class CRegistryKey : public CObject {
public:
    explicit CRegistryKey(HKEY hKey);
    ~CRegistryKey() override;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Each of these replaces m_hKey without closing what it held: close first.
    BOOL OpenKey(HKEY hRoot, const char* lpszKeyPath);
    // As OpenKey, as a test that the key exists; leaves m_strKeyPath alone.
    BOOL VerifyKey(HKEY hRoot, const char* lpszKeyPath);
    BOOL CreateKey(HKEY hRoot, const char* lpszKeyPath, DWORD dwOptions);
    void CloseKey();

    // Stores the text with its terminating NUL as a REG_SZ value.
    BOOL WriteString(const char* lpszValueName, const char* lpszText);
    // TRUE when the value exists and is a REG_SZ value; the text is taken only when
    // it could be read, so empty the output first to tell absent from empty.
    BOOL ReadString(const char* lpszValueName, CString& rText);
    // Whether the last ReadString had an answer from the hive: the value was read, or
    // is known to be absent or of another type. False when the hive could not be read
    // (its lock held past the wait, a refusal, no key open): then what the caller holds
    // for the value is not the operator's, and must not be saved over it.
    bool LastReadAnswered() const { return m_bLastReadAnswered; }

    HKEY m_hKey;
    CString m_strKeyPath;

private:
    bool m_bLastReadAnswered = false;
};
