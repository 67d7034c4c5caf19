// The TLS settings every connection to Redis shares: the CA that must have
// signed the server's certificate, and the certificate (with its key) this
// host offers. Read once at start, so that a file that cannot be used is a
// start error rather than a connection that fails again and again.
#ifndef DROPMOAT_SHARE_TLS_CONTEXT_H_
#define DROPMOAT_SHARE_TLS_CONTEXT_H_

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

struct TlsFiles {
  std::string ca;    // PEM certificates of the CAs the server's certificate must chain to
  std::string cert;  // PEM certificate (chain) offered to the server; empty: none
  std::string key;   // its private key; empty: in the certificate file
};

// The context, or nullptr with the reason (naming the file) in WHY.
SSL_CTX* NewTlsContext(const TlsFiles& files, std::string* why);

// The oldest error in OpenSSL's queue as text (the queue is emptied), or
// FALLBACK when it holds none.
std::string TlsErrorText(const char* fallback);

#endif
