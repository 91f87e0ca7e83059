// The memory routines that g++ calls for block copies and clears even in
// a freestanding build.  DS = ES = the program's segment and the
// direction flag is clear whenever compiled code runs.
#include <stddef.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    const void* s = source;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    if (destination <= source || (const char*)destination >= (const char*)source + count) {
        return memcpy(destination, source, count);
    }
    // Overlapping with the destination above: copy from the end down.
    char* d = (char*)destination + count - 1;
    const char* s = (const char*)source + count - 1;
    __asm__ volatile("std\n\t"
                     "rep movsb\n\t"
                     "cld"
                     : "+D"(d), "+S"(s), "+c"(count)
                     :
                     : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

int memcmp(const void* left, const void* right, size_t count) {
    const unsigned char* a = (const unsigned char*)left;
    const unsigned char* b = (const unsigned char*)right;
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

}  // extern "C"
