#include "service/MessageAssembler.h"

#include "platform/system/status/Metrics.h"
#include "service/Base64Decode.h"

#include <cstring>
#include <vector>

namespace {
void StripLineBreaks(CString& text)
{
    text.Replace("\r", "");
    text.Replace("\n", "");
}
} // namespace

MessageAssembler::MessageAssembler(bool proxied)
{
    if (proxied)
        m_header = std::make_unique<ProxyHeaderReader>();
}

bool MessageAssembler::ClientNamed(CString& rAddress, UINT& rPort) const
{
    if (!m_header || m_header->GetState() != ProxyHeaderReader::State::Proxied)
        return false;
    rAddress = m_header->ClientAddress();
    rPort = m_header->ClientPort();
    return true;
}

bool MessageAssembler::Took(int count)
{
    if (count <= 0)
        return true;
    m_begun = true;
    // An eleventh read: the message is longer than a record can hold.
    if (m_taken == MaxReads) {
        std::memset(m_read, 0, sizeof m_read);
        m_overLimit = true;
        return false;
    }
    m_filled += count;
    if (m_filled == ReadSize)
        TakeRead();
    return true;
}

void MessageAssembler::TakeRead()
{
    // The read goes into the text as a zero-terminated string.
    if (std::memchr(m_read, 0, static_cast<size_t>(m_filled)))
        m_zeroByte = true;
    if (m_taken == 0) {
        m_marked = static_cast<unsigned char>(m_read[0]) == 0x05;
        m_text = m_marked ? m_read + 1 : m_read;
    } else {
        m_text += m_read;
    }
    ++m_taken;
    std::memset(m_read, 0, sizeof m_read);
    m_filled = 0;
}

AssembledMessage MessageAssembler::Finish()
{
    if (m_filled > 0)
        TakeRead();
    AssembledMessage message{m_text};
    if (m_overLimit)
        message.Cut(ResetReason::OverLimit, "its message was longer than 2550 bytes, and the record holds the first 2550");
    else if (m_zeroByte)
        message.Cut(ResetReason::ZeroByte, "its message held a zero byte, and the record leaves out the rest of that read");
    StripLineBreaks(message.text);
    if (!m_marked)
        return message;
    // As much room as the decoder may write, zero-filled, so that what decoded before a
    // fault is a string.
    std::vector<char> decoded(static_cast<size_t>(message.text.GetLength() / 3 * 4 + 5), 0);
    int count = Base64Decode(message.text, decoded.data(), static_cast<int>(decoded.size()));
    message.text = decoded.data();
    if (!message.cut && count < 0)
        message.Cut(ResetReason::InvalidBase64,
                    "its message was not valid Base64, and the record holds what decoded before the fault");
    else if (!message.cut && message.text.GetLength() < count)
        message.Cut(ResetReason::DecodedZeroByte, "its message decoded to a zero byte, and the record ends before it");
    // Decoded line breaks would let a client forge event lines and data records.
    StripLineBreaks(message.text);
    return message;
}
