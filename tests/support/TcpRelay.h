#pragma once
// A relay on loopback to another port, that can be cut: its connections reset and no new
// one taken, as when a network between two hosts goes.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class TcpRelay {
public:
    explicit TcpRelay(unsigned target);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    unsigned Port() const { return m_port; }
    // Resets every relayed connection and refuses new ones.
    void Cut();

private:
    void Accept();
    void Pump(int a, int b);

    unsigned m_target;
    unsigned m_port = 0;
    int m_listening = -1;
    std::atomic<bool> m_cut{false};
    std::mutex m_lock;
    std::vector<int> m_open;
    std::thread m_acceptor;
    std::vector<std::thread> m_threads;  // the pumps
};
