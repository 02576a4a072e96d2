#pragma once
// How the system layer says that something failed: what a function gives is a value or
// a failure, the failure being a code (the errno, or the library's own where it has
// one) and the words for the line that says it. The framework's classes turn it into
// the original system's ways (BOOL and the last error, a thrown CFileException, an
// LSTATUS) at their edge, one place each; nothing below them sets errno for a caller
// to find or fills a reason through a pointer.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

struct Failure {
    int code = 0;  // errno, or the library's code; 0 where neither says more than the words
    // What failed and why, for the line that says it; empty only where no line ever
    // does and a string would cost on the hot path (a read that would block, which ends
    // every read of a socket).
    std::string words;
};

// A failure of a call that set errno: the words are what failed, then the errno's own.
inline Failure SystemFailure(const std::string& what, int error = errno)
{
    return {error, what + ": " + std::strerror(error)};
}

template <typename T = void>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return m_state.index() == 0; }
    T& operator*() { return std::get<0>(m_state); }
    const T& operator*() const { return std::get<0>(m_state); }
    T* operator->() { return &std::get<0>(m_state); }
    const T* operator->() const { return &std::get<0>(m_state); }
    const Failure& Error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Failure> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}

    explicit operator bool() const { return !m_failure; }
    const Failure& Error() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};
