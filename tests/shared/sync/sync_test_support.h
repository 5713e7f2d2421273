#pragma once

#include "shared/ostrel_api.h"

#include <optional>

namespace ostrel::test {

inline const QString syncToken = QStringLiteral("tok-123");

// Hands out a fixed token, or none.
class FixedTokenProvider : public TokenProvider {
public:
  explicit FixedTokenProvider(std::optional<QString> token = syncToken) : m_token(std::move(token)) {}
  QCoro::Task<std::optional<QString>> getToken() override { co_return m_token; }

private:
  std::optional<QString> m_token;
};

} // namespace ostrel::test
