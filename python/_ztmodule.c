/*
 * _zt: libzt for Python, the C half of the zt package.  The one-shot calls
 * and the incremental compressor and decompressor, in the manner of the
 * standard library's bz2 and lzma modules.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <limits.h>
#include <pythread.h>
#include <zt.h>

/* Codec work on more than this many bytes runs without the GIL, so that
 * Python threads decode and encode side by side; below it, releasing and
 * taking back the lock would cost more than the work. */
#define UNLOCKED_ABOVE 4096

/* An output buffer grows by at least this much at a time. */
#define MIN_GROWTH (64 * 1024)
/* Below this size an output buffer doubles, so that the bytes copied by
 * the moves stay fewer than the output; above it, it grows by an eighth:
 * the C library moves such large blocks by remapping their pages, without
 * a copy, and memory stays within an eighth of the output. */
#define DOUBLING_BELOW (16 * 1024 * 1024)

static PyObject *ZtError;

/* The forks this process is the child of, counted in each child by a
 * handler that the module registers with os.register_at_fork: a compressor
 * made under another count came from a parent process, whose stream it
 * holds. */
static unsigned long forks_seen;

/* ---- Arguments ---------------------------------------------------------- */

static int check_level(int level)
{
    if (level < 1 || level > 9) {
        PyErr_SetString(PyExc_ValueError, "level must be between 1 and 9");
        return -1;
    }
    return 0;
}

/* threads: 0 for one per core, else the number of coding threads. */
static int check_threads(Py_ssize_t threads)
{
    if (threads < 0 || (size_t)threads > UINT_MAX) {
        PyErr_SetString(PyExc_ValueError,
                        "threads must be 0 (one per core) or a positive number");
        return -1;
    }
    return 0;
}

/* MemoryError saying what could not be had. */
static void no_memory(const char *what)
{
    PyErr_Format(PyExc_MemoryError, "out of memory: cannot allocate %s", what);
}

/* Sets the Python exception for a negative libzt code.  ZT_ERROR_ARGUMENT
 * has no case: the extension refuses, itself, every call that libzt would
 * refuse. */
static void set_error(int code)
{
    switch (code) {
    case ZT_ERROR_NO_MEMORY:
        no_memory("the codec's working memory");
        break;
    case ZT_ERROR_FORKED:
        PyErr_SetString(PyExc_RuntimeError, zt_error_string(code));
        break;
    case ZT_ERROR_CUT:
        PyErr_SetString(ZtError, "the stream was cut short: it ends inside the header or an "
                                 "item, or its last flag byte announces items that are not "
                                 "there");
        break;
    default:
        PyErr_SetString(ZtError, zt_error_string(code));
        break;
    }
}

/* A new context takes any thread count (zt.h: only a stream that has begun
 * refuses one), so the answer of set_threads is ZT_OK. */
static zt_encoder *new_encoder(int level, Py_ssize_t threads, int raw)
{
    zt_encoder *e = zt_encoder_new(level, raw ? ZT_RAW : 0);
    if (e == NULL)
        no_memory("an encoder");
    else
        (void)zt_encoder_set_threads(e, (unsigned)threads);
    return e;
}

static zt_decoder *new_decoder(Py_ssize_t threads, int raw)
{
    zt_decoder *d = zt_decoder_new(raw ? ZT_RAW : 0);
    if (d == NULL)
        no_memory("a decoder");
    else
        (void)zt_decoder_set_threads(d, (unsigned)threads);
    return d;
}

/* Freeing joins the worker threads, which may be at work for a while. */
static void free_encoder(zt_encoder *e)
{
    Py_BEGIN_ALLOW_THREADS
    zt_encoder_free(e);
    Py_END_ALLOW_THREADS
}

static void free_decoder(zt_decoder *d)
{
    Py_BEGIN_ALLOW_THREADS
    zt_decoder_free(d);
    Py_END_ALLOW_THREADS
}

/* ---- The codec loop ----------------------------------------------------- */

/* One call of either direction, so that one loop serves both. */
typedef int (*codec_step)(void *context, zt_out *out, zt_in *in, int mode);

static int decode_step(void *context, zt_out *out, zt_in *in, int mode)
{
    (void)mode;
    return zt_decode(context, out, in);
}

static int encode_step(void *context, zt_out *out, zt_in *in, int mode)
{
    return zt_encode(context, out, in, mode);
}

static int flush_step(void *context, zt_out *out, zt_in *in, int mode)
{
    (void)in;
    (void)mode;
    return zt_encoder_flush(context, out);
}

/* Says that the input has ended, after zt_decode answered ZT_OK: the
 * decoder then holds nothing back, so there is no output to hand out.  0
 * when the stream may be whole; -1 with ZtError when it ended before the
 * header's compared bytes or its bytes show a cut. */
static int end_stream(zt_decoder *d)
{
    zt_out none = {NULL, 0, 0};
    int rc = zt_decode_end(d, &none);
    if (rc != ZT_OK) {
        set_error(rc);
        return -1;
    }
    return 0;
}

/* The next size of an output buffer of size bytes, at most max_length when
 * that is 0 or more.  Capped at PY_SSIZE_T_MAX, which no bytes object
 * reaches: resizing to it fails with MemoryError. */
static Py_ssize_t grown_size(Py_ssize_t size, Py_ssize_t max_length)
{
    Py_ssize_t growth = size < DOUBLING_BELOW ? size : size / 8;
    if (growth < MIN_GROWTH)
        growth = MIN_GROWTH;
    size = size > PY_SSIZE_T_MAX - growth ? PY_SSIZE_T_MAX : size + growth;
    return max_length >= 0 && size > max_length ? max_length : size;
}

/* Gives the bare MemoryError of an output buffer of size bytes that could
 * not be had a message; NULL for the caller's return. */
static PyObject *output_failed(Py_ssize_t size)
{
    /* PyErr_Format replaces the bare one. */
    if (PyErr_ExceptionMatches(PyExc_MemoryError))
        PyErr_Format(PyExc_MemoryError,
                     "out of memory: cannot allocate %zd bytes for the output", size);
    return NULL;
}

/*
 * Runs step over in into a new bytes object that starts at first_size bytes
 * and grows as needed, until the step answers ZT_OK or max_length bytes have
 * come out (max_length < 0: no limit).  *code receives the last answer.
 * NULL with an exception set on failure.
 */
static PyObject *run_codec(codec_step step, void *context, zt_in *in, int mode,
                           Py_ssize_t first_size, Py_ssize_t max_length, int *code)
{
    Py_ssize_t size = first_size;
    if (max_length >= 0 && size > max_length)
        size = max_length;
    PyObject *result = PyBytes_FromStringAndSize(NULL, size);
    if (result == NULL)
        return output_failed(size);
    zt_out out = {PyBytes_AS_STRING(result), (size_t)size, 0};
    int rc;
    for (;;) {
        if (in->size - in->pos > UNLOCKED_ABOVE || out.size - out.pos > UNLOCKED_ABOVE) {
            Py_BEGIN_ALLOW_THREADS
            rc = step(context, &out, in, mode);
            Py_END_ALLOW_THREADS
        } else {
            rc = step(context, &out, in, mode);
        }
        if (rc < 0) {
            set_error(rc);
            Py_DECREF(result);
            return NULL;
        }
        if (rc == ZT_OK || (max_length >= 0 && out.size == (size_t)max_length))
            break;
        /* ZT_MORE_OUTPUT: out is full. */
        size = grown_size(size, max_length);
        if (_PyBytes_Resize(&result, size) < 0)
            return output_failed(size);
        out.dst = PyBytes_AS_STRING(result);
        out.size = (size_t)size;
    }
    *code = rc;
    if ((Py_ssize_t)out.pos != size && _PyBytes_Resize(&result, (Py_ssize_t)out.pos) < 0)
        return output_failed((Py_ssize_t)out.pos);
    return result;
}

/* A first size for the decoded bytes of encoded bytes: the format's usual
 * ratio while that stays small, else the encoded size, which the decoded
 * size nears for incompressible data and passes for any other. */
static Py_ssize_t decoded_size_guess(size_t encoded)
{
    if (encoded >= DOUBLING_BELOW / 4)
        return encoded < (size_t)PY_SSIZE_T_MAX ? (Py_ssize_t)encoded : PY_SSIZE_T_MAX;
    Py_ssize_t guess = (Py_ssize_t)encoded * 4;
    return guess < MIN_GROWTH ? MIN_GROWTH : guess;
}

/* The compressed size of size bytes can reach zt_compress_bound(size); an
 * encoder may also hand out input that it held back from earlier calls. */
static Py_ssize_t encoded_size_guess(size_t size)
{
    size_t bound = zt_compress_bound(size);
    if (bound == 0 || bound > (size_t)(PY_SSIZE_T_MAX - MIN_GROWTH))
        return PY_SSIZE_T_MAX / 4;
    return (Py_ssize_t)bound + MIN_GROWTH;
}

/* ---- One-shot calls ----------------------------------------------------- */

PyDoc_STRVAR(compress_doc,
"compress($module, data, /, level=9, *, threads=1, raw=False)\n--\n\n"
"Compress data (any bytes-like object) into one ZT Compressed file.\n\n"
"level runs from 1 (fastest) to 9 (smallest output).  threads is the\n"
"number of coding threads, 0 for one per core; the bytes are the same for\n"
"every count.  With raw=True the result is a bare stream without the\n"
"16-byte header.");

static PyObject *zt_compress_py(PyObject *module, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"", "level", "threads", "raw", NULL};
    Py_buffer data;
    int level = 9, raw = 0;
    Py_ssize_t threads = 1;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i$np:compress", keywords, &data, &level,
                                     &threads, &raw))
        return NULL;
    PyObject *result = NULL;
    zt_encoder *e = NULL;
    if (check_level(level) < 0 || check_threads(threads) < 0 ||
        (e = new_encoder(level, threads, raw)) == NULL)
        goto done;
    zt_in in = {data.buf, (size_t)data.len, 0};
    int rc;
    result = run_codec(encode_step, e, &in, ZT_FINISH, encoded_size_guess(in.size), -1, &rc);
done:
    free_encoder(e);
    PyBuffer_Release(&data);
    return result;
}

PyDoc_STRVAR(decompress_doc,
"decompress($module, data, /, *, threads=1, raw=False)\n--\n\n"
"Decompress data (any bytes-like object) holding one ZT Compressed file.\n\n"
"The format has no end marker: the stream runs to the end of data.  Raises\n"
"ZtError when data does not start with the format's header (any of its\n"
"bytes 0 to 3, 8 and 9 differs, or data ends before byte 9), and when its\n"
"bytes show that the stream was cut: it ends inside the header or an item,\n"
"on a flag byte with no item, or with a 1 among the flag bits after its\n"
"last item (the format's encoders leave those bits 0).  A cut at the end\n"
"of a group of eight items, or after an item whose later flag bits are 0,\n"
"looks whole and gives a shorter result: the format has no length to show\n"
"it.  threads is the number of decoding threads, 0 for as many\n"
"as pay off (one per core from 4 cores on, else 1); the result is the\n"
"same for every count.  With raw=True data is a\n"
"bare stream without the 16-byte header.  The result grows as it is\n"
"decoded, so memory stays near the decoded size.");

static PyObject *zt_decompress_py(PyObject *module, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"", "threads", "raw", NULL};
    Py_buffer data;
    Py_ssize_t threads = 1;
    int raw = 0;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$np:decompress", keywords, &data,
                                     &threads, &raw))
        return NULL;
    PyObject *result = NULL;
    zt_decoder *d = NULL;
    if (check_threads(threads) < 0 || (d = new_decoder(threads, raw)) == NULL)
        goto done;
    zt_in in = {data.buf, (size_t)data.len, 0};
    int rc;
    result = run_codec(decode_step, d, &in, 0, decoded_size_guess(in.size), -1, &rc);
    if (result != NULL && end_stream(d) < 0)
        Py_CLEAR(result);
done:
    free_decoder(d);
    PyBuffer_Release(&data);
    return result;
}

/* ---- A lock for each incremental object ---------------------------------- */

/* The codec runs without the GIL, and a context must not be used by two
 * threads at once. */
static void acquire(PyThread_type_lock lock)
{
    if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
}

/* ---- ZtCompressor ------------------------------------------------------- */

typedef struct {
    PyObject_HEAD
    zt_encoder *encoder;
    PyThread_type_lock lock;
    int finished;
    unsigned long made_after_forks;
} Compressor;

PyDoc_STRVAR(compressor_doc,
"ZtCompressor(level=9, *, threads=1, raw=False)\n--\n\n"
"An incremental compressor: feed it with compress(), end with flush().\n\n"
"level runs from 1 (fastest) to 9 (smallest output).  threads is the\n"
"number of coding threads, 0 for one per core; the bytes are the same for\n"
"every count.  With raw=True the output is a bare stream without the\n"
"16-byte header.  Without flush(FLUSH_BLOCK), the pieces returned by\n"
"compress() and flush(), joined, are exactly zt.compress() of all the\n"
"data; with it, they decode to the same data, in bytes that depend on where\n"
"the flushes fell.\n\n"
"A compressor that a child process inherits through fork() belongs to the\n"
"parent's stream: in the child, compress() and flush() raise RuntimeError\n"
"and it is dropped without output.");

static int compressor_init(Compressor *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"level", "threads", "raw", NULL};
    int level = 9, raw = 0;
    Py_ssize_t threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i$np:ZtCompressor", keywords, &level,
                                     &threads, &raw))
        return -1;
    if (check_level(level) < 0 || check_threads(threads) < 0)
        return -1;
    if (self->encoder != NULL) {
        PyErr_SetString(PyExc_RuntimeError, "ZtCompressor is already initialised");
        return -1;
    }
    if (self->lock == NULL && (self->lock = PyThread_allocate_lock()) == NULL) {
        no_memory("a lock");
        return -1;
    }
    self->encoder = new_encoder(level, threads, raw);
    self->made_after_forks = forks_seen;
    return self->encoder == NULL ? -1 : 0;
}

static void compressor_dealloc(Compressor *self)
{
    free_encoder(self->encoder);
    if (self->lock != NULL)
        PyThread_free_lock(self->lock);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Runs step over data with mode; NULL with an exception on failure. */
static PyObject *compressor_run(Compressor *self, codec_step step, Py_buffer *data, int mode)
{
    if (self->encoder == NULL) {
        PyErr_SetString(PyExc_ValueError, "ZtCompressor was not initialised");
        return NULL;
    }
    /* Before the lock, which a thread of the parent may have held at the
     * fork: nobody releases it here. */
    if (self->made_after_forks != forks_seen) {
        PyErr_SetString(PyExc_RuntimeError,
                        "this ZtCompressor came from the parent process through fork(): "
                        "its stream is the parent's, and it compresses nothing here");
        return NULL;
    }
    PyObject *result = NULL;
    acquire(self->lock);
    if (self->finished) {
        PyErr_SetString(PyExc_ValueError,
                        "the compressor's stream was already ended by flush()");
    } else {
        zt_in in = {data->buf, (size_t)data->len, 0};
        int rc;
        result = run_codec(step, self->encoder, &in, mode, encoded_size_guess(in.size), -1, &rc);
        self->finished = mode == ZT_FINISH;
    }
    PyThread_release_lock(self->lock);
    return result;
}

PyDoc_STRVAR(compressor_compress_doc,
"compress($self, data, /)\n--\n\n"
"Take data (any bytes-like object) and return what can be coded so far,\n"
"often b\"\": the compressor holds input back to code it in whole blocks.");

static PyObject *compressor_compress(Compressor *self, PyObject *arg)
{
    Py_buffer data;
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0)
        return NULL;
    PyObject *result = compressor_run(self, encode_step, &data, ZT_CONTINUE);
    PyBuffer_Release(&data);
    return result;
}

/* flush()'s modes, numbered as Python's compression.zstd numbers its own. */
#define FLUSH_BLOCK 1
#define FLUSH_FINISH 2

PyDoc_STRVAR(compressor_flush_doc,
"flush($self, /, mode=zt.ZtCompressor.FLUSH_FINISH)\n--\n\n"
"Return the output for the input taken so far.\n\n"
"FLUSH_FINISH ends the stream and returns the rest of the output: the\n"
"compressor takes nothing more, and later calls raise ValueError.\n\n"
"FLUSH_BLOCK codes all the input taken so far, as the end of the input\n"
"would, and returns every complete flag group; the stream goes on, and\n"
"later references may reach back across the flush.  At most 7 items and\n"
"their flag byte are held back: a flag byte stands before its 8 items, so\n"
"it is only final once the eighth is coded or the stream ends.  An item is\n"
"a literal byte or a reference to 3 to 18 earlier bytes, so a reader of\n"
"the output so far decodes all but the last few bytes written (at most\n"
"126), and sees no cut: the output ends at the end of a group.  Of\n"
"b\"job 1 started\\n\", 14 bytes that repeat nothing and so are 14\n"
"literals, a reader sees b\"job 1 st\": one group of 8, with 6 items held\n"
"back.  A flush with no input since the last one adds nothing.  With\n"
"FLUSH_BLOCK the bytes depend on where the flushes fall, not on the\n"
"thread count.");

static PyObject *compressor_flush(Compressor *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"mode", NULL};
    int mode = FLUSH_FINISH;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i:flush", keywords, &mode))
        return NULL;
    if (mode != FLUSH_BLOCK && mode != FLUSH_FINISH) {
        PyErr_Format(PyExc_ValueError,
                     "mode must be ZtCompressor.FLUSH_BLOCK (%d) or ZtCompressor.FLUSH_FINISH "
                     "(%d), not %d", FLUSH_BLOCK, FLUSH_FINISH, mode);
        return NULL;
    }
    Py_buffer nothing = {.buf = NULL, .len = 0};
    return mode == FLUSH_BLOCK ? compressor_run(self, flush_step, &nothing, ZT_CONTINUE)
                               : compressor_run(self, encode_step, &nothing, ZT_FINISH);
}

static PyMethodDef compressor_methods[] = {
    {"compress", (PyCFunction)compressor_compress, METH_O, compressor_compress_doc},
    {"flush", (PyCFunction)(void (*)(void))compressor_flush, METH_VARARGS | METH_KEYWORDS,
     compressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject CompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "zt.ZtCompressor",
    .tp_basicsize = sizeof(Compressor),
    .tp_dealloc = (destructor)compressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = compressor_doc,
    .tp_methods = compressor_methods,
    .tp_init = (initproc)compressor_init,
    .tp_new = PyType_GenericNew,
};

/* ---- ZtDecompressor ----------------------------------------------------- */

typedef struct {
    PyObject_HEAD
    zt_decoder *decoder;
    PyThread_type_lock lock;
    /* Input that a call with max_length did not get to, taken first next
     * time: pending_size bytes from pending + pending_start, in a buffer of
     * pending_capacity bytes.  Taking from it moves the start, so that
     * draining a large input in small pieces copies nothing. */
    char *pending;
    size_t pending_start;
    size_t pending_size;
    size_t pending_capacity;
    char needs_input;
    char eof;
} Decompressor;

PyDoc_STRVAR(decompressor_doc,
"ZtDecompressor(*, threads=1, raw=False)\n--\n\n"
"An incremental decompressor: feed it pieces of a stream, of any size, with\n"
"decompress(), then b\"\" for its end.  threads is the number of decoding\n"
"threads, 0 for as many as pay off (one per core from 4 cores on, else 1);\n"
"they take part in calls with large pieces (a few MiB) and the output is\n"
"the same for every count.  With raw=True the stream is a bare one without\n"
"the 16-byte header.\n\n"
"The format has no end marker, so the caller says where the stream ends:\n"
"decompress(b\"\") while needs_input is True, that is with nothing decoded\n"
"pending, ends it.  eof then becomes True, or ZtError is raised when the\n"
"stream's bytes show that it was cut (see zt.decompress), or when it ended\n"
"before byte 9 of its header.  After the end, more data raises EOFError,\n"
"as in bz2, and b\"\" gives b\"\".  So b\"\" is for the end alone: a reader\n"
"of a pipe that has nothing yet waits for data instead of passing b\"\".\n"
"While needs_input is False, b\"\" hands out the pending output, as the\n"
"loop of bz2's and lzma's documentation does:\n\n"
"    while not d.eof:\n"
"        out += d.decompress(b\"\", max_length=n)\n\n"
"unused_data is always b\"\": without an end marker, all data belongs to\n"
"the stream.");

static int decompressor_init(Decompressor *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"threads", "raw", NULL};
    Py_ssize_t threads = 1;
    int raw = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$np:ZtDecompressor", keywords, &threads,
                                     &raw))
        return -1;
    if (check_threads(threads) < 0)
        return -1;
    if (self->decoder != NULL) {
        PyErr_SetString(PyExc_RuntimeError, "ZtDecompressor is already initialised");
        return -1;
    }
    if (self->lock == NULL && (self->lock = PyThread_allocate_lock()) == NULL) {
        no_memory("a lock");
        return -1;
    }
    self->decoder = new_decoder(threads, raw);
    if (self->decoder == NULL)
        return -1;
    self->needs_input = 1;
    return 0;
}

static void decompressor_dealloc(Decompressor *self)
{
    free_decoder(self->decoder);
    PyMem_Free(self->pending);
    if (self->lock != NULL)
        PyThread_free_lock(self->lock);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Makes room for size bytes of pending input after the pending bytes,
 * moving these to the start of the buffer. */
static int reserve_pending(Decompressor *self, size_t size)
{
    if (self->pending_start > 0) {
        memmove(self->pending, self->pending + self->pending_start, self->pending_size);
        self->pending_start = 0;
    }
    size_t needed = self->pending_size + size;
    if (needed <= self->pending_capacity)
        return 0;
    char *grown = size > PY_SSIZE_T_MAX - self->pending_size ? NULL
                                                             : PyMem_Realloc(self->pending, needed);
    if (grown == NULL) {
        no_memory("the input held back for the next call");
        return -1;
    }
    self->pending = grown;
    self->pending_capacity = needed;
    return 0;
}

/* Keeps in's untaken bytes as the pending input; from_pending says that in
 * is the pending input itself. */
static int keep_pending(Decompressor *self, const zt_in *in, int from_pending)
{
    size_t rest = in->size - in->pos;
    if (from_pending) {
        self->pending_start += in->pos;
        self->pending_size = rest;
        return 0;
    }
    if (rest == 0)
        return 0;
    if (reserve_pending(self, rest) < 0)
        return -1;
    memcpy(self->pending, (const char *)in->src + in->pos, rest);
    self->pending_size = rest;
    return 0;
}

/* Appends data to the pending input. */
static int add_pending(Decompressor *self, const Py_buffer *data)
{
    if (reserve_pending(self, (size_t)data->len) < 0)
        return -1;
    memcpy(self->pending + self->pending_size, data->buf, (size_t)data->len);
    self->pending_size += (size_t)data->len;
    return 0;
}

PyDoc_STRVAR(decompressor_decompress_doc,
"decompress($self, /, data, max_length=-1)\n--\n\n"
"Decompress data (any bytes-like object) and return what it gives.\n\n"
"With max_length of 0 or more, at most that many bytes are returned; the\n"
"rest is kept, and needs_input is then False until decompress(b\"\",\n"
"max_length) has handed it out.  With needs_input True, b\"\" ends the\n"
"stream (see ZtDecompressor).  Raises ZtError when the stream does not\n"
"start with the format's header (not with raw=True) or ends cut, and\n"
"again on every later call; EOFError for data after the end.");

static PyObject *decompressor_decompress(Decompressor *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"data", "max_length", NULL};
    Py_buffer data;
    Py_ssize_t max_length = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &data,
                                     &max_length))
        return NULL;
    if (self->decoder == NULL) {
        PyBuffer_Release(&data);
        PyErr_SetString(PyExc_ValueError, "ZtDecompressor was not initialised");
        return NULL;
    }
    PyObject *result = NULL;
    acquire(self->lock);
    if (self->eof) {
        if (data.len > 0)
            PyErr_SetString(PyExc_EOFError,
                            "the stream already ended: a call with b\"\" said so");
        else
            result = PyBytes_FromStringAndSize(NULL, 0);
        goto done;
    }
    /* Nothing decoded is pending: b"" is the end of the stream. */
    if (data.len == 0 && self->needs_input) {
        if (end_stream(self->decoder) < 0)
            goto done;
        self->eof = 1;
        self->needs_input = 0;
        result = PyBytes_FromStringAndSize(NULL, 0);
        goto done;
    }
    zt_in in = {data.buf, (size_t)data.len, 0};
    int from_pending = self->pending_size > 0;
    if (from_pending) {
        if (add_pending(self, &data) < 0)
            goto done;
        in.src = self->pending + self->pending_start;
        in.size = self->pending_size;
    }
    int rc = ZT_OK; /* as it stays when the call fails */
    result = run_codec(decode_step, self->decoder, &in, 0, decoded_size_guess(in.size),
                       max_length, &rc);
    self->needs_input = rc == ZT_OK;
    /* A failed call leaves the stream broken: the decoder's errors are
     * sticky, and output lost to a MemoryError cannot be given again.  What
     * was pending no longer matters. */
    if (result == NULL)
        self->pending_size = 0;
    else if (keep_pending(self, &in, from_pending) < 0)
        Py_CLEAR(result);
done:
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&data);
    return result;
}

static PyObject *decompressor_get_needs_input(Decompressor *self, void *closure)
{
    (void)closure;
    return PyBool_FromLong(self->needs_input);
}

static PyObject *decompressor_get_eof(Decompressor *self, void *closure)
{
    (void)closure;
    return PyBool_FromLong(self->eof);
}

static PyObject *decompressor_get_unused_data(Decompressor *self, void *closure)
{
    (void)self;
    (void)closure;
    return PyBytes_FromStringAndSize(NULL, 0);
}

static PyMethodDef decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))decompressor_decompress,
     METH_VARARGS | METH_KEYWORDS, decompressor_decompress_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef decompressor_getset[] = {
    {"needs_input", (getter)decompressor_get_needs_input, NULL,
     "False while output is pending from a call limited by max_length: pass b\"\"\n"
     "to get it.  True when the decompressor wants more data, or b\"\" for the\n"
     "end of the stream.  False after the end.",
     NULL},
    {"eof", (getter)decompressor_get_eof, NULL,
     "True once decompress(b\"\"), with nothing pending, has ended a stream\n"
     "that may be whole.",
     NULL},
    {"unused_data", (getter)decompressor_get_unused_data, NULL,
     "Always b\"\": without an end marker, all data belongs to the stream.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject DecompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "zt.ZtDecompressor",
    .tp_basicsize = sizeof(Decompressor),
    .tp_dealloc = (destructor)decompressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = decompressor_doc,
    .tp_methods = decompressor_methods,
    .tp_getset = decompressor_getset,
    .tp_init = (initproc)decompressor_init,
    .tp_new = PyType_GenericNew,
};

/* ---- The module --------------------------------------------------------- */

static PyObject *count_fork(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    forks_seen++;
    Py_RETURN_NONE;
}

static PyMethodDef count_fork_def = {"_count_fork", count_fork, METH_NOARGS,
                                     "Called in a child of fork: counts the fork."};

/* Registers count_fork with os.register_at_fork, for children of os.fork()
 * and of multiprocessing. */
static int register_at_fork(PyObject *module)
{
    int rc = -1;
    PyObject *handler = PyCFunction_NewEx(&count_fork_def, NULL, module);
    PyObject *os = PyImport_ImportModule("os");
    PyObject *call = os == NULL ? NULL : PyObject_GetAttrString(os, "register_at_fork");
    PyObject *no_args = PyTuple_New(0);
    PyObject *kwargs = handler == NULL ? NULL : Py_BuildValue("{sO}", "after_in_child", handler);
    if (call != NULL && no_args != NULL && kwargs != NULL) {
        PyObject *result = PyObject_Call(call, no_args, kwargs);
        rc = result == NULL ? -1 : 0;
        Py_XDECREF(result);
    }
    Py_XDECREF(kwargs);
    Py_XDECREF(no_args);
    Py_XDECREF(call);
    Py_XDECREF(os);
    Py_XDECREF(handler);
    return rc;
}

/* Sets ZtCompressor.name to value; the type is ready, and its attributes
 * are cached, so the cache is renewed. */
static int add_flush_mode(const char *name, int value)
{
    PyObject *number = PyLong_FromLong(value);
    int rc = number == NULL ? -1 : PyDict_SetItemString(CompressorType.tp_dict, name, number);
    Py_XDECREF(number);
    PyType_Modified(&CompressorType);
    return rc;
}

static PyMethodDef module_methods[] = {
    {"compress", (PyCFunction)(void (*)(void))zt_compress_py, METH_VARARGS | METH_KEYWORDS,
     compress_doc},
    {"decompress", (PyCFunction)(void (*)(void))zt_decompress_py, METH_VARARGS | METH_KEYWORDS,
     decompress_doc},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "zt._zt",
    .m_doc = "The codec of the zt package, on libzt; use the package zt.",
    .m_size = -1,
    .m_methods = module_methods,
};

PyMODINIT_FUNC PyInit__zt(void)
{
    if (PyType_Ready(&CompressorType) < 0 || PyType_Ready(&DecompressorType) < 0 ||
        add_flush_mode("FLUSH_BLOCK", FLUSH_BLOCK) < 0 ||
        add_flush_mode("FLUSH_FINISH", FLUSH_FINISH) < 0)
        return NULL;
    PyObject *module = PyModule_Create(&module_def);
    if (module == NULL)
        return NULL;
    ZtError = PyErr_NewExceptionWithDoc(
        "zt.ZtError",
        "The data is not in the ZT Compressed format (a foreign header, or one that\n"
        "ends before its byte 9), or its bytes show that the stream was cut short.",
        PyExc_Exception, NULL);
    if (ZtError == NULL || PyModule_AddObjectRef(module, "ZtError", ZtError) < 0 ||
        PyModule_AddObjectRef(module, "ZtCompressor", (PyObject *)&CompressorType) < 0 ||
        PyModule_AddObjectRef(module, "ZtDecompressor", (PyObject *)&DecompressorType) < 0 ||
        PyModule_AddStringConstant(module, "LIBRARY_VERSION", zt_version()) < 0 ||
        PyModule_AddStringConstant(module, "__version__", ZT_PACKAGE_VERSION) < 0 ||
        register_at_fork(module) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
