// dropmoat-share: shares this host's bans with a fleet of hosts through
// Redis streams, one per host, and hands the other hosts' bans to the
// local dropmoatd.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "share/share_loop.h"
#include "share/tls_context.h"

namespace {

// The defaults named here are written a second time as assignments at the top of main, and the
// letters again in its getopt string; a change to one needs the others.
const char kUsageText[] =
    "Usage: dropmoat-share [-h] [-r HOST[:PORT]] [-u USER] [-p FILE] [-k PREFIX]\n"
    "                      [-H NAME] [-S PATH] [-l PATH] [-s PATH] [-f TIME]\n"
    "                      [-n COUNT] [-q COUNT] [-C FILE [-c FILE [-K FILE]]]\n"
    "                      [-m HOST]... [-M FILE] [-o PATH]\n"
    "  -h            help\n"
    "  -r HOST:PORT  redis server (default: 127.0.0.1:6379; [ADDR]:PORT for IPv6)\n"
    "  -u USER       redis ACL user (default: none, AUTH with the password alone)\n"
    "  -p FILE       file holding the redis password (default: no AUTH)\n"
    "  -k PREFIX     the streams' prefix: a host's stream is PREFIX:HOST\n"
    "                (default: dropmoat:bans)\n"
    "  -H NAME       this host's name, its stream's last part (default: the\n"
    "                host name)\n"
    "  -m HOST       a member of the fleet whose stream is read (repeatable)\n"
    "  -M FILE       a file naming the members, one a line ('#' comments)\n"
    "  -S PATH       dropmoatd's socket (default: /run/dropmoat.sock)\n"
    "  -l PATH       socket for dropmoatd -F's copies (default:\n"
    "                /run/dropmoat-share/copies.sock)\n"
    "  -s PATH       position file (default: /var/lib/dropmoat-share/position)\n"
    "  -f TIME       without a position file, start at this Unix time\n"
    "                (default: the stream's beginning)\n"
    "  -n COUNT      keep about COUNT entries in this host's stream (default:\n"
    "                1000000)\n"
    "  -q COUNT      bans kept while redis is away (default: 100000)\n"
    "  -C FILE       talk TLS to redis, its certificate signed by a CA in FILE\n"
    "                (default: plain TCP)\n"
    "  -c FILE       certificate offered to redis (default: none)\n"
    "  -K FILE       its private key (default: in the -c FILE)\n"
    "  -o PATH       write metrics to this file every 5 seconds (default: none)\n"
    "\n"
    "Every ban dropmoatd -F PATH made here is added to this host's stream;\n"
    "every ban in another member's stream is sent to dropmoatd with the time\n"
    "it has left.\n";

// Help that was asked for goes to stdout with status 0, a wrong command line to stderr with 64. It
// never returns, which is why the cases that call it have no break.
[[noreturn]] void Usage(FILE* f, int status) {
  fputs(kUsageText, f);
  exit(status);
}

// For errors in the command line's values, which end with 64 like a wrong option; files that
// cannot be used end with 1.
[[noreturn]] void Fail(const char* what, const char* text) {
  fprintf(stderr, "dropmoat-share: %s: %s\n", what, text);
  exit(64);
}

// The whole text must be one decimal number from 1 up to what a long holds: "10k" stops at the k
// and is refused, as are "0", "-5" and an empty text.
long Count(const char* text, const char* what) {
  char* end;
  // strtol reports overflow only through errno and leaves it alone on success, so an old value
  // must be cleared first.
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno || *end || end == text || v < 1) Fail(what, text);
  return v;
}

// Overwrites the port only when the text has one, so T must come with its default port set.
// "[::1]:6380" has its closing bracket at 4, which gives host "::1" and port "6380".
void SplitHostPort(const char* text, RedisTarget* t) {
  std::string s = text;
  if (!s.empty() && s[0] == '[') {
    size_t close = s.find(']');
    if (close == std::string::npos) Fail("-r needs ADDR in brackets closed", text);
    t->host = s.substr(1, close - 1);
    if (close + 1 < s.size() && s[close + 1] == ':') t->port = s.substr(close + 2);
  } else {
    // The last colon splits, so an IPv6 address needs the brackets: a bare "::1" would become host
    // ":" and port "1". Without a colon the whole text is the host.
    size_t colon = s.rfind(':');
    t->host = s.substr(0, colon);
    if (colon != std::string::npos) t->port = s.substr(colon + 1);
  }
  // Catches "redis:" and ":6379", where a colon is there but one side of it is empty.
  if (t->host.empty() || t->port.empty()) Fail("-r takes HOST[:PORT]", text);
}

// A file of secrets that every user may read gives them away as the
// command line would: refused.
void RefuseOpenToAll(FILE* f, const char* path) {
  // Asks about the open file, not the path, so the answer is for the very file F reads from. Only
  // the read bit for others counts: mode 0640 passes, 0644 does not.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && (st.st_mode & S_IROTH)) {
    fprintf(stderr, "dropmoat-share: %s: every user may read it: chmod o-r it first\n", path);
    exit(1);
  }
}

// The TLS files are read here, before anything else starts: a key that
// is missing or unreadable is a start error, not a connection that fails
// every few seconds.
SSL_CTX* TlsContext(const TlsFiles& files) {
  // Without a key file of its own the private key is expected in the certificate's file, so that
  // one gets the check. With neither given there is no secret to look at, and only the CA goes
  // into the context.
  const std::string& key = files.key.empty() ? files.cert : files.key;
  if (!key.empty()) {
    FILE* f = fopen(key.c_str(), "r");
    if (!f) {
      fprintf(stderr, "dropmoat-share: %s: %s\n", key.c_str(), strerror(errno));
      exit(1);
    }
    RefuseOpenToAll(f, key.c_str());
    fclose(f);
  }
  std::string why;
  SSL_CTX* ctx = NewTlsContext(files, &why);
  if (!ctx) {
    fprintf(stderr, "dropmoat-share: %s\n", why.c_str());
    exit(1);
  }
  return ctx;
}

// The password: the file's first line. Never from the command line, where
// every local user could read it.
std::string ReadPassword(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "dropmoat-share: %s: %s\n", path, strerror(errno));
    exit(1);
  }
  // A file every user may read gives the password away as the command
  // line would.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && (st.st_mode & S_IROTH)) {
    fprintf(stderr, "dropmoat-share: %s: every user may read it: chmod o-r it first\n", path);
    exit(1);
  }
  char buf[512];
  size_t n = fread(buf, 1, sizeof(buf), f);
  fclose(f);
  std::string text(buf, n);
  // Cutting at either character lets a file with CRLF line ends work too. A file that begins with
  // an empty line counts as having no password.
  size_t eol = text.find_first_of("\r\n");
  if (eol != std::string::npos) text.resize(eol);
  if (text.empty()) {
    fprintf(stderr, "dropmoat-share: %s: no password in the file\n", path);
    exit(1);
  }
  return text;
}

// A host's name is part of its stream's key and of the key pattern of its
// ACL user: nothing that pattern would read as a wildcard, and no space,
// which the position file uses between a name and its id.
bool IsHostName(const std::string& name) {
  // 253 is the longest a DNS name can be as text. The colon is refused as well, since StreamKey
  // puts one between prefix and host.
  if (name.empty() || name.size() > 253) return false;
  for (char ch : name) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '-' || ch == '.' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// Shared by -m and -M, so names from a file keep to the same rules as those from the command line,
// and one bad name ends the start.
void AddMember(const std::string& name, std::vector<std::string>* members) {
  if (!IsHostName(name)) Fail("a host name is letters, digits, '-', '.' and '_'", name.c_str());
  members->push_back(name);
}

void ReadMembers(const char* path, std::vector<std::string>* members) {
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "dropmoat-share: %s: %s\n", path, strerror(errno));
    exit(1);
  }
  char line[512];
  while (fgets(line, sizeof(line), f)) {
    std::string text = line;
    // The comment goes first, then the blanks around what is left: "web1  # front" becomes "web1".
    // Lines with nothing left are skipped, and a space inside a name is left for AddMember to
    // refuse.
    size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    size_t last = text.find_last_not_of(" \t\r\n");
    AddMember(text.substr(first, last - first + 1), members);
  }
  fclose(f);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Filled here and handed to RunShare only when every check has passed. The defaults come before
  // the option loop so that options overwrite them.
  ShareConfig c;
  c.redis.host = "127.0.0.1";
  c.redis.port = "6379";
  c.key = "dropmoat:bans";
  c.daemon_sock = "/run/dropmoat.sock";
  c.copy_sock = "/run/dropmoat-share/copies.sock";
  c.position = "/var/lib/dropmoat-share/position";
  c.start_id = "0-0";
  c.maxlen = 1000000;
  c.queue_max = 100000;
  // Zeroed and filled to one byte less than its size, so the name ends in a NUL even if
  // gethostname cut it short.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) == 0) c.host = name;
  const char* password_file = nullptr;
  TlsFiles tls;

  int opt;
  // An option given twice keeps its last value, but -m and -M add to one list and can be mixed.
  while ((opt = getopt(argc, argv, "hr:u:p:k:H:S:l:s:f:n:q:C:c:K:m:M:o:")) != -1) {
    switch (opt) {
      case 'h': Usage(stdout, 0);
      case 'r': SplitHostPort(optarg, &c.redis); break;
      case 'u': c.redis.user = optarg; break;
      case 'p': password_file = optarg; break;
      case 'k': c.key = optarg; break;
      case 'H': c.host = optarg; break;
      case 'S': c.daemon_sock = optarg; break;
      case 'l': c.copy_sock = optarg; break;
      case 's': c.position = optarg; break;
      case 'f': {
        // XREAD returns ids greater than the one given, so the start is the largest possible id of
        // the millisecond before. For -f 1700000000 that is 1699999999999-18446744073709551615,
        // and an entry 1700000000000-0 is still read.
        long secs = Count(optarg, "-f takes a Unix time in seconds");
        // Just before the first id of that millisecond.
        c.start_id = std::to_string(secs * 1000 - 1) + "-18446744073709551615";
        break;
      }
      case 'n': c.maxlen = Count(optarg, "-n takes a count"); break;
      case 'q': c.queue_max = static_cast<size_t>(Count(optarg, "-q takes a count")); break;
      case 'C': tls.ca = optarg; break;
      case 'c': tls.cert = optarg; break;
      case 'K': tls.key = optarg; break;
      case 'm': AddMember(optarg, &c.members); break;
      case 'M': ReadMembers(optarg, &c.members); break;
      case 'o': c.metrics = optarg; break;
      default: Usage(stderr, 64);
    }
  }
  if (optind != argc) Usage(stderr, 64);
  if (c.host.empty()) Fail("-H", "no host name: give one");
  // Certificate and key are used only with TLS, which -C alone turns on. Refusing them without it
  // keeps a forgotten -C from meaning a plain connection.
  if (tls.ca.empty() && !tls.cert.empty()) Fail("-c", "a certificate needs -C, the CA of redis's");
  if (tls.cert.empty() && !tls.key.empty()) Fail("-K", "a key needs -c, its certificate");
  if (!IsHostName(c.host)) Fail("-H takes letters, digits, '-', '.' and '_'", c.host.c_str());
  // Secrets are opened only after the command line has passed its checks. Without -C the tls field
  // is left as RedisTarget sets it up.
  if (password_file) c.redis.password = ReadPassword(password_file);
  if (!tls.ca.empty()) c.redis.tls = TlsContext(tls);
  return RunShare(c);
}
