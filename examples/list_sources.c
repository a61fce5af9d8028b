/* Lists the sources on the network. */
#include <QELlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int seconds = argc == 2 ? atoi(argv[1]) : 3;
    if (argc > 2 || seconds < 1) {
        fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }

    const QELlib_find_instance_t finder = QELlib_find_create_v2(NULL);
    if (!finder) {
        fprintf(stderr, "Cannot make a finder: out of memory, threads or descriptors.\n");
        return 1;
    }

    /* The list fills in the background. To follow it as it changes, call QELlib_find_wait_for_sources in a loop. */
    sleep(seconds);
    uint32_t count = 0;
    const QELlib_source_t* const sources = QELlib_find_get_current_sources(finder, &count);
    for (uint32_t i = 0; i < count; ++i) printf("%s at %s\n", sources[i].name, sources[i].url);
    QELlib_find_destroy(finder);

    if (count > 0) return 0;
    fprintf(stderr, "No source found. Without avahi-daemon, name the machines to ask:\n");
    fprintf(stderr, "    env qel.networks.ips=127.0.0.1 %s\n", argv[0]);
    fprintf(stderr, "\"When no source is found\" in QELlib's README tells what else to try.\n");
    return 1;
}
