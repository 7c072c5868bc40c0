#pragma once
// Child processes for the tests of the single-instance lock: a pipe to let them go, a child that
// never comes back into the test, and one that holds the lock until told to end.

#include <QString>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "plataforma/qt/instancia.h"

namespace tarvelinco::prueba {

// A pipe between the test and its child processes. A read end gives EOF once every copy of
// the write end is closed, which is how a parent lets several children go at the same instant.
struct Tubo {
    int fd[2] = {-1, -1};
    Tubo() { EXPECT_EQ(::pipe(fd), 0); }
    ~Tubo() { cerrar(); }
    Tubo(const Tubo&) = delete;
    Tubo& operator=(const Tubo&) = delete;
    void cerrar_lectura() { cerrar_fd(fd[0]); }
    void cerrar_escritura() { cerrar_fd(fd[1]); }
    void cerrar() {
        cerrar_lectura();
        cerrar_escritura();
    }
    void escribir(char c) { EXPECT_EQ(::write(fd[1], &c, 1), 1); }
    std::optional<char> leer() {  // nothing at EOF
        char c;
        return ::read(fd[0], &c, 1) == 1 ? std::optional<char>(c) : std::nullopt;
    }
    void hasta_eof() {
        while (leer()) {
        }
    }

private:
    static void cerrar_fd(int& f) {
        if (f >= 0) ::close(f);
        f = -1;
    }
};

// A child process that runs `cuerpo` and ends with its result: it never comes back into the
// test, not even through an exception.
inline pid_t en_hijo(const std::function<int()>& cuerpo) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int codigo = 99;
        try {
            codigo = cuerpo();
        } catch (...) {
        }
        ::_exit(codigo);
    }
    EXPECT_GT(pid, 0);
    return pid;
}

// The exit status of a child that ended on its own, or -1.
inline int fin_de(pid_t pid) {
    int estado = 0;
    if (::waitpid(pid, &estado, 0) != pid) return -1;
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// A child that holds the lock from its start until the test closes `soltar`, then ends. It
// reports on `listo` whether it got the lock ('1' or '0') before it waits.
inline pid_t dueno_en_hijo(const QString& ruta, Tubo& listo, Tubo& soltar) {
    const pid_t pid = en_hijo([&] {
        listo.cerrar_lectura();
        soltar.cerrar_escritura();
        auto cerrojo = instancia::tomar_mutex(0, ruta);
        listo.escribir(cerrojo ? '1' : '0');
        soltar.hasta_eof();
        return 0;
    });
    listo.cerrar_escritura();
    soltar.cerrar_lectura();
    return pid;
}

}  // namespace tarvelinco::prueba
