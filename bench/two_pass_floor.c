/*
 * two_pass_floor: the least a journaled run in two passes can do on files whose
 * new tag fits in the old one's space. Not a tagger: it times the system calls
 * that marlitune-cli's run cannot do without, as bench/peers' row
 * `two-pass-journal-floor`, beside the harness's one-pass `limit-journal`.
 *
 *   two_pass_floor JOURNAL TITLE ARTIST ALBUM TRACK YEAR GENRE COMMENT FILE...
 *
 * The run writes every file's ID3v1 block first, then every file's ID3v2 tag,
 * opening each file once per pass, and records a group's old bytes in a
 * journal flushed before any file of the group changes:
 *   first pass, per group of 128: open, pread the header, fstat, pread the
 *     old tag space and the last 128 bytes into the journal buffer; write and
 *     fdatasync the journal; then per file pwrite the block (over "TAG" or
 *     appended) and close;
 *   second pass, per file: open, pread the header, pwrite header + frames +
 *     zero padding over the whole old space, close.
 * The frames (Latin-1, as the harness's limit) and the block are built once.
 * A file whose tag does not fit is an error: this floor is for that set only.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { GROUP = 128 };

static unsigned char frames[4096];
static size_t frames_len;
static unsigned char v1[128];
static unsigned char* journal;
static size_t journal_len, journal_cap;

static void die(const char* what) {
    perror(what);
    exit(2);
}

static void frame(const char* id, const unsigned char* payload, size_t n) {
    unsigned char* p = frames + frames_len;
    if (frames_len + 10 + n > sizeof frames) die("values too long");
    memcpy(p, id, 4);
    p[4] = (unsigned char)(n >> 24);
    p[5] = (unsigned char)(n >> 16);
    p[6] = (unsigned char)(n >> 8);
    p[7] = (unsigned char)n;
    p[8] = p[9] = 0;
    memcpy(p + 10, payload, n);
    frames_len += 10 + n;
}

static void text_frame(const char* id, const char* prefix, size_t prefix_len, const char* s) {
    unsigned char b[1024];
    size_t n = strlen(s);
    if (1 + prefix_len + n > sizeof b) die("value too long");
    b[0] = 0;
    memcpy(b + 1, prefix, prefix_len);
    memcpy(b + 1 + prefix_len, s, n);
    frame(id, b, 1 + prefix_len + n);
}

static void field(unsigned char* to, const char* s, size_t width) {
    size_t n = strlen(s);
    memcpy(to, s, n < width ? n : width);
}

static unsigned char* room(size_t n) {
    if (journal_len + n > journal_cap) {
        journal_cap = (journal_len + n) * 2;
        journal = realloc(journal, journal_cap);
        if (!journal) die("realloc");
    }
    unsigned char* at = journal + journal_len;
    journal_len += n;
    return at;
}

/* The old tag's whole space from its header, or 0. */
static size_t old_space(int fd) {
    unsigned char h[10];
    if (pread(fd, h, 10, 0) != 10 || memcmp(h, "ID3", 3) != 0 || (h[3] != 3 && h[3] != 4) ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80))
        return 0;
    return 10 + (((size_t)h[6] << 21) | ((size_t)h[7] << 14) | ((size_t)h[8] << 7) | h[9]);
}

static void first_pass(int jfd, char** paths, int n) {
    int fds[GROUP];
    off_t sizes[GROUP];
    int ends_in_block[GROUP];
    journal_len = 0;
    for (int i = 0; i < n; i++) {
        struct stat st;
        fds[i] = open(paths[i], O_RDWR | O_CLOEXEC);
        if (fds[i] < 0) die(paths[i]);
        const size_t space = old_space(fds[i]);
        if (fstat(fds[i], &st) != 0) die(paths[i]);
        sizes[i] = st.st_size;
        if (space < 10 + frames_len || (off_t)space > st.st_size) {
            fprintf(stderr, "%s: the new tag does not fit in place\n", paths[i]);
            exit(2);
        }
        const size_t path_len = strlen(paths[i]);
        uint64_t head[3] = {path_len, space, (uint64_t)st.st_size};
        memcpy(room(sizeof head), head, sizeof head);
        memcpy(room(path_len), paths[i], path_len);
        if (pread(fds[i], room(space), space, 0) != (ssize_t)space) die(paths[i]);
        unsigned char* tail = room(128);
        ends_in_block[i] = st.st_size >= (off_t)(space + 128) &&
                           pread(fds[i], tail, 128, st.st_size - 128) == 128 &&
                           memcmp(tail, "TAG", 3) == 0;
    }
    if (write(jfd, journal, journal_len) != (ssize_t)journal_len || fdatasync(jfd) != 0)
        die("journal");
    for (int i = 0; i < n; i++) {
        const off_t at = ends_in_block[i] ? sizes[i] - 128 : sizes[i];
        if (pwrite(fds[i], v1, 128, at) != 128 || close(fds[i]) != 0) die(paths[i]);
    }
}

static void second_pass(const char* path) {
    static unsigned char* tag;
    static size_t tag_cap;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) die(path);
    const size_t space = old_space(fd);
    if (space < 10 + frames_len) die(path);
    if (space > tag_cap) {
        free(tag);
        tag = calloc(1, space);
        if (!tag) die("calloc");
        tag_cap = space;
    }
    memset(tag, 0, space);
    const size_t body = space - 10;
    memcpy(tag, "ID3\3\0\0", 6);
    tag[6] = (body >> 21) & 0x7f;
    tag[7] = (body >> 14) & 0x7f;
    tag[8] = (body >> 7) & 0x7f;
    tag[9] = body & 0x7f;
    memcpy(tag + 10, frames, frames_len);
    if (pwrite(fd, tag, space, 0) != (ssize_t)space || close(fd) != 0) die(path);
}

int main(int argc, char** argv) {
    if (argc < 10) {
        fprintf(stderr, "usage: %s JOURNAL TITLE ARTIST ALBUM TRACK YEAR GENRE COMMENT FILE...\n",
                argv[0]);
        return 2;
    }
    const char *title = argv[2], *artist = argv[3], *album = argv[4], *track = argv[5],
               *year = argv[6], *genre = argv[7], *comment = argv[8];
    text_frame("TIT2", "", 0, title);
    text_frame("TPE1", "", 0, artist);
    text_frame("TALB", "", 0, album);
    text_frame("TRCK", "", 0, track);
    text_frame("TYER", "", 0, year);
    text_frame("TCON", "", 0, genre);
    text_frame("COMM", "eng", 4, comment); /* language, empty description */
    memcpy(v1, "TAG", 3);
    field(v1 + 3, title, 30);
    field(v1 + 33, artist, 30);
    field(v1 + 63, album, 30);
    field(v1 + 93, year, 4);
    field(v1 + 97, comment, 28);
    v1[126] = (unsigned char)atoi(track);
    v1[127] = strcmp(genre, "Rock") == 0 ? 17 : 255;

    const int jfd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (jfd < 0) die(argv[1]);
    char** files = argv + 9;
    const int count = argc - 9;
    for (int i = 0; i < count; i += GROUP)
        first_pass(jfd, files + i, count - i < GROUP ? count - i : GROUP);
    for (int i = 0; i < count; i++) second_pass(files[i]);
    return close(jfd) == 0 ? 0 : 2;
}
