// Traditional single-letter option scanner. It never reorders arguments,
// never writes and never exits: GetOpts reports and acts on its results, and
// the fuzz target drives it directly.
#ifndef DROPMOAT_DAEMON_OPTPARSE_H_
#define DROPMOAT_DAEMON_OPTPARSE_H_

// Results of NextOpt other than an option letter.
enum {
  kOptEnd = -1,      // no more options; s->ind is the first operand
  kOptIllegal = -2,  // s->letter is not in the option string
  kOptMissing = -3,  // s->letter needs an argument and none is left
};

struct OptScan {
  int ind;          // argument being scanned; start at 1
  int pos;          // next letter's offset in argv[ind]; 0 at a new argument
  int letter;       // letter of the last result (unsigned char value)
  const char* arg;  // argument of the last letter, when it takes one
};

// Scanning state for a fresh command line.
inline OptScan StartOpts() { return OptScan{1, 0, 0, nullptr}; }

// Next option letter of argv[0..argc), or one of the results above. A letter
// followed by ':' in optstring takes an argument: the rest of its own
// argument, else the whole next one. ':' itself is never a valid letter.
int NextOpt(OptScan* s, int argc, char* const argv[], const char* optstring);

#endif
