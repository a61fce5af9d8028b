/*
 * Builds one constant table of the library's functions, and returns that same table from the load
 * function of every version.
 */
#include "QELlib.h"

namespace {

#define QELLIB_TABLE_ENTRY(name) QELlib_##name,
constexpr QELlib_api_table_t table{QELLIB_TABLE_SLOTS(QELLIB_TABLE_ENTRY)};

}  // namespace

const QELlib_api_table_t* QELlib_v5_load() { return &table; }
const QELlib_api_table_t* QELlib_v4_5_load() { return &table; }
const QELlib_api_table_t* QELlib_v4_load() { return &table; }
const QELlib_api_table_t* QELlib_v3_load() { return &table; }
const QELlib_api_table_t* QELlib_v2_load() { return &table; }
