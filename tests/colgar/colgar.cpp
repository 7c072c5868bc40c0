// Preloaded into a test process, holds every call that names a path inside one folder, as a
// network share or a removable disk that stopped answering holds them in the kernel. The folder
// is the one named by COLGAR_CARPETA when the process starts, or the one given to
// colgar_carpeta(), or by colgar_tras_renombrar() once a rename into it has returned;
// soltar_carpeta() lets every held call go on. A call from the thread that
// asked for the hold is counted as well: that thread is the one that must never meet the folder.
// With COLGAR_AVISO naming a file, that file is created when the first call is held, so that a
// test driving another process knows the folder has been reached.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
char carpeta[PATH_MAX];  // empty: nothing is held
char armada[PATH_MAX];   // held once a rename into it returns; empty: none waits so
char aviso[PATH_MAX];    // empty: no file tells of the first hold
bool avisado = false;
pthread_t quien_cuelga;
bool hay_quien = false;
int retenidas = 0;       // calls held right now
int del_que_cuelga = 0;  // calls made by the thread that asked for the hold

// A held call waits at most this long, so that a fault of the program under test ends the test
// instead of hanging it.
constexpr int RETENER_S = 60;

bool dentro(const char* ruta, const char* de = carpeta) {
    const size_t n = std::strlen(de);
    return n > 0 && std::strncmp(ruta, de, n) == 0 && (ruta[n] == '\0' || ruta[n] == '/');
}

// After a rename that returned: the folder armed by colgar_tras_renombrar, when the new name is
// inside it, is held from now on.
void tras_renombrar(const char* a) {
    pthread_mutex_lock(&m);
    if (a != nullptr && a[0] == '/' && dentro(a, armada)) {
        std::snprintf(carpeta, sizeof carpeta, "%s", armada);
        armada[0] = '\0';
    }
    pthread_mutex_unlock(&m);
}

void retener(const char* ruta) {
    if (ruta == nullptr) return;
    pthread_mutex_lock(&m);
    if (!dentro(ruta)) {
        pthread_mutex_unlock(&m);
        return;
    }
    if (hay_quien && pthread_equal(pthread_self(), quien_cuelga)) ++del_que_cuelga;
    ++retenidas;
    if (aviso[0] != '\0' && !avisado) {
        avisado = true;
        // Straight to the kernel: this library's own open would come back here.
        const long fd = syscall(SYS_openat, AT_FDCWD, aviso, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(static_cast<int>(fd));
    }
    timespec hasta{};
    clock_gettime(CLOCK_REALTIME, &hasta);
    hasta.tv_sec += RETENER_S;
    while (dentro(ruta) && pthread_cond_timedwait(&cv, &m, &hasta) == 0) {
    }
    --retenidas;
    pthread_mutex_unlock(&m);
}

// A name relative to a folder descriptor, made whole from /proc.
void retener_en(int dir, const char* ruta) {
    if (ruta == nullptr) return;
    if (ruta[0] == '/' || dir == AT_FDCWD) {
        if (ruta[0] == '/') {
            retener(ruta);
        } else {
            char cwd[PATH_MAX], entera[PATH_MAX * 2];
            if (getcwd(cwd, sizeof cwd) == nullptr) return;
            std::snprintf(entera, sizeof entera, "%s/%s", cwd, ruta);
            retener(entera);
        }
        return;
    }
    char enlace[64], base[PATH_MAX], entera[PATH_MAX * 2];
    std::snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", dir);
    const ssize_t n = readlink(enlace, base, sizeof base - 1);
    if (n <= 0) return;
    base[n] = '\0';
    std::snprintf(entera, sizeof entera, "%s/%s", base, ruta);
    retener(entera);
}

template <class F>
F siguiente(const char* nombre) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nombre));
}

__attribute__((constructor)) void al_cargar() {
    if (const char* c = std::getenv("COLGAR_CARPETA")) std::snprintf(carpeta, sizeof carpeta, "%s", c);
    if (const char* a = std::getenv("COLGAR_AVISO")) std::snprintf(aviso, sizeof aviso, "%s", a);
}

}  // namespace

extern "C" {

void colgar_carpeta(const char* ruta) {
    pthread_mutex_lock(&m);
    std::snprintf(carpeta, sizeof carpeta, "%s", ruta);
    quien_cuelga = pthread_self();
    hay_quien = true;
    del_que_cuelga = 0;
    pthread_mutex_unlock(&m);
}

// As colgar_carpeta, but from the moment a rename into `ruta` returns: what a folder that
// stops answering right after a file took its name there does.
void colgar_tras_renombrar(const char* ruta) {
    pthread_mutex_lock(&m);
    std::snprintf(armada, sizeof armada, "%s", ruta);
    quien_cuelga = pthread_self();
    hay_quien = true;
    del_que_cuelga = 0;
    pthread_mutex_unlock(&m);
}

void soltar_carpeta() {
    pthread_mutex_lock(&m);
    carpeta[0] = '\0';
    armada[0] = '\0';
    pthread_cond_broadcast(&cv);
    pthread_mutex_unlock(&m);
}

int carpeta_retenidas() {
    pthread_mutex_lock(&m);
    const int n = retenidas;
    pthread_mutex_unlock(&m);
    return n;
}

int carpeta_del_que_cuelga() {
    pthread_mutex_lock(&m);
    const int n = del_que_cuelga;
    pthread_mutex_unlock(&m);
    return n;
}

// open and openat read their mode only when they create; `desde` is the folder a relative name
// starts from.
#define CON_MODO(nombre, parametros, desde, argumentos)           \
    int nombre parametros {                                       \
        mode_t modo = 0;                                          \
        if (banderas & (O_CREAT | O_TMPFILE)) {                   \
            va_list a;                                            \
            va_start(a, banderas);                                \
            modo = va_arg(a, mode_t);                             \
            va_end(a);                                            \
        }                                                         \
        retener_en(desde, ruta);                                  \
        static auto real = siguiente<int(*) parametros>(#nombre); \
        return real argumentos;                                   \
    }
CON_MODO(open, (const char* ruta, int banderas, ...), AT_FDCWD, (ruta, banderas, modo))
CON_MODO(open64, (const char* ruta, int banderas, ...), AT_FDCWD, (ruta, banderas, modo))
CON_MODO(openat, (int dir, const char* ruta, int banderas, ...), dir, (dir, ruta, banderas, modo))
CON_MODO(openat64, (int dir, const char* ruta, int banderas, ...), dir, (dir, ruta, banderas, modo))
#undef CON_MODO

#define UNA_RUTA(resultado, nombre, parametros, argumentos, ...)        \
    resultado nombre parametros {                                       \
        retener(ruta);                                                  \
        static auto real = siguiente<resultado(*) parametros>(#nombre); \
        return real argumentos;                                         \
    }
UNA_RUTA(int, stat, (const char* ruta, struct stat* st), (ruta, st))
UNA_RUTA(int, lstat, (const char* ruta, struct stat* st), (ruta, st))
UNA_RUTA(int, stat64, (const char* ruta, struct stat64* st), (ruta, st))
UNA_RUTA(int, lstat64, (const char* ruta, struct stat64* st), (ruta, st))
UNA_RUTA(int, unlink, (const char* ruta), (ruta))
UNA_RUTA(int, remove, (const char* ruta), (ruta))
UNA_RUTA(int, rmdir, (const char* ruta), (ruta))
UNA_RUTA(int, mkdir, (const char* ruta, mode_t modo), (ruta, modo))
UNA_RUTA(int, access, (const char* ruta, int modo), (ruta, modo))
UNA_RUTA(int, chmod, (const char* ruta, mode_t modo), (ruta, modo))
UNA_RUTA(int, creat, (const char* ruta, mode_t modo), (ruta, modo))
UNA_RUTA(int, truncate, (const char* ruta, off_t largo), (ruta, largo))
UNA_RUTA(DIR*, opendir, (const char* ruta), (ruta))
UNA_RUTA(char*, realpath, (const char* ruta, char* resuelta), (ruta, resuelta))
#undef UNA_RUTA

#define RUTA_EN(resultado, nombre, parametros, argumentos)              \
    resultado nombre parametros {                                       \
        retener_en(dir, ruta);                                          \
        static auto real = siguiente<resultado(*) parametros>(#nombre); \
        return real argumentos;                                         \
    }
RUTA_EN(int, fstatat, (int dir, const char* ruta, struct stat* st, int b), (dir, ruta, st, b))
RUTA_EN(int, fstatat64, (int dir, const char* ruta, struct stat64* st, int b), (dir, ruta, st, b))
RUTA_EN(int, statx, (int dir, const char* ruta, int b, unsigned int m, struct statx* st),
        (dir, ruta, b, m, st))
RUTA_EN(int, unlinkat, (int dir, const char* ruta, int b), (dir, ruta, b))
RUTA_EN(int, mkdirat, (int dir, const char* ruta, mode_t modo), (dir, ruta, modo))
RUTA_EN(int, faccessat, (int dir, const char* ruta, int modo, int b), (dir, ruta, modo, b))
#undef RUTA_EN

int rename(const char* de, const char* a) {
    retener(de);
    retener(a);
    static auto real = siguiente<int (*)(const char*, const char*)>("rename");
    const int r = real(de, a);
    if (r == 0) tras_renombrar(a);
    return r;
}

int renameat(int dir_de, const char* de, int dir_a, const char* a) {
    retener_en(dir_de, de);
    retener_en(dir_a, a);
    static auto real = siguiente<int (*)(int, const char*, int, const char*)>("renameat");
    return real(dir_de, de, dir_a, a);
}

int renameat2(int dir_de, const char* de, int dir_a, const char* a, unsigned int b) {
    retener_en(dir_de, de);
    retener_en(dir_a, a);
    static auto real = siguiente<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(dir_de, de, dir_a, a, b);
}

}  // extern "C"
