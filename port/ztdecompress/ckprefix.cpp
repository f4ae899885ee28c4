#include "shareunx.h"
#include "ztdecompress.h"

const unsigned char ztprefix[16] = {0xFF, 'K',  'R',  'V',  0x10, 0x00, 0x00, 0x00,
                                    0x12, 0x10, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};

int ckprefix()
{
    // Zero-filled, so a compared byte that a short read did not deliver never
    // matches: none of the compared template bytes is zero.
    unsigned char header[16] = {};
    if (std::fread(header, 1, sizeof header, infile) == 0)
        return 1;
    if (shareunx::wstrncmp(header, ztprefix, 4) != 0)
        return 2;
    if (header[8] != ztprefix[8] || header[9] != ztprefix[9])
        return 2;
    return 0;
}
