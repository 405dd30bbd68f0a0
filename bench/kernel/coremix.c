// A second workload in the style of real application code: a linked list
// kept in order, a small fixed-point matrix product, a byte-stream state
// machine (a tokenizer, branchy), and a CRC over everything. Each phase
// checks its own result (the list must come out sorted and whole, the
// matrix product must match its transposed computation, the tokenizer's
// counts must add up to the input), so a wrong emulation shows as a failed
// check in the checksum, not only as a different number.
#include "workload.h"

#ifndef COREMIX_ROUNDS
#define COREMIX_ROUNDS 8600  // about 34,800 instructions a round: 3.0e8 in all
#endif

enum { kNodes = 64, kDim = 8, kText = 256 };

struct node {
    struct node* next;
    int32_t key;
    uint16_t tag;
};

static struct node pool[kNodes];
static int16_t ma[kDim][kDim], mb[kDim][kDim];
static int32_t mc[kDim][kDim];
static uint8_t text[kText];
static uint32_t seed = 0x1d872b41u;
static uint32_t failures;

static uint32_t lcg(void) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

static uint16_t crc16(uint16_t crc, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        crc ^= (uint16_t)((value >> (i * 8)) & 0xffu);
        for (int b = 0; b < 8; b++) crc = (crc & 1u) ? (uint16_t)((crc >> 1) ^ 0xa001u) : (uint16_t)(crc >> 1);
    }
    return crc;
}

// Insertion into a sorted list, then a walk that checks order and count,
// then a reversal and a search.
static uint16_t list_phase(uint16_t crc) {
    struct node* head = 0;
    for (int i = 0; i < kNodes; i++) {
        struct node* n = &pool[i];
        n->key = (int32_t)(lcg() & 0xffffu) - 0x8000;
        n->tag = (uint16_t)i;
        struct node** at = &head;
        while (*at && (*at)->key < n->key) at = &(*at)->next;
        n->next = *at;
        *at = n;
    }
    int count = 0;
    int32_t last = -0x10000;
    for (struct node* n = head; n; n = n->next) {
        if (n->key < last) failures++;
        last = n->key;
        count++;
    }
    if (count != kNodes) failures++;
    struct node* rev = 0;
    while (head) {
        struct node* next = head->next;
        head->next = rev;
        rev = head;
        head = next;
    }
    uint32_t found = 0;
    for (int probe = 0; probe < 8; probe++) {
        int32_t want = pool[(lcg() >> 4) % kNodes].key;
        for (struct node* n = rev; n; n = n->next)
            if (n->key == want) {
                found += n->tag;
                break;
            }
    }
    return crc16(crc16(crc, found), (uint32_t)rev->key);
}

// c = a * b in 16-bit fixed point, and the same product computed as
// (b^T a^T)^T, which must agree element for element.
static uint16_t matrix_phase(uint16_t crc) {
    for (int i = 0; i < kDim; i++)
        for (int j = 0; j < kDim; j++) {
            ma[i][j] = (int16_t)(lcg() & 0x3ff) - 0x200;
            mb[i][j] = (int16_t)(lcg() & 0x3ff) - 0x200;
        }
    for (int i = 0; i < kDim; i++)
        for (int j = 0; j < kDim; j++) {
            int32_t s = 0;
            for (int k = 0; k < kDim; k++) s += (int32_t)ma[i][k] * mb[k][j];
            mc[i][j] = s >> 4;
        }
    uint32_t sum = 0;
    for (int j = 0; j < kDim; j++)
        for (int i = 0; i < kDim; i++) {
            int32_t s = 0;
            for (int k = kDim - 1; k >= 0; k--) s += (int32_t)mb[k][j] * ma[i][k];
            if ((s >> 4) != mc[i][j]) failures++;
            sum += (uint32_t)mc[i][j] * (uint32_t)(i + 1);
        }
    return crc16(crc, sum);
}

// A tokenizer over pseudo-random text: words, numbers (with their value),
// blanks and punctuation, by a state machine of branches.
static uint16_t text_phase(uint16_t crc) {
    static const char alphabet[] = "ab0 1c.d2 e,3 f4g ;5h";
    for (int i = 0; i < kText; i++) text[i] = (uint8_t)alphabet[lcg() % (sizeof alphabet - 1)];
    enum { kBlank, kWord, kNumber } state = kBlank;
    uint32_t words = 0, numbers = 0, punct = 0, value = 0, values = 0, chars = 0;
    for (int i = 0; i < kText; i++) {
        uint8_t c = text[i];
        chars++;
        if (c >= '0' && c <= '9') {
            if (state != kNumber) {
                if (state == kBlank) numbers++;
                value = 0;
            }
            if (state != kWord) {
                state = kNumber;
                value = value * 10u + (uint32_t)(c - '0');
            }
        } else if (c >= 'a' && c <= 'z') {
            if (state == kNumber) values += value;
            if (state != kWord) words++;
            state = kWord;
        } else {
            if (state == kNumber) values += value;
            if (c != ' ') punct++;
            state = kBlank;
        }
    }
    if (chars != kText || words + numbers > kText) failures++;
    return crc16(crc16(crc, words * 65536u + numbers), values + punct);
}

uint32_t workload_run(void) {
    uint16_t crc = 0xffff;
    uint32_t acc = 0;
    for (int round = 0; round < COREMIX_ROUNDS; round++) {
        crc = list_phase(crc);
        crc = matrix_phase(crc);
        crc = text_phase(crc);
        acc = acc * 33u + crc;
    }
    // A failed self-check leaves its count in the top byte.
    return (acc & 0x00ffffffu) | (failures << 24);
}
