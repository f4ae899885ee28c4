// Process-wide state and routines of ztdecompress.
#ifndef ZTDECOMPRESS_H
#define ZTDECOMPRESS_H

#include <sys/types.h>

#include <cstdio>

// Longest path the tool takes, in bytes, without its NUL.
constexpr int kPathMax = 4095;

// Driver state: the two paths as given, and the two open streams.
extern unsigned char in_file[kPathMax + 1];
extern unsigned char out_file[kPathMax + 1];
extern std::FILE *infile;
extern std::FILE *outfile;
extern int silent_mode;

// Header check and decoder; they read infile and write outfile.
extern const unsigned char ztprefix[16];
int ckprefix();  // 0 accepted, 1 nothing could be read, 2 not the format
int Decode();    // 0 input used up, 1 a read or a write failed

#endif
