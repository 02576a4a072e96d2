/*
 * Holds one registry handle, which the open and create calls fill in and the destructor closes. A
 * caller opens or creates a key, moves strings through it by value name, and closes it before
 * taking another. Registry statuses are reduced to booleans, so a read also notes whether the hive
 * gave an answer.
 */
#include "settings/CRegistryKey.h"

#include <cstring>
#include <vector>

CRegistryKey::CRegistryKey(HKEY hKey) : m_hKey(hKey) {}

CRegistryKey::~CRegistryKey()
{
    CloseKey();
}

BOOL CRegistryKey::OpenKey(HKEY hRoot, const char* lpszKeyPath)
{
    m_strKeyPath = lpszKeyPath;
    return RegOpenKeyExA(hRoot, lpszKeyPath, 0, KEY_ALL_ACCESS, &m_hKey) == ERROR_SUCCESS;
}

BOOL CRegistryKey::VerifyKey(HKEY hRoot, const char* lpszKeyPath)
{
    return RegOpenKeyExA(hRoot, lpszKeyPath, 0, KEY_ALL_ACCESS, &m_hKey) == ERROR_SUCCESS;
}

BOOL CRegistryKey::CreateKey(HKEY hRoot, const char* lpszKeyPath, DWORD dwOptions)
{
    DWORD disposition = 0;
    return RegCreateKeyExA(hRoot, lpszKeyPath, 0, nullptr, dwOptions, KEY_ALL_ACCESS, nullptr, &m_hKey,
                           &disposition) == ERROR_SUCCESS;
}

void CRegistryKey::CloseKey()
{
    if (!m_hKey)
        return;
    RegCloseKey(m_hKey);
    // Cleared so that the destructor does nothing after an explicit close.
    m_hKey = nullptr;
}

BOOL CRegistryKey::WriteString(const char* lpszValueName, const char* lpszText)
{
    // The size counts the NUL: "1800" is stored as 5 bytes.
    return RegSetValueExA(m_hKey, lpszValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpszText),
                          static_cast<DWORD>(std::strlen(lpszText) + 1)) == ERROR_SUCCESS;
}

BOOL CRegistryKey::ReadString(const char* lpszValueName, CString& rText)
{
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExA(m_hKey, lpszValueName, nullptr, &type, nullptr, &size);
    m_bLastReadAnswered = status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && type != REG_SZ);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return FALSE;
    if (size == 0) {
        rText.Empty();
        m_bLastReadAnswered = true;
        return TRUE;
    }
    std::vector<BYTE> buffer(size);
    // The value can change between the two calls, so the type is checked again. If this read
    // fails, rText keeps its text and m_bLastReadAnswered stays false, though the result is still
    // TRUE.
    if (RegQueryValueExA(m_hKey, lpszValueName, nullptr, &type, buffer.data(), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        const char* text = reinterpret_cast<const char*>(buffer.data());
        // Up to the first NUL, or every byte when the value was stored without one.
        rText = CString(text, static_cast<int>(strnlen(text, size)));
        m_bLastReadAnswered = true;
    }
    return TRUE;
}
