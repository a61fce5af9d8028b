/* A C program that reaches the library only through dlopen. */
#pragma once

#include "QELlib.h"

/* Ends the program when the condition does not hold. */
#define CHECK(condition) check(condition, #condition)
void check(bool holds, const char* condition);

/* The exported function QELlib_<name>, with its type. */
#define CALL(name) (__extension__(__typeof__(&QELlib_##name)) look_up("QELlib_" #name))
void* look_up(const char* name);

void call_with_null_handles(void);
