#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

namespace ostrel {

// The SHA-256 of data given in parts, through the system's crypto library (several times faster
// than Qt's own on large files).
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;

  void addData(QByteArrayView data);
  // The digest of everything added, two lowercase hexadecimal digits per byte; ends the hash.
  QString hexResult();

private:
  struct Free {
    void operator()(evp_md_ctx_st *context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> m_context;
};

} // namespace ostrel
