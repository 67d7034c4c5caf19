/* snprintf and vsnprintf: the conversions of C99 but %n, %a and the wide
 * ones, with glibc's output for each (its "(nil)" and "(null)", its -nan).
 * Floating-point values are written from their exact decimal expansion and
 * rounded half to even, as glibc does in the default rounding mode, so
 * that "%.17g" of a double gives the same digits as before. */
#include <stdint.h>

#include "base/libc.h"

/* What is written so far. Bytes past size are counted, not stored: the
 * return value is the length the whole text would have. */
typedef struct {
  char* buf;
  size_t size;
  size_t n;
} Out;

/* One conversion's flags, width and precision. */
typedef struct {
  int minus, plus, space, hash, zero;
  int width;
  int prec;  /* -1: none given */
} Conversion;

static void Put(Out* o, char c) {
  if (o->n + 1 < o->size) o->buf[o->n] = c;
  ++o->n;
}

static void PutMany(Out* o, char c, int count) {
  for (int i = 0; i < count; ++i) Put(o, c);
}

static void PutText(Out* o, const char* s, size_t len) {
  for (size_t i = 0; i < len; ++i) Put(o, s[i]);
}

/* A field: prefix (sign, 0x), then zeros, then body, padded to the width:
 * on the right with '-', else with zeros after the prefix when zero_pad,
 * else with spaces in front. */
static void PutField(Out* o, const Conversion* sp, const char* prefix, int zeros, const char* body,
                     size_t body_len, int zero_pad) {
  size_t prefix_len = BASE(strlen)(prefix);
  size_t len = prefix_len + (size_t)zeros + body_len;
  int pad = sp->width > 0 && (size_t)sp->width > len ? sp->width - (int)len : 0;
  if (!sp->minus && !zero_pad) PutMany(o, ' ', pad);
  PutText(o, prefix, prefix_len);
  if (!sp->minus && zero_pad) PutMany(o, '0', pad);
  PutMany(o, '0', zeros);
  PutText(o, body, body_len);
  if (sp->minus) PutMany(o, ' ', pad);
}

static void PutInteger(Out* o, const Conversion* sp, uint64_t value, int negative, int base,
                       int upper, char conv) {
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t v = value; v; v /= (unsigned)base) {
    digits[sizeof(digits) - 1 - n++] = set[v % (unsigned)base];
  }
  /* Precision 0 and the value 0: no digits at all. */
  if (value == 0 && sp->prec != 0) digits[sizeof(digits) - 1 - n++] = '0';
  int zeros = sp->prec > n ? sp->prec - n : 0;
  const char* prefix = "";
  if (conv == 'd' || conv == 'i') {
    if (negative) prefix = "-";
    else if (sp->plus) prefix = "+";
    else if (sp->space) prefix = " ";
  } else if (sp->hash && conv == 'o') {
    if (zeros == 0 && (n == 0 || digits[sizeof(digits) - n] != '0')) zeros = 1;
  } else if (sp->hash && value != 0 && (conv == 'x' || conv == 'X')) {
    prefix = upper ? "0X" : "0x";
  }
  PutField(o, sp, prefix, zeros, digits + sizeof(digits) - n, (size_t)n,
           sp->zero && !sp->minus && sp->prec < 0);
}

/* ---- floating point ---- */

/* A non-negative integer in base 10^9, lowest limb first: wide enough for
 * the exact expansion of any double (at most 767 significant digits). */
enum { kLimbs = 90, kLimbBase = 1000000000 };
typedef struct {
  uint32_t limb[kLimbs];
  int count;
} Big;

static void BigMul(Big* b, uint32_t factor) {
  uint64_t carry = 0;
  for (int i = 0; i < b->count; ++i) {
    uint64_t v = (uint64_t)b->limb[i] * factor + carry;
    b->limb[i] = (uint32_t)(v % kLimbBase);
    carry = v / kLimbBase;
  }
  while (carry) {
    b->limb[b->count++] = (uint32_t)(carry % kLimbBase);
    carry /= kLimbBase;
  }
}

/* The decimal digits of a positive finite double, without leading zeros,
 * into digits (room for 800); the value is digits * 10^-*scale. Returns
 * the number of digits. */
static int ExactDigits(double v, char* digits, int* scale) {
  uint64_t bits;
  BASE(memcpy)(&bits, &v, sizeof(bits));
  int biased = (int)((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((UINT64_C(1) << 52) - 1);
  int exp2;
  if (biased == 0) {
    exp2 = -1074;  /* subnormal */
  } else {
    mant |= UINT64_C(1) << 52;
    exp2 = biased - 1075;
  }
  Big b;
  b.count = 0;
  while (mant) {
    b.limb[b.count++] = (uint32_t)(mant % kLimbBase);
    mant /= kLimbBase;
  }
  *scale = 0;
  if (exp2 > 0) {
    for (int e = exp2; e > 0; e -= 29) BigMul(&b, UINT32_C(1) << (e < 29 ? e : 29));
  } else {
    /* m * 2^-k = m * 5^k / 10^k */
    for (int k = -exp2; k > 0; k -= 13) {
      uint32_t f = 1;
      for (int i = 0; i < (k < 13 ? k : 13); ++i) f *= 5;
      BigMul(&b, f);
    }
    *scale = -exp2;
  }
  int n = 0;
  char chunk[9];
  for (int i = b.count - 1; i >= 0; --i) {
    uint32_t limb = b.limb[i];
    for (int j = 8; j >= 0; --j) {
      chunk[j] = (char)('0' + limb % 10);
      limb /= 10;
    }
    int j = 0;
    if (n == 0) {
      while (j < 8 && chunk[j] == '0') ++j;
    }
    for (; j < 9; ++j) digits[n++] = chunk[j];
  }
  return n;
}

/* Keeps the first keep digits (keep may be 0 or less: none kept), rounded
 * half to even on what is cut. A carry out of the first digit shifts in a
 * new leading '1': then *lead_exp, the power of ten of the first digit,
 * grows by one. Returns the number of digits left (at least 1 after a
 * carry, else keep or 0). */
static int RoundDigits(char* digits, int n, int keep, int* lead_exp) {
  if (keep >= n) return n;
  int up;
  if (keep < 0) {
    up = 0;
  } else {
    char cut = digits[keep];
    up = cut > '5';
    if (cut == '5') {
      int rest = 0;
      for (int i = keep + 1; i < n; ++i) rest |= digits[i] != '0';
      up = rest || (keep > 0 && (digits[keep - 1] - '0') % 2 == 1);
    }
  }
  if (keep <= 0) {
    if (!up) return 0;
    digits[0] = '1';
    ++*lead_exp;
    return 1;
  }
  if (!up) return keep;
  int i = keep - 1;
  while (i >= 0 && digits[i] == '9') digits[i--] = '0';
  if (i >= 0) {
    ++digits[i];
    return keep;
  }
  /* 99..9 became 100..0: one more digit in front, the last one dropped. */
  for (int j = keep - 1; j > 0; --j) digits[j] = digits[j - 1];
  digits[0] = '1';
  ++*lead_exp;
  return keep;
}

/* The digit at power of ten p of digits[0..n) whose first digit is at
 * lead_exp; 0 outside them. */
static char DigitAt(const char* digits, int n, int lead_exp, int p) {
  int i = lead_exp - p;
  return i >= 0 && i < n ? digits[i] : '0';
}

enum { kFloatText = 1100 };

/* %f body: the digits as integer part, point, prec decimals. */
static int FixedBody(char* out, const char* digits, int n, int lead_exp, int prec, int hash) {
  int len = 0;
  if (lead_exp < 0) {
    out[len++] = '0';
  } else {
    for (int p = lead_exp; p >= 0; --p) out[len++] = DigitAt(digits, n, lead_exp, p);
  }
  if (prec > 0 || hash) out[len++] = '.';
  for (int p = -1; p >= -prec; --p) out[len++] = DigitAt(digits, n, lead_exp, p);
  return len;
}

/* %e body: d.ddd then e+XX (at least two exponent digits). */
static int ExpBody(char* out, const char* digits, int n, int lead_exp, int prec, int hash,
                   int upper) {
  int len = 0;
  out[len++] = digits[0];
  if (prec > 0 || hash) out[len++] = '.';
  for (int i = 1; i <= prec; ++i) out[len++] = i < n ? digits[i] : '0';
  out[len++] = upper ? 'E' : 'e';
  int e = lead_exp;
  out[len++] = e < 0 ? '-' : '+';
  if (e < 0) e = -e;
  char tmp[4];
  int t = 0;
  do {
    tmp[t++] = (char)('0' + e % 10);
    e /= 10;
  } while (e);
  if (t < 2) tmp[t++] = '0';
  while (t) out[len++] = tmp[--t];
  return len;
}

/* Drops the zeros at the end of the fraction, and the point if nothing of
 * it is left (%g without '#'). end is where the fraction ends. */
static int StripZeros(char* out, int len, int end) {
  int point = -1;
  for (int i = 0; i < end; ++i) {
    if (out[i] == '.') point = i;
  }
  if (point < 0) return len;
  int cut = end;
  while (cut > point + 1 && out[cut - 1] == '0') --cut;
  if (cut == point + 1) cut = point;
  for (int i = end; i < len; ++i) out[cut + i - end] = out[i];
  return len - (end - cut);
}

static void PutFloat(Out* o, const Conversion* sp, double v, char conv) {
  int upper = conv == 'E' || conv == 'F' || conv == 'G';
  char lower = (char)(upper ? conv + ('a' - 'A') : conv);
  uint64_t bits;
  BASE(memcpy)(&bits, &v, sizeof(bits));
  int negative = (int)(bits >> 63);
  const char* prefix = negative ? "-" : sp->plus ? "+" : sp->space ? " " : "";
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    const char* text = (bits & ((UINT64_C(1) << 52) - 1)) ? (upper ? "NAN" : "nan")
                                                            : (upper ? "INF" : "inf");
    PutField(o, sp, prefix, 0, text, 3, 0);
    return;
  }
  char digits[800];
  char body[kFloatText];
  int n, scale, lead_exp;
  if (v == 0) {
    digits[0] = '0';
    n = 1;
    lead_exp = 0;
  } else {
    n = ExactDigits(negative ? -v : v, digits, &scale);
    lead_exp = n - 1 - scale;
  }
  /* Past 700 decimals the body would not fit: more is written as 700. */
  int prec = sp->prec < 0 ? 6 : sp->prec > 700 ? 700 : sp->prec;
  int len;
  if (lower == 'f') {
    if (v != 0) n = RoundDigits(digits, n, lead_exp + 1 + prec, &lead_exp);
    if (n == 0) {
      digits[0] = '0';
      n = 1;
      lead_exp = 0;
    }
    len = FixedBody(body, digits, n, lead_exp, prec, sp->hash);
  } else if (lower == 'e') {
    if (v != 0) n = RoundDigits(digits, n, prec + 1, &lead_exp);
    len = ExpBody(body, digits, n, lead_exp, prec, sp->hash, upper);
  } else {
    int p = prec == 0 ? 1 : prec;
    if (v != 0) n = RoundDigits(digits, n, p, &lead_exp);
    int x = lead_exp;
    if (x < p && x >= -4) {
      len = FixedBody(body, digits, n, lead_exp, p - 1 - x, sp->hash);
      if (!sp->hash) len = StripZeros(body, len, len);
    } else {
      len = ExpBody(body, digits, n, lead_exp, p - 1, sp->hash, upper);
      if (!sp->hash) {
        int end = 0;
        while (body[end] != 'e' && body[end] != 'E') ++end;
        len = StripZeros(body, len, end);
      }
    }
  }
  PutField(o, sp, prefix, 0, body, (size_t)len, sp->zero && !sp->minus);
}

/* ---- the format ---- */

int BASE(vsnprintf)(char* buf, size_t size, const char* f, va_list ap) {
  Out o = {buf, size, 0};
  while (*f) {
    if (*f != '%') {
      Put(&o, *f++);
      continue;
    }
    const char* start = f++;
    Conversion sp = {0, 0, 0, 0, 0, 0, -1};
    for (;; ++f) {
      if (*f == '-') sp.minus = 1;
      else if (*f == '+') sp.plus = 1;
      else if (*f == ' ') sp.space = 1;
      else if (*f == '#') sp.hash = 1;
      else if (*f == '0') sp.zero = 1;
      else break;
    }
    if (*f == '*') {
      sp.width = va_arg(ap, int);
      if (sp.width < 0) {
        sp.minus = 1;
        sp.width = -sp.width;
      }
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') sp.width = sp.width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      ++f;
      sp.prec = 0;
      if (*f == '*') {
        sp.prec = va_arg(ap, int);
        if (sp.prec < 0) sp.prec = -1;
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') sp.prec = sp.prec * 10 + (*f++ - '0');
      }
    }
    /* Length: 0 int, 1 char, 2 short, 3 long (l, ll, z, j, t), 4 long double. */
    int size_class = 0;
    if (*f == 'h') {
      size_class = f[1] == 'h' ? 1 : 2;
      f += f[1] == 'h' ? 2 : 1;
    } else if (*f == 'l') {
      size_class = 3;
      f += f[1] == 'l' ? 2 : 1;
    } else if (*f == 'z' || *f == 'j' || *f == 't' || *f == 'q') {
      size_class = 3;
      ++f;
    } else if (*f == 'L') {
      size_class = 4;
      ++f;
    }
    char conv = *f;
    if (conv) ++f;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        if (size_class == 3) v = va_arg(ap, long);
        else v = va_arg(ap, int);
        if (size_class == 1) v = (signed char)v;
        if (size_class == 2) v = (short)v;
        uint64_t mag = v < 0 ? -(uint64_t)v : (uint64_t)v;
        PutInteger(&o, &sp, mag, v < 0, 10, 0, conv);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint64_t v;
        if (size_class == 3) v = va_arg(ap, unsigned long);
        else v = va_arg(ap, unsigned);
        if (size_class == 1) v = (unsigned char)v;
        if (size_class == 2) v = (unsigned short)v;
        int base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        PutInteger(&o, &sp, v, 0, base, conv == 'X', conv);
        break;
      }
      case 'p': {
        void* p = va_arg(ap, void*);
        if (!p) {
          Conversion plain = sp;
          plain.prec = -1;
          PutField(&o, &plain, "", 0, "(nil)", 5, 0);
          break;
        }
        sp.hash = 1;
        PutInteger(&o, &sp, (uintptr_t)p, 0, 16, 0, 'x');
        break;
      }
      case 'c': {
        char c = (char)va_arg(ap, int);
        PutField(&o, &sp, "", 0, &c, 1, 0);
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = sp.prec < 0 || sp.prec >= 6 ? "(null)" : "";
        size_t len = sp.prec < 0 ? BASE(strlen)(s) : BASE(strnlen)(s, (size_t)sp.prec);
        PutField(&o, &sp, "", 0, s, len, 0);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        double v = size_class == 4 ? (double)va_arg(ap, long double) : va_arg(ap, double);
        PutFloat(&o, &sp, v, conv);
        break;
      }
      case '%':
        Put(&o, '%');
        break;
      default:
        /* Not a conversion this knows: the text as it stands. */
        PutText(&o, start, (size_t)(f - start));
        break;
    }
  }
  if (size > 0) buf[o.n < size ? o.n : size - 1] = 0;
  return o.n > 0x7FFFFFFF ? -1 : (int)o.n;
}

int BASE(snprintf)(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = BASE(vsnprintf)(buf, size, format, ap);
  va_end(ap);
  return n;
}
