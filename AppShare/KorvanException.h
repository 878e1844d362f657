#pragma once
// Failure of an application-sharing step: a text and a code ("unshare": the
// shared application has no capturable window any more).

#include <stdexcept>
#include <string>

class KorvanException : public std::runtime_error
{
public:
    explicit KorvanException(const std::string &text, std::string code = std::string())
        : std::runtime_error(text), m_code(std::move(code))
    {
    }
    const std::string &code() const { return m_code; }

private:
    std::string m_code;
};
