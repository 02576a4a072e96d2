#pragma once
// Clients registering concurrently against the real executable, and what their data
// file must then hold: every registration whose client saw a normal close, once, whole.
#include "tests/program/WithoutDisplayFixture.h"

#include <sys/wait.h>

#include <map>
#include <mutex>
#include <thread>

inline int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Tally {
    std::vector<std::string> acknowledged;  // the texts whose client saw a normal close
    int resets = 0;
    int other = 0;
};

// `clients` threads, each registering "<prefix><thread>-<k>" up to perClient times,
// or until the server is gone.
inline Tally RegisterConcurrently(unsigned port, const std::string& prefix, int clients, int perClient)
{
    Tally tally;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < perClient; ++k) {
                std::string text = prefix + std::to_string(t) + "-" + std::to_string(k);
                Outcome outcome = Register(port, text);
                std::lock_guard<std::mutex> guard(lock);
                if (outcome == Outcome::Acknowledged)
                    tally.acknowledged.push_back(text);
                else if (outcome == Outcome::Reset)
                    ++tally.resets;
                else if (outcome == Outcome::NoConnection)
                    return;
                else
                    ++tally.other;
            }
        });
    for (auto& thread : threads)
        thread.join();
    return tally;
}

// A record of these tests: letters, digits and dashes, the address, CR.
inline bool IsWholeRecord(const std::string& line)
{
    const std::string end = "127.0.0.1\r";
    if (line.size() <= end.size() || line.compare(line.size() - end.size(), end.size(), end) != 0)
        return false;
    std::string text = line.substr(0, line.size() - end.size());
    size_t letters = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz");
    return letters > 0 && letters != std::string::npos &&
           text.find_first_not_of("0123456789-", letters) == std::string::npos;
}

// An event line whole: one opening bracket, the timestamp and tag, CR at the end.
inline bool IsWholeEventLine(const std::string& line)
{
    return line.size() > 23 && line[0] == '[' && line[20] == ' ' && line.find('[', 1) == std::string::npos &&
           line.find("] ") != std::string::npos && line.back() == '\r';
}

// Every acknowledged text stands in the data file exactly once, as a whole record on
// a line of its own. Unless fragments are allowed (what a crash may leave of a record
// nobody was told was taken), every other line is a whole record too.
inline void ExpectRecordedOnce(const std::string& data, const std::vector<std::string>& acknowledged,
                               bool fragmentsAllowed = false)
{
    std::map<std::string, int> records;
    for (const std::string& line : Lines(data)) {
        if (!fragmentsAllowed) {
            EXPECT_TRUE(IsWholeRecord(line)) << line;
        }
        ++records[line];
    }
    for (const std::string& text : acknowledged)
        EXPECT_EQ(records[text + "127.0.0.1\r"], 1) << text;
}

