#pragma once
// A window of the test's own on the console channel: keeps each line and frees the
// copy, and takes it as the console does (LINE_TAKEN), unless told to refuse records.
#include "platform/framework/CWnd.h"
#include "service/ConsoleChannel.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

class ChannelWindow : public CWnd {
public:
    struct Line {
        WPARAM kind;
        std::string text;
    };
    std::vector<Line> lines;
    bool refuseRecords = false;  // answer data records as a console whose data file failed

    ChannelWindow() { CreateMessageWindow(); }

    std::vector<std::string> EventLines() const { return Texts(LINE_EVENT); }
    std::vector<std::string> DataRecords() const { return Texts(LINE_DATA); }

    // Event lines holding the fragment.
    int CountEvents(const std::string& fragment) const
    {
        auto events = EventLines();
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& l) {
            return l.find(fragment) != std::string::npos;
        }));
    }

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_SERVER_LINE) {
            char* copy = reinterpret_cast<char*>(lParam);
            lines.push_back({wParam, copy});
            std::free(copy);
            return wParam == LINE_DATA && refuseRecords ? 0 : LINE_TAKEN;
        }
        return 0;
    }

private:
    std::vector<std::string> Texts(WPARAM kind) const
    {
        std::vector<std::string> texts;
        for (const Line& l : lines)
            if (l.kind == kind)
                texts.push_back(l.text);
        return texts;
    }
};
