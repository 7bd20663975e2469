// SPDX-License-Identifier: MIT
/*
 * peak-rss: runs a program and judges the most memory it held. A helper of the demo's tests
 * (Linux only): "peak-rss LIMIT_MB program [argument...]" runs the program with this one's
 * standard streams (so it can read a pipe), waits for it, prints its peak resident size as the
 * kernel counted it, and exits 0 only when the program succeeded and stayed under LIMIT_MB.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak-rss LIMIT_MB program [argument...]\n");
        return 2;
    }
    const double limit = std::strtod(argv[1], nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("peak-rss: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "peak-rss: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("peak-rss: wait4");
        return 2;
    }
    const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("peak-rss: peak resident size %.1f MB (limit %.1f MB); the program %s\n", peak,
                limit, succeeded ? "succeeded" : "failed");
    return succeeded && peak < limit ? 0 : 1;
}
