#pragma once
// A kind of line said at most once a second: the first at once, what comes within the
// second after it counted and said together when the second is over, with the last
// reason given.
#include <functional>
#include <memory>
#include <string>

class OncePerSecond {
public:
    using Say = std::function<void(unsigned long count, const std::string& why)>;
    explicit OncePerSecond(Say say);
    ~OncePerSecond();
    OncePerSecond(const OncePerSecond&) = delete;
    OncePerSecond& operator=(const OncePerSecond&) = delete;

    void Add(unsigned long count, const std::string& why);
    // Says what is counted and not yet said, now: for the closing sequence.
    void SayWaiting();

private:
    class Timer;
    Say m_say;
    std::unique_ptr<Timer> m_timer;
    unsigned long m_count = 0;
    std::string m_why;
};
