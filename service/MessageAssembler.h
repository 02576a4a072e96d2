#pragma once
// What turns a connection's bytes into a record: a trusted proxy's header first, then
// the message in reads of 255 bytes, at most ten, as if it had all been there at the
// first read, so that what a record holds does not depend on how the network split it.
// It knows no socket, timer or window: the connection gives it the bytes as they come
// and asks for the record when the message ends (its end of stream, a read error, a
// quiet moment), and says from it whether the client is told it was recorded whole.
#include "platform/framework/CString.h"
#include "service/ProxyHeader.h"

#include <memory>

// A message ended: the record's text, and why it does not hold everything the client
// sent, if it does not (then the client is reset although its message was recorded).
struct AssembledMessage {
    CString text;  // decoded when marked, without line breaks
    const char* cut = nullptr;
    const char* cutReason = nullptr;  // the same as a metrics label (status/Metrics.h)

    void Cut(const char* reason, const char* why)
    {
        cutReason = reason;
        cut = why;
    }
};

class MessageAssembler {
public:
    // A connection from a trusted proxy begins with its PROXY header.
    explicit MessageAssembler(bool proxied);

    // The proxy's header while it is read, then what it said; null for a direct client.
    ProxyHeaderReader* Header() { return m_header.get(); }
    bool AwaitingHeader() const { return m_header && m_header->GetState() == ProxyHeaderReader::State::Reading; }
    // The client a proxy's header named; false when none did.
    bool ClientNamed(CString& rAddress, UINT& rPort) const;

    // Where the next bytes of the message go, and how many fit there.
    char* Space() { return m_read + m_filled; }
    int Room() const { return ReadSize - m_filled; }
    // Takes count bytes received into Space(). False when they are past the ten reads a
    // record holds: they are dropped, and the message is over the limit.
    bool Took(int count);

    // The message has begun: a direct client's at its first read notification, a
    // proxied client's with its first byte after the header.
    void Begin() { m_begun = true; }
    bool Begun() const { return m_begun; }

    // Ends the message: the last read, however little of it came, and the record.
    AssembledMessage Finish();

    static constexpr int ReadSize = 255;
    static constexpr int MaxReads = 10;

private:
    void TakeRead();

    std::unique_ptr<ProxyHeaderReader> m_header;
    char m_read[ReadSize + 1] = {};  // the read being filled; the byte after it stays zero
    int m_filled = 0;
    int m_taken = 0;  // reads taken into the text
    bool m_marked = false;  // its first byte is 0x05: Base64 follows
    bool m_zeroByte = false;  // a read held a zero byte: the rest of that read is not in the text
    bool m_overLimit = false;
    bool m_begun = false;
    CString m_text;
};
