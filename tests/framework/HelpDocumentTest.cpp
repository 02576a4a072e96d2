/*
 * Checks the order in which the help document's path is chosen, by creating the candidates one
 * after the other under a temporary root.
 */
#include "platform/framework/CWinApp.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(HelpDocument, BesideTheExecutableFirstThenWhereTheInstallationKeepsIt)
{
    TempDir root;
    mkdir(root.File("bin").c_str(), 0755);
    mkdir(root.File("share").c_str(), 0755);
    mkdir(root.File("share/tamvikregsrv").c_str(), 0755);
    // Only the path is needed; no executable is created there.
    std::string executable = root.File("bin/TamvikRegSrv");

    // Neither there: the place beside the executable is named, for the failure message.
    EXPECT_STREQ(HelpDocumentFor(executable.c_str(), "TamvikRegSrv"), root.File("bin/TamvikRegSrv.html").c_str());
    WriteFileBytes(root.File("share/tamvikregsrv/TamvikRegSrv.html"), "<html></html>");
    EXPECT_STREQ(HelpDocumentFor(executable.c_str(), "TamvikRegSrv"),
                 root.File("bin/../share/tamvikregsrv/TamvikRegSrv.html").c_str());
    // With both documents in place, the one beside the executable must win over the one found just
    // before.
    WriteFileBytes(root.File("bin/TamvikRegSrv.html"), "<html></html>");
    EXPECT_STREQ(HelpDocumentFor(executable.c_str(), "TamvikRegSrv"), root.File("bin/TamvikRegSrv.html").c_str());
}
