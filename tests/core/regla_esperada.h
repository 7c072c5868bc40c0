/*
 * Turns the outcome of one call into a gtest AssertionResult, so callers can stream more detail
 * onto it. A pass needs codigo, mensaje and what() to match; a different ReglaRota, another
 * std::exception and a normal return each fail with their own text.
 */
#pragma once
// Checks that a call refuses with one ReglaRota code and message.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/reglas.h"

template <class F>
::testing::AssertionResult rompe(F&& llamada, std::string_view codigo, std::string_view mensaje) {
    try {
        llamada();
    } catch (const tarvelinco::reglas::ReglaRota& e) {
        if (e.codigo == codigo && e.mensaje == mensaje && std::string_view(e.what()) == mensaje)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "ReglaRota(" << e.codigo << ", " << e.mensaje
                                             << "), se esperaba (" << codigo << ", " << mensaje << ")";
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "otra excepción: " << e.what();
    }
    return ::testing::AssertionFailure() << "no se rechazó (se esperaba " << codigo << ")";
}
