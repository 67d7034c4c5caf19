#include "share/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

std::string TlsErrorText(const char* fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  // The reason alone ("no such file", "certificate verify failed"): the
  // library and function names in front of it tell an administrator
  // nothing.
  const char* reason = ERR_reason_error_string(e);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof(buf));
  return buf;
}

SSL_CTX* NewTlsContext(const TlsFiles& files, std::string* why) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    *why = "TLS: " + TlsErrorText("no context");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Partial writes, and a retried write whose buffer moved: the bytes
  // waiting to go out are a string that grows while a write waits.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_load_verify_locations(ctx, files.ca.c_str(), nullptr) != 1) {
    *why = files.ca + ": no CA certificate read: " + TlsErrorText("unreadable");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  if (files.cert.empty()) return ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str()) != 1) {
    *why = files.cert + ": no certificate read: " + TlsErrorText("unreadable");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  const std::string& key = files.key.empty() ? files.cert : files.key;
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      *why = key + ": not the key of the certificate in " + files.cert;
      ERR_clear_error();
    } else {
      *why = key + ": no private key read: " + TlsErrorText("unreadable");
    }
    SSL_CTX_free(ctx);
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    *why = key + ": not the key of the certificate in " + files.cert;
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}
