// The connection's TLS session against a server of the test's own on the
// other end of a socket pair, both driven without blocking: the handshake,
// a refused certificate, and a renegotiation that the server starts while
// the client's write is stuck, so that the client's read must first write
// and its write must first read, which the connection has to sort out by
// itself from the poll events alone.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "share/redis_conn.h"
#include "share/tls_context.h"

namespace {

// A self-signed certificate for the address IP, and its key.
struct Cert {
  EVP_PKEY* key = nullptr;
  X509* x509 = nullptr;
  ~Cert() {
    X509_free(x509);
    EVP_PKEY_free(key);
  }
};

void MakeCert(const char* ip, Cert* c) {
  c->key = EVP_EC_gen("P-256");
  c->x509 = X509_new();
  X509_set_version(c->x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c->x509), 1);
  X509_gmtime_adj(X509_getm_notBefore(c->x509), -60);
  X509_gmtime_adj(X509_getm_notAfter(c->x509), 3600);
  X509_set_pubkey(c->x509, c->key);
  X509_NAME* name = X509_get_subject_name(c->x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("redis"),
                             -1, -1, 0);
  X509_set_issuer_name(c->x509, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, c->x509, c->x509, nullptr, nullptr, 0);
  std::string san = std::string("IP:") + ip;
  for (const auto& [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, san},
                                   {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(c->x509, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(c->x509, c->key, EVP_sha256());
}

class TlsConn : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/dropmoat-tls.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (c_.fd != -1) RedisDown(&c_, 0);
    if (server_) SSL_free(server_);
    if (server_fd_ != -1) close(server_fd_);
    SSL_CTX_free(server_ctx_);
    SSL_CTX_free(client_ctx_);
    unlink((dir_ + "/ca.pem").c_str());
    rmdir(dir_.c_str());
  }

  // A client that trusts TRUSTED and checks for 127.0.0.1, a server that
  // shows SHOWN, at most TLS 1.2 (which can renegotiate), on a socket pair
  // with room for BUFFER bytes each way.
  void Start(const Cert& trusted, const Cert& shown, int buffer) {
    std::string ca = dir_ + "/ca.pem";
    FILE* f = fopen(ca.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, trusted.x509);
    fclose(f);
    std::string why;
    client_ctx_ = NewTlsContext({ca, "", ""}, &why);
    ASSERT_NE(client_ctx_, nullptr) << why;
    server_ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_max_proto_version(server_ctx_, TLS1_2_VERSION);
    ASSERT_EQ(SSL_CTX_use_certificate(server_ctx_, shown.x509), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(server_ctx_, shown.key), 1);
    SSL_CTX_set_mode(server_ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    for (int fd : sv) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    }
    server_fd_ = sv[1];
    server_ = SSL_new(server_ctx_);
    SSL_set_fd(server_, server_fd_);
    SSL_set_accept_state(server_);
    // What RedisConnect leaves: a socket whose connect is under way, the
    // session that will check the server's certificate for the address.
    c_.fd = sv[0];
    c_.state = RedisConn::kConnecting;
    c_.reader = redisReaderCreate();
    c_.ssl = SSL_new(client_ctx_);
    SSL_set_fd(c_.ssl, c_.fd);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c_.ssl), "127.0.0.1");
  }

  // One turn of the client as the sharing loop drives it: poll for what it
  // asks, then RedisWrite and, once up, RedisRead on any event.
  bool ClientTurn(std::string* why) {
    short events = RedisEvents(c_);
    saw_read_wants_write_ = saw_read_wants_write_ || c_.read_needs_write;
    saw_write_wants_read_ = saw_write_wants_read_ || c_.write_needs_read;
    struct pollfd p = {c_.fd, events, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (!RedisWrite(&c_, why)) return false;
    if (c_.state != RedisConn::kUp) return true;
    std::vector<TaggedReply> replies;
    bool ok = RedisRead(&c_, 0, &replies, why);
    for (const TaggedReply& t : replies) {
      if (t.reply->type == REDIS_REPLY_STATUS) got_ += t.reply->str;
      freeReplyObject(t.reply);
    }
    return ok;
  }

  // Reads at most MAX bytes of what the client sent, without blocking; a
  // read is also what takes the client's part of a renegotiation.
  void ServerRead(size_t max) {
    char buf[65536];
    size_t start = received_.size();
    while (received_.size() - start < max) {
      int n = SSL_read(server_, buf, static_cast<int>(std::min(sizeof(buf), max)));
      if (n <= 0) return;
      received_.append(buf, static_cast<size_t>(n));
    }
  }

  std::string dir_;
  SSL_CTX* client_ctx_ = nullptr;
  SSL_CTX* server_ctx_ = nullptr;
  SSL* server_ = nullptr;
  int server_fd_ = -1;
  RedisConn c_;
  std::string received_;
  std::string got_;
  bool saw_read_wants_write_ = false;
  bool saw_write_wants_read_ = false;
};

// The handshake goes through when the CA signed the certificate for the
// address; a command goes out and its reply comes back through the session.
TEST_F(TlsConn, CommandAndReply) {
  Cert cert;
  MakeCert("127.0.0.1", &cert);
  Start(cert, cert, 1 << 16);
  RedisCommand(&c_, {"PING"}, 1, 0);
  std::string why;
  const std::string ping = "*1\r\n$4\r\nPING\r\n";
  for (int i = 0; i < 1000 && got_.empty(); ++i) {
    ASSERT_TRUE(ClientTurn(&why)) << why;
    if (SSL_is_init_finished(server_) == 0) {
      SSL_do_handshake(server_);
      continue;
    }
    ServerRead(ping.size() - received_.size());
    if (received_ == ping) {
      SSL_write(server_, "+PONG\r\n", 7);
      received_ += "answered";
    }
  }
  EXPECT_EQ(got_, "PONG");
  EXPECT_EQ(c_.state, RedisConn::kUp);
}

// A server whose certificate no CA of ours signed, or that was signed for
// another address, is refused in the handshake with the reason.
TEST_F(TlsConn, RefusedCertificates) {
  const struct {
    const char* cert_ip;
    bool same_ca;
    const char* why;
  } rows[] = {
      {"127.0.0.1", false, "the server's certificate was refused: self-signed certificate"},
      {"127.0.0.2", true, "the server's certificate was refused: IP address mismatch"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    TearDown();
    c_ = RedisConn();
    server_ = nullptr;
    server_fd_ = -1;
    server_ctx_ = client_ctx_ = nullptr;
    SetUp();
    Cert trusted, shown;
    MakeCert(r.cert_ip, &shown);
    MakeCert("127.0.0.1", &trusted);
    Start(r.same_ca ? shown : trusted, shown, 1 << 16);
    std::string why;
    bool ok = true;
    for (int i = 0; i < 1000 && ok; ++i) {
      ok = ClientTurn(&why);
      SSL_do_handshake(server_);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find(r.why), std::string::npos) << why;
    EXPECT_NE(c_.state, RedisConn::kUp);
  }
}

// The server renegotiates while a long command fills the socket: by how
// the record in flight meets the full socket, the client's read must then
// write its part of the handshake, or its write wait for the server's.
// Commands of many lengths meet it at many points; each one arrives whole,
// its reply comes back, and the poll events alone drove the client.
TEST_F(TlsConn, RenegotiationWhileWriting) {
  bool read_waited = false, write_waited = false;
  for (size_t len = 40000; len < 2200000; len += 37003) {
    SCOPED_TRACE(std::to_string(len) + " bytes");
    TearDown();
    c_ = RedisConn();
    server_ = nullptr;
    server_fd_ = -1;
    server_ctx_ = client_ctx_ = nullptr;
    received_.clear();
    got_.clear();
    saw_read_wants_write_ = saw_write_wants_read_ = false;
    SetUp();
    Cert cert;
    MakeCert("127.0.0.1", &cert);
    Start(cert, cert, 8192);
    std::string why;
    for (int i = 0; i < 1000 && (c_.state != RedisConn::kUp || !SSL_is_init_finished(server_));
         ++i) {
      ASSERT_TRUE(ClientTurn(&why)) << why;
      SSL_do_handshake(server_);
    }
    ASSERT_EQ(c_.state, RedisConn::kUp);
    RedisCommand(&c_, {"SET", "k", std::string(len, 'x')}, 1, 0);
    const size_t want = c_.out.size();
    // The client writes until the socket is full.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ClientTurn(&why)) << why;
    ASSERT_EQ(SSL_renegotiate(server_), 1);
    SSL_do_handshake(server_);
    // The server reads a little at a time, so that both sides wait for
    // each other for a while.
    for (int i = 0; i < 200000 && got_.empty(); ++i) {
      ASSERT_TRUE(ClientTurn(&why)) << why;
      if (i % 4 == 0) {
        ServerRead(4096);
        SSL_do_handshake(server_);
      }
      if (received_.size() == want && !SSL_renegotiate_pending(server_)) {
        SSL_write(server_, "+OK\r\n", 5);
        received_ += "!";
      }
    }
    EXPECT_EQ(got_, "OK") << received_.size() << " of " << want << " bytes arrived";
    EXPECT_TRUE(c_.out.empty());
    read_waited = read_waited || saw_read_wants_write_;
    write_waited = write_waited || saw_write_wants_read_;
  }
  EXPECT_TRUE(read_waited) << "no read ever waited to write";
  EXPECT_TRUE(write_waited) << "no write ever waited to read";
}

}  // namespace
