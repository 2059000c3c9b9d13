// bench_peak_memory FILE PROGRAM [ARGS...]: runs the program and writes its peak
// resident memory in kB into FILE; exits as the program did.
//
// A benchmark cannot take a child's peak from its own wait: Linux carries the
// high-water mark of the address space that starts a program over the exec, so every
// child of a grown benchmark would show at least the benchmark's size. This small
// process forks the program from its own small address space instead.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_peak_memory FILE PROGRAM [ARGS...]\n");
        return 127;
    }
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    if (std::FILE* f = std::fopen(argv[1], "w")) {
        std::fprintf(f, "%ld\n", ru.ru_maxrss);
        std::fclose(f);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
