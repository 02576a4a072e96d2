/*
 * Says the first line at once and starts a one-second timer that gathers the rest: counts of 1,
 * then 2 and 3 within the second, are said as 1 and then 5.
 */
#include "platform/system/database/OncePerSecond.h"

#include <QTimer>

#include <utility>

class OncePerSecond::Timer : public QTimer {};

OncePerSecond::OncePerSecond(Say say) : m_say(std::move(say)), m_timer(std::make_unique<Timer>())
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(1000);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        // A second with nothing counted leaves the timer stopped, so the next Add speaks at once.
        if (m_count == 0)
            return;
        m_say(std::exchange(m_count, 0), m_why);
        m_timer->start();
    });
}

void OncePerSecond::SayWaiting()
{
    if (m_count > 0)
        m_say(std::exchange(m_count, 0), m_why);
}

OncePerSecond::~OncePerSecond() = default;

void OncePerSecond::Add(unsigned long count, const std::string& why)
{
    if (m_timer->isActive()) {
        m_count += count;
        m_why = why;
        return;
    }
    m_say(count, why);
    m_timer->start();
}
