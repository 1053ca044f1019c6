/* The golden corpus through the host half's C face, compiled as C11: callbacks
 * answer as each row's reply says; under exact capacities the dispatcher must
 * write that reply and render the row's line. */
#include <stdio.h>
#include <string.h>

#include "hcall/host/HcallHostC.h"

#ifndef HCALL_GOLDEN
/* The build may define the corpus path; a first command-line argument overrides either. */
#define HCALL_GOLDEN "tests/data/hcall_golden.txt"
#endif

/* The fixed 512-byte arrays bound each row; readHex refuses more bytes than they hold. */
typedef struct Row {
    uint8_t request[512], reply[512];
    size_t requestLength, replyLength;
    char exchange[512];
} Row;

/* Little-endian, as the wire's words are: bytes 07 00 00 00 give 7. */
static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Hex bytes with blanks between them, up to `end`; 0 when not hex. */
static size_t readHex(const char* text, const char* end, uint8_t* out, size_t capacity) {
    /* Bytes read so far and the characters the last sscanf consumed, blanks included. */
    size_t n = 0;
    int used = 0;
    /* Each pass skips blanks and reads at most two hex digits into one byte, stopping at `end` or
       when the array is full. */
    while (text < end && n < capacity && sscanf(text, " %2hhx%n", &out[n], &used) == 1)
        ++n, text += used;
    /* Anything left before `end`, such as a non-hex character or a byte over capacity, makes the
       whole field count as unreadable. */
    return text == end ? n : 0;
}

/* A reply ends with its 32-bit result, so the last four bytes hold the answer every callback
   returns. */
static int32_t result(const Row* row) { return (int32_t)le32(row->reply + row->replyLength - 4); }
/* Every operation without its own callback answers with the row's result, its arguments ignored. */
static int32_t unhandled(void* ctx, uint32_t opCode) {
    (void)opCode;
    return result(ctx);
}
/* The reply is laid out as buffer bytes, then the i32, then the result, so copying those slices
   back lets the dispatcher rebuild the identical reply. */
static int32_t getProps(void* ctx, char* buffer, int32_t length, int32_t* value) {
    const Row* row = ctx;
    memcpy(buffer, row->reply, (size_t)length);
    *value = (int32_t)le32(row->reply + length);
    return result(row);
}
/* Here the reply starts with the u64 as two little-endian words, then the buffer. */
static int32_t getTimeInfo(void* ctx, uint64_t* time, char* buffer, int32_t length) {
    const Row* row = ctx;
    *time = le32(row->reply) | (uint64_t)le32(row->reply + 4) << 32;
    memcpy(buffer, row->reply + 8, (size_t)length);
    return result(row);
}

/* 0 when the row's exchange is served, and rendered whole and cut as written. */
static int check(const Row* row, int line) {
    HcallHostCallbacks callbacks;
    uint8_t scratch[512], reply[520];
    char text[512], cut[17];
    HcallRefusalInfo why;
    /* Capacities equal to the row's own lengths, so any byte beyond them is refused. */
    HcallLimits exact = {(uint32_t)row->requestLength, (uint32_t)row->replyLength};
    size_t n, whole, shown;
    /* A zeroed table with its size set leaves every other entry null, routing those calls to
       unhandled. */
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.size = sizeof callbacks;
    callbacks.unhandled = unhandled;
    callbacks.hcallGetPropsRpc = getProps;
    callbacks.hcallGetTimeInfoRpc = getTimeInfo;
    /* The reply array is 8 bytes larger than a row's, so reply[n] can be checked for its 0xEE
       marker after a full reply. */
    memset(reply, 0xEE, sizeof reply);
    /* The '#' fill lets cut[16] show whether the cut line wrote past its 16 bytes. */
    memset(cut, '#', sizeof cut);
    n = hcallHostDispatch(&callbacks, (void*)row, row->request, row->requestLength, scratch,
                          row->requestLength, reply, row->replyLength, exact, &why);
    whole = hcallHostLine(scratch, row->requestLength, reply, n, exact, text, sizeof text);
    /* as snprintf cuts: 15 bytes and a NUL, the whole length returned */
    shown = hcallHostLine(scratch, row->requestLength, reply, n, exact, cut, 16);
    if (why.reason == HCALL_REFUSAL_NONE && n == row->replyLength &&
        memcmp(reply, row->reply, n) == 0 && reply[n] == 0xEE && strcmp(text, row->exchange) == 0 &&
        whole == strlen(text) && shown == whole && strncmp(cut, text, 15) == 0 && cut[15] == 0 &&
        cut[16] == '#')
        return 0;
    /* The refusal reason goes into the 17-byte cut buffer and is cut to fit it. */
    hcallHostRefusalText(&why, cut, sizeof cut);
    fprintf(stderr, "hcall_golden.txt:%d: %zu bytes of reply, line %s (%zu, cut %zu) %s\n", line, n,
            text, whole, shown, cut);
    return 1;
}

int main(int argc, char** argv) {
    FILE* corpus = fopen(argc > 1 ? argv[1] : HCALL_GOLDEN, "r");
    /* Static keeps the large row off the stack; each line overwrites every field that check reads. */
    static Row row;
    char text[2048];
    /* One flag per operation code up to the last one, so missing operations can be reported. */
    int line = 0, failed = 0, seen[HCALL_OP_hcallOnConsoleModeStateChangedRpc + 1] = {0};
    if (corpus == NULL) {
        perror(HCALL_GOLDEN);
        return 1;
    }
    while (fgets(text, sizeof text, corpus) != NULL) {
        /* The bars are searched before the skip test below, but only used for data lines. */
        char *bar1 = strstr(text, " | "), *bar2 = bar1 ? strstr(bar1 + 3, " | ") : NULL;
        ++line;
        /* Comment and blank lines still advance the count, so reported line numbers match the
           file. */
        if (text[0] == '#' || text[0] == '\n') continue;
        row.requestLength = bar2 ? readHex(text, bar1, row.request, sizeof row.request) : 0;
        row.replyLength = bar2 ? readHex(bar1 + 3, bar2, row.reply, sizeof row.reply) : 0;
        /* Under 8 request bytes leaves no header and under 4 reply bytes no result; a missing bar
           gives both lengths 0. */
        if (row.requestLength < 8 || row.replyLength < 4) {
            fprintf(stderr, "hcall_golden.txt:%d: not request | reply | exchange\n", line);
            ++failed;
            continue;
        }
        /* The exchange text runs to the newline, which is left out. */
        snprintf(row.exchange, sizeof row.exchange, "%.*s", (int)strcspn(bar2 + 3, "\n"), bar2 + 3);
        failed += check(&row, line);
        /* The code is checked against the table's bound before marking, since a row may carry any
           code. */
        if (le32(row.request) <= HCALL_OP_hcallOnConsoleModeStateChangedRpc)
            seen[le32(row.request)] = 1;
    }
    fclose(corpus);
    /* Counting starts at the props operation's code, so every code from there to the last must
       have a row. */
    for (int code = HCALL_OP_hcallGetPropsRpc; code < (int)(sizeof seen / sizeof *seen); ++code)
        if (!seen[code] && fprintf(stderr, "no row for operation %d\n", code)) ++failed;
    printf("%d lines, %d failures\n", line, failed);
    /* The exit status is 1 if any row or operation failed. */
    return failed != 0;
}
