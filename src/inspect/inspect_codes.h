// Exit codes of tessera-inspect. Positive, unlike the run's codes: the
// inspector is a checking tool whose results scripts test with "if".
#ifndef INSPECT_INSPECT_CODES_H_
#define INSPECT_INSPECT_CODES_H_

const int INSPECT_OK = 0;            // every package checked is valid (or help shown)
const int INSPECT_INVALID = 1;       // a package breaks a rule of the layout
const int INSPECT_USAGE = 2;         // the command line is not understood
const int INSPECT_CANNOT_READ = 3;   // a file is missing, not a regular file, or unreadable
const int INSPECT_SHORT_FILE = 4;    // a file is shorter than the smallest package (20 bytes)
const int INSPECT_BROKEN_CHAIN = 5;  // a zoom's packages leave a gap, overlap or stop early
const int INSPECT_CANNOT_WRITE = 6;  // a tile file, the --html page or an --export file not written
const int INSPECT_JOB_INVALID = 7;   // --job: map.conf missing, unreadable or not a valid job
const int INSPECT_JOB_INCOMPLETE = 8;  // --job: a tile is neither packed nor absent on the server
// --export: the job cannot be exported (a seznam job, no package at all, a
// broken package chain, no such type)
const int INSPECT_CANNOT_EXPORT = 9;

#endif  // INSPECT_INSPECT_CODES_H_
