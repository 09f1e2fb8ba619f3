/* Creates COUNT files of 2,000 bytes in the working folder, named as -extract names its files,
 * through the system's own calls and nothing else, and prints the seconds it took. Built for
 * Linux and for Windows by bench/windows_wall_time.sh: what creating a run's files costs any
 * program, natively and under Wine.
 *
 *   create_files COUNT
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <wchar.h>
#include <windows.h>

static double Now(void) {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

static int Create(int i, const char* data, unsigned size) {
    wchar_t name[64];
    swprintf(name, 64, L"(block %d) An asset@2x.png", 2 * i + 1);
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data, size, &written, NULL) && written == size;
    return CloseHandle(file) && ok;
}
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int Create(int i, const char* data, unsigned size) {
    char name[64];
    snprintf(name, sizeof name, "(block %d) An asset@2x.png", 2 * i + 1);
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 0;
    const int ok = write(fd, data, size) == (ssize_t)size;
    return close(fd) == 0 && ok;
}
#endif

int main(int argc, char** argv) {
    const int count = argc > 1 ? atoi(argv[1]) : 0;
    static char data[2000];
    memset(data, 0x5a, sizeof data);
    const double start = Now();
    for (int i = 0; i < count; ++i)
        if (!Create(i, data, sizeof data)) {
            fprintf(stderr, "create_files: file %d could not be written\n", i);
            return 1;
        }
    printf("%.4f\n", Now() - start);
    return 0;
}
