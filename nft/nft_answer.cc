/*
 * Decodes netlink datagrams about nf_tables and turns set elements into networks. NextAnswer hands
 * out one message at a time, with a payload that points into the caller's buffer, so the buffer
 * must outlive the answer. ReadElements and ReadNotice take such a message apart with NextAttr,
 * which checks an attribute's length against the bytes left before handing it out. NftNetworks
 * works on collected elements alone and pairs the starts and ends of ranges by sorting them. When
 * one of the three readers refuses its input, it points *why at a fixed text.
 */
#include "nft/nft_answer.h"

#include <algorithm>

#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>

#include <cstring>

namespace {

// Offsets of the fields of a netlink message header (struct nlmsghdr).
enum {
  kHdrLen = 0,
  kHdrType = 4,
  kHdrFlags = 6,
  kHdrSeq = 8,
  kHdrPid = 12,
  kHdrSize = 16,
};
// An error message: the negated errno, then the header of the message it
// answers (followed by that message's body unless the kernel caps it).
enum {
  kErrCode = 0,
  kErrSize = 4 + kHdrSize,
};
constexpr size_t kGenSize = 4;  // struct nfgenmsg
constexpr size_t kAttrSize = 4;

// Copied bytewise because a field in a byte buffer need not be aligned for its type. U16 and U32
// read host order, as netlink headers use; the Be readers take network order.
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

uint64_t U64Be(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

uint32_t U32Be(const uint8_t* p) {
  // Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more would
  // shift into the sign bit.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Attributes of one level: *OFF moves past each. False at the end; *BAD is
// set when what is left is no attribute.
struct Attr {
  uint16_t type;
  const uint8_t* data;
  size_t len;
};

// BAD is only ever set here, never cleared, so the caller starts it at false and can test it once
// after its loop. On a bad attribute *OFF stays where it was.
bool NextAttr(const uint8_t* p, size_t n, size_t* off, Attr* a, bool* bad) {
  if (*off >= n) return false;
  size_t left = n - *off;
  if (left < kAttrSize) {
    *bad = true;
    return false;
  }
  size_t len = U16(p + *off);
  if (len < kAttrSize || len > left) {
    *bad = true;
    return false;
  }
  // The mask takes off the nested and byte-order flag bits, so callers can compare plain attribute
  // types.
  a->type = U16(p + *off + 2) & NLA_TYPE_MASK;
  a->data = p + *off + kAttrSize;
  a->len = len - kAttrSize;
  // The last attribute may come without its padding: with length 7 and 7 bytes left, the step is
  // 7, not 8, and *OFF never passes N.
  size_t step = Align4(len);
  *off += step < left ? step : left;
  return true;
}

// The first value attribute decides: 4 bytes for IPv4, 16 for IPv6, any other length is refused. A
// key with no value, or one cut short before it, gives false as well.
bool ReadKey(const Attr& key, NftAddr* addr) {
  size_t off = 0;
  Attr a;
  bool bad = false;
  while (NextAttr(key.data, key.len, &off, &a, &bad)) {
    if (a.type != NFTA_DATA_VALUE) continue;
    if (a.len != 4 && a.len != 16) return false;
    addr->len = static_cast<uint8_t>(a.len);
    memcpy(addr->bytes, a.data, a.len);
    return true;
  }
  return false;
}

// One expression (NFTA_EXPR_NAME, NFTA_EXPR_DATA) of an element: a
// counter's figures go into *E; any other expression is passed over.
bool ReadElementExpr(const Attr& expr, NftElement* e, const char** why) {
  size_t off = 0;
  Attr a;
  bool bad = false, counter = false;
  const Attr* data = nullptr;
  Attr data_attr;
  while (NextAttr(expr.data, expr.len, &off, &a, &bad)) {
    if (a.type == NFTA_EXPR_NAME) {
      const char* name = reinterpret_cast<const char*>(a.data);
      // strnlen keeps the search for a NUL inside the attribute, and the name matches with or
      // without one.
      counter = strnlen(name, a.len) == 7 && memcmp(name, "counter", 7) == 0;
    } else if (a.type == NFTA_EXPR_DATA) {
      // The data is set aside until the loop ends, since its meaning depends on the name and the
      // two may come in either order. It is a copy because the second loop reuses the attribute
      // variable.
      data_attr = a;
      data = &data_attr;
    }
  }
  if (bad) {
    *why = "a truncated element expression";
    return false;
  }
  if (!counter) return true;
  e->counted = true;
  // A counter without data still marks the element as counted; its figures stay as they were.
  if (!data) return true;
  off = 0;
  while (NextAttr(data->data, data->len, &off, &a, &bad)) {
    if (a.type != NFTA_COUNTER_PACKETS && a.type != NFTA_COUNTER_BYTES) continue;
    if (a.len != 8) {
      *why = "a counter figure that is not 8 bytes";
      return false;
    }
    (a.type == NFTA_COUNTER_PACKETS ? e->packets : e->bytes) = U64Be(a.data);
  }
  if (bad) {
    *why = "a truncated counter";
    return false;
  }
  return true;
}

bool ReadElement(const Attr& elem, NftElement* e, const char** why) {
  *e = NftElement{};
  bool have_key = false, bad = false;
  size_t off = 0;
  Attr a;
  while (NextAttr(elem.data, elem.len, &off, &a, &bad)) {
    if (a.type == NFTA_SET_ELEM_KEY) {
      if (!ReadKey(a, &e->addr)) {
        *why = "an element key that is no 4- or 16-byte address";
        return false;
      }
      have_key = true;
    } else if (a.type == NFTA_SET_ELEM_TIMEOUT || a.type == NFTA_SET_ELEM_EXPIRATION) {
      if (a.len != 8) {
        *why = "an element time that is not 8 bytes";
        return false;
      }
      (a.type == NFTA_SET_ELEM_TIMEOUT ? e->timeout_ms : e->expires_ms) = U64Be(a.data);
    } else if (a.type == NFTA_SET_ELEM_FLAGS) {
      if (a.len != 4) {
        *why = "element flags that are not 4 bytes";
        return false;
      }
      e->interval_end = (U32Be(a.data) & NFT_SET_ELEM_INTERVAL_END) != 0;
    } else if (a.type == NFTA_SET_ELEM_EXPR) {
      // The kernel's form for an element of one expression.
      if (!ReadElementExpr(a, e, why)) return false;
    } else if (a.type == NFTA_SET_ELEM_EXPRESSIONS) {
      // Its form for more than one: a list of them.
      size_t loff = 0;
      Attr x;
      // This inner walk shares BAD with the outer one, so a list cut short is still reported after
      // the outer loop.
      while (NextAttr(a.data, a.len, &loff, &x, &bad)) {
        if (x.type == NFTA_LIST_ELEM && !ReadElementExpr(x, e, why)) return false;
      }
    }
  }
  if (bad) {
    *why = "a truncated element attribute";
    return false;
  }
  if (!have_key) {
    *why = "an element without a key";
    return false;
  }
  return true;
}

}  // namespace

NlRead NextAnswer(const uint8_t* buf, size_t n, size_t* off, NlAnswer* a, const char** why) {
  if (*off >= n) return kNlEnd;
  size_t left = n - *off;
  const uint8_t* p = buf + *off;
  if (left < kHdrSize) {
    *why = "a truncated message header";
    return kNlBad;
  }
  // The length counts the header itself, so less than 16 is refused; this also keeps the payload
  // length from wrapping below zero and the walk from standing still.
  size_t len = U32(p + kHdrLen);
  if (len < kHdrSize || len > left) {
    *why = "a message length beyond the datagram";
    return kNlBad;
  }
  *a = NlAnswer{};
  a->type = U16(p + kHdrType);
  a->flags = U16(p + kHdrFlags);
  a->seq = U32(p + kHdrSeq);
  a->pid = U32(p + kHdrPid);
  a->payload = p + kHdrSize;
  a->payload_len = len - kHdrSize;
  if (a->type == NLMSG_ERROR) {
    if (a->payload_len < kErrSize) {
      *why = "a truncated error message";
      return kNlBad;
    }
    // The range test comes before the negation, so that negating cannot overflow. A code of -17
    // gives error 17, and 0 leaves error at 0 for an acknowledgement.
    int32_t code = static_cast<int32_t>(U32(a->payload + kErrCode));
    // A negated errno, or 0 for an acknowledgement; nothing else is one.
    if (code > 0 || code < -4095) {
      *why = "an error code that is no errno";
      return kNlBad;
    }
    a->error = -code;
  }
  size_t step = Align4(len);
  *off += step < left ? step : left;
  return kNlAnswer;
}

// Elements are appended to OUT, so the answers of a dump in several messages can be gathered in
// one vector. On failure, those read before the bad one remain there.
bool ReadElements(const NlAnswer& a, std::vector<NftElement>* out, const char** why) {
  if (a.payload_len < kGenSize) {
    *why = "a truncated nf_tables message";
    return false;
  }
  const uint8_t* p = a.payload + kGenSize;
  size_t n = a.payload_len - kGenSize;
  size_t off = 0;
  Attr at;
  bool bad = false;
  while (NextAttr(p, n, &off, &at, &bad)) {
    if (at.type != NFTA_SET_ELEM_LIST_ELEMENTS) continue;
    size_t eoff = 0;
    Attr elem;
    while (NextAttr(at.data, at.len, &eoff, &elem, &bad)) {
      if (elem.type != NFTA_LIST_ELEM) continue;
      NftElement e;
      if (!ReadElement(elem, &e, why)) return false;
      out->push_back(e);
    }
    if (bad) break;
  }
  if (bad) {
    *why = "a truncated attribute";
    return false;
  }
  return true;
}

namespace {

using Wide = unsigned __int128;

Wide WideOf(const NftAddr& a) {
  Wide v = 0;
  for (size_t i = 0; i < a.len; ++i) v = v << 8 | a.bytes[i];
  return v;
}

NftAddr AddrOf(Wide v, uint8_t len, unsigned prefix_len) {
  NftAddr a;
  a.len = len;
  for (int i = len - 1; i >= 0; --i) {
    a.bytes[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  a.prefix_len = static_cast<uint8_t>(prefix_len);
  return a;
}

// Sorts by address length first, then by bytes, which in network order compare as numbers do. At
// equal addresses the end goes first, so that it directly follows the start it closes and not the
// next range's start.
bool Ascending(const NftElement& x, const NftElement& y) {
  if (x.addr.len != y.addr.len) return x.addr.len < y.addr.len;
  int c = memcmp(x.addr.bytes, y.addr.bytes, x.addr.len);
  // A network's end and the next one's first element share an address.
  return c < 0 || (c == 0 && x.interval_end && !y.interval_end);
}

// Appends the networks that make up [FIRST, LAST] of a WIDTH-bit space,
// each as large as its alignment allows.
void AppendRange(const NftElement& proto, Wide first, Wide last, unsigned width,
                 std::vector<NftElement>* out) {
  for (;;) {
    unsigned bits = 0;  // host bits of the block at FIRST
    while (bits < width) {
      unsigned b = bits + 1;
      // Shifting a 128-bit value by 128 is undefined, so the full mask is written out.
      Wide mask = b == 128 ? ~Wide{0} : (Wide{1} << b) - 1;
      if ((first & mask) != 0 || last - first < mask) break;
      bits = b;
    }
    // Each block carries the whole element's counters and times; adding counters up over the
    // blocks of one range would count them repeatedly.
    NftElement e = proto;
    e.interval_end = false;
    e.addr = AddrOf(first, proto.addr.len, width - bits);
    out->push_back(e);
    Wide span = bits == 128 ? ~Wide{0} : (Wide{1} << bits) - 1;
    // Leaving before the addition keeps FIRST from wrapping to 0 when the range ends at the top of
    // the 128-bit space.
    if (last - first <= span) return;
    first += span + 1;
  }
}

}  // namespace

std::vector<NftElement> NftNetworks(std::vector<NftElement> els, bool interval_set) {
  std::sort(els.begin(), els.end(), Ascending);
  std::vector<NftElement> out;
  for (size_t i = 0; i < els.size(); ++i) {
    const NftElement& e = els[i];
    // An end marker is no network itself; the start before it has already looked at it.
    if (e.interval_end) continue;
    unsigned width = e.addr.len * 8u;
    // The length must match too, since the sorted IPv4 elements are followed directly by the IPv6
    // ones.
    bool has_end = i + 1 < els.size() && els[i + 1].interval_end && els[i + 1].addr.len == e.addr.len;
    if (!interval_set) {
      out.push_back(e);
      continue;
    }
    // A lone first element of an interval set reaches the top.
    Wide first = WideOf(e.addr);
    Wide top = width == 128 ? ~Wide{0} : (Wide{1} << width) - 1;
    Wide end = has_end ? WideOf(els[i + 1].addr) : 0;
    if (has_end && end <= first) continue;
    AppendRange(e, first, has_end ? end - 1 : top, width, &out);
  }
  return out;
}

bool ReadNotice(const NlAnswer& a, NftNotice* n, const char** why) {
  *n = NftNotice{};
  if (a.type >> 8 != NFNL_SUBSYS_NFTABLES || a.payload_len < kGenSize) {
    *why = "a notification that is no nf_tables message";
    return false;
  }
  // The type's high byte names the subsystem, checked above, and the low byte the message.
  n->msg = a.type & 0xff;
  n->family = a.payload[0];
  // Where each kind keeps the table's name and the object's: the table
  // attribute is the first of a chain, rule or set, and a table's own name.
  uint16_t table_attr = NFTA_CHAIN_TABLE, name_attr = 0;
  switch (n->msg) {
    case NFT_MSG_NEWTABLE:
    case NFT_MSG_DELTABLE: table_attr = NFTA_TABLE_NAME; break;
    case NFT_MSG_NEWCHAIN:
    case NFT_MSG_DELCHAIN: name_attr = NFTA_CHAIN_NAME; break;
    case NFT_MSG_NEWRULE:
    case NFT_MSG_DELRULE: name_attr = NFTA_RULE_CHAIN; break;
    case NFT_MSG_NEWSET:
    case NFT_MSG_DELSET: name_attr = NFTA_SET_NAME; break;
    case NFT_MSG_NEWSETELEM:
    case NFT_MSG_DELSETELEM: name_attr = NFTA_SET_ELEM_LIST_SET; break;
    case NFT_MSG_NEWGEN: table_attr = 0; break;
    // Other kinds are accepted with just the message and family filled in; their attributes are
    // not looked at.
    default: return true;
  }
  const uint8_t* p = a.payload + kGenSize;
  size_t len = a.payload_len - kGenSize;
  size_t off = 0;
  Attr at;
  bool bad = false;
  while (NextAttr(p, len, &off, &at, &bad)) {
    // Names end with their NUL, which the string leaves out.
    const char* chars = reinterpret_cast<const char*>(at.data);
    // The search for the NUL stops at the attribute's length, so a name without one is taken
    // whole.
    std::string text(chars, strnlen(chars, at.len));
    if (n->msg == NFT_MSG_NEWGEN) {
      if (at.type == NFTA_GEN_PROC_PID && at.len == 4) {
        n->proc_pid = uint32_t{at.data[0]} << 24 | uint32_t{at.data[1]} << 16 |
                      uint32_t{at.data[2]} << 8 | at.data[3];
      } else if (at.type == NFTA_GEN_PROC_NAME) {
        n->proc_name = text;
      }
    } else if (at.type == table_attr) {
      n->table = text;
    } else if (name_attr && at.type == name_attr) {
      n->name = text;
    }
  }
  if (bad) {
    *why = "a truncated attribute";
    return false;
  }
  return true;
}
