#pragma once
// The program's text and Qt's: the single-byte code page is UTF-8. A byte that is not
// valid UTF-8 shows as a replacement character; the bytes themselves stay where they
// are kept (a control keeps what was written to it). For the layer's Qt side.
#include <QString>

#include <string>

inline QString FromCodePage(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToCodePage(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
