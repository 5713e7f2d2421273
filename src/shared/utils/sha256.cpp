/*
 * Feeds data piece by piece into one OpenSSL digest context, which the object owns from
 * construction on, and turns each reported OpenSSL failure into an OstrelError.
 */
#include "shared/utils/sha256.h"

#include "shared/utils/errors.h"

#include <openssl/evp.h>

namespace ostrel {

void Sha256::Free::operator()(evp_md_ctx_st *context) const {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
  // A throw here still frees the context, because m_context is already constructed.
  if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
    throw OstrelError(QStringLiteral("SHA-256 could not be started"));
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView data) {
  if (EVP_DigestUpdate(m_context.get(), data.data(), size_t(data.size())) != 1)
    throw OstrelError(QStringLiteral("SHA-256 could not take %1 bytes").arg(data.size()));
}

QString Sha256::hexResult() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
    throw OstrelError(QStringLiteral("SHA-256 could not be finished"));
  // The 32 digest bytes become 64 characters; length, not the buffer's size, bounds the copy.
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace ostrel
