/*
 * ztcat: writes the decompressed bytes of a ZT Compressed file to standard
 * output, using libzt's streaming decoder in a read and write loop.
 *
 *     cc ztcat.c $(pkg-config --cflags --libs zt) -o ztcat
 *     ./ztcat sample.zt > sample.txt
 *
 * Exit status: 0 on success, 1 on any failure (a file cut short among
 * them), 2 when the file is not a ZT Compressed file.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zt.h>

static int write_all(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno != EINTR)
            return -1;
        if (done > 0) {
            p += done;
            n -= (size_t)done;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    static unsigned char inbuf[1 << 16], outbuf[1 << 16];
    if (argc != 2) {
        fputs("usage: ztcat file\n", stderr);
        return 1;
    }
    const char *path = argv[1];
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "ztcat: %s: %s\n", path, strerror(errno));
        return 1;
    }
    zt_decoder *d = zt_decoder_new(0);
    if (d == NULL) {
        fprintf(stderr, "ztcat: %s\n", zt_error_string(ZT_ERROR_NO_MEMORY));
        close(fd);
        return 1;
    }

    int rc = ZT_OK;
    const char *failed = NULL; /* the file that could not be read or written */
    int failed_errno = 0;
    while (rc == ZT_OK && failed == NULL) {
        ssize_t got = read(fd, inbuf, sizeof inbuf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed = path;
            failed_errno = errno;
            break;
        }
        zt_in in = {inbuf, (size_t)got, 0};
        do {
            zt_out out = {outbuf, sizeof outbuf, 0};
            /* After the last byte, the decoder says whether the stream
             * could end there. */
            rc = got > 0 ? zt_decode(d, &out, &in) : zt_decode_end(d, &out);
            if (write_all(STDOUT_FILENO, outbuf, out.pos) != 0) {
                failed = "standard output";
                failed_errno = errno;
            }
        } while (rc == ZT_MORE_OUTPUT && failed == NULL);
        if (got == 0)
            break;
    }
    zt_decoder_free(d);
    close(fd);

    if (failed != NULL) {
        fprintf(stderr, "ztcat: %s: %s\n", failed, strerror(failed_errno));
        return 1;
    }
    if (rc != ZT_OK) {
        fprintf(stderr, "ztcat: %s: %s\n", path, zt_error_string(rc));
        return rc == ZT_ERROR_NOT_FORMAT ? 2 : 1;
    }
    return 0;
}
