// benchspawn: runs one command and reports what it cost, for bench/measure.py.
//
//   benchspawn [-i FILE] [-o FILE] [-u NAME]... -- PROGRAM [ARGS...]
//
// Standard input comes from the -i FILE, standard output goes to the -o FILE
// (both default /dev/null), each NAME is removed from the environment. Prints one line:
// wall seconds, CPU seconds (user + system), peak resident KiB, exit status.
//
// A separate, tiny process because the peak resident size a child reports
// starts at that of the process it was forked from: measured from a Python
// driver every command would seem to need the interpreter's 16 MiB.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds(const timespec& t) {
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::_Exit(127);
}

// In the child: redirect, then replace this process with the command.
[[noreturn]] void startCommand(const char* input, const char* output, char** argv) {
    const int in = ::open(input, O_RDONLY | O_CLOEXEC);
    const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) {
        fail("benchspawn: redirect");
    }
    ::execvp(argv[0], argv);
    fail(argv[0]);
}

} // namespace

int main(int argc, char** argv) {
    const char* input = "/dev/null";
    const char* output = "/dev/null";
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        if (std::strcmp(argv[first], "-i") == 0 && first + 1 < argc) {
            input = argv[++first];
        } else if (std::strcmp(argv[first], "-o") == 0 && first + 1 < argc) {
            output = argv[++first];
        } else if (std::strcmp(argv[first], "-u") == 0 && first + 1 < argc) {
            ::unsetenv(argv[++first]);
        } else {
            first = argc;
        }
    }
    if (first + 1 >= argc) {
        std::fputs("usage: benchspawn [-i FILE] [-o FILE] [-u NAME]... -- PROGRAM [ARGS...]\n",
                   stderr);
        return 2;
    }

    timespec start{};
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = ::fork();
    if (child < 0) {
        fail("benchspawn: fork");
    }
    if (child == 0) {
        startCommand(input, output, argv + first + 1);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        fail("benchspawn: wait4");
    }
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %.6f %ld %d\n", seconds(end) - seconds(start),
                seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, exitStatus);
    return 0;
}
