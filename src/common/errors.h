#pragma once
// Expected failures: a short reason code `motivo` and a finished Portuguese `mensagem`. Routes
// turn them into JSON answers in one place; job runners turn them into "error" jobs.

#include <stdexcept>
#include <string>

namespace morvelta {

class ExpectedError : public std::runtime_error {
  public:
    ExpectedError(std::string motivo, std::string mensagem, int http_status = 400)
        : std::runtime_error(mensagem), m_motivo(std::move(motivo)),
          m_mensagem(std::move(mensagem)), m_status(http_status) {}
    const std::string &motivo() const noexcept { return m_motivo; }
    const std::string &mensagem() const noexcept { return m_mensagem; }
    /// The HTTP status a route answers for this failure.
    int http_status() const noexcept { return m_status; }

  private:
    std::string m_motivo;
    std::string m_mensagem;
    int m_status;
};

/// A validation failure of user input (400 with `error` the message, no `motivo`).
class ValidationError : public ExpectedError {
  public:
    explicit ValidationError(std::string mensagem) : ExpectedError("", std::move(mensagem), 400) {}
};

/// A failure of an invalid argument that is not user input (for example an unknown platform).
class InvalidArgumentError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

} // namespace morvelta
