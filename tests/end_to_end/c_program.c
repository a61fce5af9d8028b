/* The header is plain C99, and a C program can link and call the library. */
#include <string.h>

#include "QELlib.h"

int main(void) {
    if (!QELlib_is_supported_CPU() || !QELlib_initialize()) return 1;
    QELlib_destroy();
    return strcmp(QELlib_version(), "QEL SDK LINUX 09:01:49 Dec 20 2024 6.1.1") != 0;
}
