#pragma once
// A class's own tests may run its private steps one by one: the class names, with
// TARVELINCO_PROBABLE(Clase) in its body, the one struct `ClasePrueba` of its namespace that the
// tests define, whose static functions forward to those steps. Nothing else is opened, and the
// public part of the header stays what the class offers its callers.

#define TARVELINCO_PROBABLE(Clase) friend struct Clase##Prueba
