#pragma once
// The end of a child process the test started, waited for without a sleep: no Qt, so every test
// program may use it.

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

namespace tarvelinco::prueba {

// How a child process ended (waitpid's status), waited for through its pidfd for at most `ms`;
// no value when it still ran then (it is killed and reaped).
inline std::optional<int> fin_del_hijo(pid_t hijo, int ms) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, hijo, 0));
    pollfd p{fd, POLLIN, 0};
    const bool termino = fd >= 0 && ::poll(&p, 1, ms) == 1;
    if (fd >= 0) ::close(fd);
    if (!termino) ::kill(hijo, SIGKILL);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    if (!termino) return std::nullopt;
    return estado;
}

}  // namespace tarvelinco::prueba
