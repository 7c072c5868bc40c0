/*
 * Tests lanzar, which runs a function off the interface thread and then hands its result to one
 * callback, or its exception to another, back on the interface thread. Delivery needs the event
 * loop, so the tests that expect one spin it with qWaitFor before they look at what the callbacks
 * wrote. Those tests also check that tareas_vivas() falls back to zero, so that a finished task
 * leaves nothing behind.
 */
#include <QApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ui/base/segundo_plano.h"

namespace tarvelinco::segundo_plano {
namespace {

// An exception that notes its own address when made. A copy would not update the note, so
// comparing it with yo() tells whether the very object thrown arrived.
struct Propia {
    explicit Propia(const void** donde) { *donde = this; }
    const void* yo() const { return this; }
};

bool en_hilo_de_interfaz() { return QThread::currentThread() == qApp->thread(); }

TEST(EnSegundoPlano, ElResultadoLlegaEnElHiloDeInterfazDespuesDeVolver) {
    // fn_en_interfaz starts as true so that the check fails unless the function ran and wrote
    // false.
    bool volvio = false, entregado_tras_volver = false, en_interfaz = false, fn_en_interfaz = true;
    std::unique_ptr<std::string> recibido;
    lanzar(
        [&] {
            fn_en_interfaz = en_hilo_de_interfaz();
            return std::make_unique<std::string>("listo");  // move-only results pass too
        },
        [&](std::unique_ptr<std::string> r) {
            // volvio turns true only after lanzar returns, so a callback run from inside lanzar
            // would record false here.
            entregado_tras_volver = volvio;
            en_interfaz = en_hilo_de_interfaz();
            recibido = std::move(r);
        },
        [](std::exception_ptr) { ADD_FAILURE() << "al_fallar ran"; });
    volvio = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return recibido != nullptr; }, 10000));
    EXPECT_EQ(*recibido, "listo");
    EXPECT_TRUE(entregado_tras_volver);
    EXPECT_TRUE(en_interfaz);
    EXPECT_FALSE(fn_en_interfaz);
    EXPECT_EQ(tareas_vivas(), 0u);
}

TEST(EnSegundoPlano, SinResultadoLlamaAlTerminarSinNada) {
    int terminados = 0;
    lanzar([] {}, [&] { ++terminados; }, [](std::exception_ptr) { ADD_FAILURE() << "al_fallar ran"; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminados == 1; }, 10000));
    EXPECT_EQ(tareas_vivas(), 0u);
}

TEST(EnSegundoPlano, LaMismaExcepcionLlegaSoloAAlFallar) {
    const void* lanzada = nullptr;
    const void* recibida = nullptr;
    bool en_interfaz = false, fallo = false;
    lanzar([&]() -> int { throw Propia(&lanzada); }, [](int) { ADD_FAILURE() << "al_terminar ran"; },
           [&](std::exception_ptr e) {
               fallo = true;
               en_interfaz = en_hilo_de_interfaz();
               try {
                   std::rethrow_exception(e);
               } catch (const Propia& p) {
                   recibida = p.yo();
               }
           });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fallo; }, 10000));
    EXPECT_NE(lanzada, nullptr);
    EXPECT_EQ(recibida, lanzada);
    EXPECT_TRUE(en_interfaz);
    EXPECT_EQ(tareas_vivas(), 0u);
}

TEST(EnSegundoPlano, VariasALaVezLleganEnElOrdenEnQueTerminan) {
    std::promise<void> suelta;
    // The slow task is started first but blocks on this future until the quick one has been
    // delivered, so the order does not hang on timing.
    std::shared_future<void> espera = suelta.get_future().share();
    std::vector<std::string> orden;
    auto nunca = [](std::exception_ptr) { ADD_FAILURE() << "al_fallar ran"; };
    lanzar(
        [espera] {
            espera.wait();
            return std::string("lenta");
        },
        [&](std::string s) { orden.push_back(s); }, nunca);
    lanzar([] { return std::string("rapida"); }, [&](std::string s) { orden.push_back(s); }, nunca);
    // No events have been processed since the launches, so the quick task still counts even if its
    // function has already finished.
    EXPECT_EQ(tareas_vivas(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return orden.size() == 1; }, 10000));
    EXPECT_EQ(tareas_vivas(), 1u);
    suelta.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return orden.size() == 2; }, 10000));
    EXPECT_EQ(orden, (std::vector<std::string>{"rapida", "lenta"}));
    EXPECT_EQ(tareas_vivas(), 0u);
}

TEST(EnSegundoPlanoMuerte, SalirNoEsperaALaTarea) {
    // This style runs the test binary anew for the child instead of going on from a bare fork,
    // which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The task can never finish: std::exit does not destroy locals, so the promise stays
    // unfulfilled and unbroken. An exit that waited for the task would hang; codes 3 and 4 would
    // tell which callback ran.
    EXPECT_EXIT(
        {
            std::promise<void> nunca;
            auto f = nunca.get_future().share();
            lanzar([f] { f.wait(); }, [] { std::_Exit(3); }, [](std::exception_ptr) { std::_Exit(4); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvelinco::segundo_plano
