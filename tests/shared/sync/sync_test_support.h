#pragma once

#include "shared/ostrel_api.h"

#include <optional>

namespace ostrel::test {

inline const QString syncToken = QStringLiteral("tok-123");

// Hands out a fixed token, or none.
class FixedTokenProvider : public TokenProvider {
public:
  explicit FixedTokenProvider(std::optional<QString> token = syncToken) : m_token(std::move(token)) {}
  // A copy: QCoro 0.8 moves from a member named in co_return.
  QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(m_token); }

private:
  std::optional<QString> m_token;
};

} // namespace ostrel::test
