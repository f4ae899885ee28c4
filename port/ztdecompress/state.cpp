// The driver's process-wide state, kept apart from main so that the header
// check and the decoder can be linked into tests.
#include "ztdecompress.h"

unsigned char in_file[kPathMax + 1];
unsigned char out_file[kPathMax + 1];
std::FILE *infile;
std::FILE *outfile;
int silent_mode;
