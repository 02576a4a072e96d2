/*
 * Builds the settings for a file dialog, asks the system layer the question and keeps the accepted
 * path. The constructor fills m_ofn, which callers may still change, for instance its title or
 * filter index, until DoModal copies it into a FileDialogQuestion. Both the suggested name and the
 * answer live in m_szFileName, so GetPathName returns the suggestion until a dialog is accepted.
 */
#include "platform/framework/CFileDialog.h"

#include "platform/framework/CWinApp.h"
#include "platform/system/windows/MessageBoxes.h"

#include <cstring>

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName, DWORD dwFlags,
                         const char* lpszFilter, CWnd* pParentWnd)
    : m_ofn{}, m_bOpenFileDialog(bOpenFileDialog), m_pParentWnd(pParentWnd), m_szFileName{}
{
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = sizeof m_szFileName;
    m_ofn.Flags = dwFlags;
    // The extension and the filter are kept as pointers, so the caller's strings must last until
    // DoModal has run.
    m_ofn.lpstrDefExt = lpszDefExt;
    m_ofn.lpstrFilter = lpszFilter;
    // The buffer starts zeroed and its last byte is left alone, so a name cut short still ends in
    // a NUL.
    if (lpszFileName)
        std::strncpy(m_szFileName, lpszFileName, sizeof m_szFileName - 1);
}

INT_PTR CFileDialog::DoModal()
{
    FileDialogQuestion question{};
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    question.owner = owner ? owner->GetSafeHwnd() : nullptr;
    question.save = !m_bOpenFileDialog;
    question.initialName = m_szFileName;
    question.title = m_ofn.lpstrTitle ? m_ofn.lpstrTitle : "";
    for (const char* p = m_ofn.lpstrFilter; p && *p;) {
        std::string description = p;
        p += description.size() + 1;
        std::string pattern = p;
        p += pattern.size() + 1;
        question.filters.emplace_back(description, pattern);
        // An empty pattern means p has just stepped over the list's final NUL, as with "All"
        // followed by two NULs; reading on would leave the string.
        if (pattern.empty())
            break;
    }
    question.filterIndex = static_cast<int>(m_ofn.nFilterIndex);
    question.defaultExtension = m_ofn.lpstrDefExt ? m_ofn.lpstrDefExt : "";
    question.flags = m_ofn.Flags;

    FileDialogAnswer answer = AskFileDialog(question);
    // A path of 4095 bytes still fits with its NUL; a longer one counts as cancelled and leaves
    // the earlier name in place.
    if (!answer.accepted || answer.path.size() >= sizeof m_szFileName)
        return IDCANCEL;
    std::memcpy(m_szFileName, answer.path.c_str(), answer.path.size() + 1);
    return IDOK;
}

CString CFileDialog::GetPathName() const
{
    return m_szFileName;
}
