/*
 * Checks the data built into the program against fixed values: the version record, the strings and
 * the two icon files. The version record is read directly, while strings are loaded by id after
 * RegisterProgramResources has run. Icons are looked at twice, as files for the sizes they hold
 * and as pixmaps by id for their difference.
 */
#include "res/Resources.h"
#include "res/resource.h"

#include "platform/system/windows/DialogTemplate.h"
#include "platform/system/windows/Icons.h"
#include "platform/system/windows/DialogModel.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <gtest/gtest.h>

#include <map>
#include <set>

TEST(Resources, TheVersionRecordCarriesTheProgramsValues)
{
    const VersionRecord& version = ProgramVersion();
    // Copied into vectors because plain arrays would be compared by address, not by content.
    EXPECT_EQ(std::vector<unsigned>(version.fileVersion, version.fileVersion + 4), (std::vector<unsigned>{1, 0, 0, 1}));
    EXPECT_EQ(std::vector<unsigned>(version.productVersion, version.productVersion + 4),
              (std::vector<unsigned>{1, 0, 0, 1}));
    EXPECT_EQ(version.language, 0x0409u);
    EXPECT_EQ(version.codePage, 1200u);
    EXPECT_EQ(version.flags, 0u);
    std::map<std::string, std::string> strings(version.strings.begin(), version.strings.end());
    EXPECT_EQ(strings["FileDescription"], "TamvikRegSrv MFC Application");
    EXPECT_EQ(strings["FileVersion"], "1, 0, 0, 1");
    EXPECT_EQ(strings["InternalName"], "TamvikRegSrv");
    EXPECT_EQ(strings["OriginalFilename"], "TamvikRegSrv.EXE");
    EXPECT_EQ(strings["ProductName"], "TamvikRegSrv Application");
    EXPECT_EQ(strings["ProductVersion"], "1, 0, 0, 1");
    EXPECT_EQ(strings["CompanyName"], "");
    EXPECT_EQ(strings["LegalTrademarks"], "");
}

TEST(Resources, StringsAndIconsAreThere)
{
    RegisterProgramResources();
    char text[128];
    // The count leaves out the terminating zero: 1 for the ampersand, 5 for About, 1 for the
    // space, 12 for the name and 3 for the dots make 22.
    EXPECT_EQ(LoadStringA(IDS_ABOUTBOX, text, sizeof text), 22);
    EXPECT_STREQ(text, "&About TamvikRegSrv...");
    LoadStringA(IDP_SOCKETS_INIT_FAILED, text, sizeof text);
    EXPECT_STREQ(text, "Windows sockets initialization failed.");
    EXPECT_EQ(LoadStringA(999, text, sizeof text), 0);

    for (const char* file : {":/icons/mainframe.ico", ":/icons/stopped.ico"}) {
        QImageReader reader(file);
        // Being a set, it counts several images of one size once; both sizes must be present and
        // no third.
        std::set<int> sizes;
        for (int k = 0; k < reader.imageCount(); ++k) {
            reader.jumpToImage(k);
            QImage image = reader.read();
            sizes.insert(image.width());
            EXPECT_EQ(image.width(), image.height()) << file;
        }
        EXPECT_EQ(sizes, (std::set<int>{16, 32})) << file;
    }
    // Running and stopped look different, at both sizes.
    for (int size : {16, 32})
        EXPECT_NE(IconPixmap(IDR_MAINFRAME, size).toImage(), IconPixmap(IDI_SERVER_STOPPED, size).toImage());
}
