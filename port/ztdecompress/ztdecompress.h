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
int ckprefix(); // 0 accepted, 1 nothing could be read, 2 not the format
int Decode();   // 0 input used up, 1 a read or a write failed

// Stamp step, run on the finished output by its path.  The output opened by
// path must be the file the run wrote: stamp_dev and stamp_ino name it.
extern dev_t stamp_dev;
extern ino_t stamp_ino;
extern const unsigned char *const filenames[80];
extern unsigned char rndsrchstr[80];
extern unsigned char randstr[80];
int setrand(const unsigned char *path); // 1 when the output's name is listed
int dorand(const unsigned char *path);  // 0 stamped, 1 failed (warning given)
void getrandstr();
int putrandstr(const unsigned char *path);

// Portable sample generator of the C standard, values 0 to 32767, so a date
// gives the same stamp everywhere.
void zsrand(unsigned int seed);
unsigned int zrand();

#endif
