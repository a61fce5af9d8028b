/* usage: dlopen_host LIBRARY CASE */
#define _POSIX_C_SOURCE 200809L
#include "tests/function_table/host.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* look_up reads this whenever it has to open the library, so main sets it before a case runs. */
static const char* library_path;
/* NULL means not open. look_up fills it and unload clears it, which pairs each dlclose with one
   dlopen. */
static void* library;

/* Unlike assert this is not compiled out under NDEBUG, so create_handles can do its assignments
   inside CHECK. */
void check(bool holds, const char* condition) {
    if (holds) return;
    fprintf(stderr, "failed: %s\n", condition);
    exit(1);
}

/* Resolves the name anew at each call, so no function pointer outlives an unload, and the first
   call after one opens the library again. RTLD_NOW makes an unresolved function fail here, not in
   the middle of a case. */
void* look_up(const char* name) {
    if (!library) library = dlopen(library_path, RTLD_NOW);
    check(library, library_path);
    void* const function = dlsym(library, name);
    check(function, name);
    return function;
}

static void unload(void) {
    CHECK(dlclose(library) == 0);
    library = NULL;
}

/* FNV-1a in 32 bits, where the unsigned product is meant to wrap. The cast to uint8_t gives the
   same hash whether char is signed or not: "a" yields 0xE40C292C. */
static uint32_t fnv1a(const char* text) {
    uint32_t hash = 2166136261U;
    while (*text) hash = (hash ^ (uint8_t)*text++) * 16777619U;
    return hash;
}

static void slots(void) {
    const QELlib_api_table_t* const table = CALL(v5_load)();
    CHECK(CALL(v2_load)() == table && CALL(v3_load)() == table);
    CHECK(CALL(v4_load)() == table && CALL(v4_5_load)() == table);
#define CHECK_SLOT(name) CHECK(table->name == CALL(name));
    /* The list puts nothing between its entries, so CHECK_SLOT brings its own semicolon and the
       names below merge into one string literal. Two swapped slots would pass here but change the
       hash. */
    QELLIB_TABLE_SLOTS(CHECK_SLOT)

    /* Hosts that were built earlier rely on the order. */
#define SLOT_NAME(name) #name " "
    CHECK(fnv1a(QELLIB_TABLE_SLOTS(SLOT_NAME)) == 0x300E4C44U);
    /* A member added to the table but not to the list escapes the checks above and is caught by
       the size. */
    CHECK(sizeof *table == 107 * sizeof(void*));
}

/* One handle of every kind. Not static, so that the leak sanitizer finds them still in use at the end. */
struct {
    QELlib_send_instance_t sender;
    QELlib_routing_instance_t routing;
    QELlib_find_instance_t finder;
    /* The first takes its frames over_quic and feeds frame_sync, the second over_tcp and feeds
       av_sync. */
    QELlib_recv_instance_t receivers[2];
    QELlib_framesync_instance_t frame_sync;
    QELlib_avsync_instance_t av_sync;
    QELlib_genlock_instance_t genlock;
} live;

static void create_handles(void) {
    const char* const over_quic = "{\"qel.networks.ips\": \"127.0.0.1\", \"qel.rudp.recv.loopback\": true}";
    const char* const over_tcp = "{\"qel.networks.ips\": \"127.0.0.1\", \"qel.tcp.recv.loopback\": true}";
    CHECK((live.sender = CALL(send_create)(NULL)));
    const QELlib_recv_create_v3_t settings = {*CALL(send_get_source_name)(live.sender),
                                              .color_format = QELlib_recv_color_format_native};
    CHECK((live.routing = CALL(routing_create)(&(QELlib_routing_create_t){"route", NULL})));
    CHECK((live.finder = CALL(find_create_v3)(NULL, over_tcp)));
    CHECK((live.receivers[0] = CALL(recv_create_v4)(&settings, over_quic)));
    CHECK((live.receivers[1] = CALL(recv_create_v4)(&settings, over_tcp)));
    CHECK((live.frame_sync = CALL(framesync_create)(live.receivers[0])));
    CHECK((live.av_sync = CALL(avsync_create)(live.receivers[1])));
    CHECK((live.genlock = CALL(genlock_create)(&settings.source, over_quic)));
}

/* The synchronisers go before the receivers they were made from, and the sender goes last. */
static void destroy_handles(void) {
    CALL(genlock_destroy)(live.genlock);
    CALL(avsync_destroy)(live.av_sync);
    CALL(framesync_destroy)(live.frame_sync);
    for (int i = 0; i < 2; ++i) CALL(recv_destroy)(live.receivers[i]);
    CALL(find_destroy)(live.finder);
    CALL(routing_destroy)(live.routing);
    CALL(send_destroy)(live.sender);
}

static int64_t frames_received(QELlib_recv_instance_t receiver) {
    QELlib_recv_performance_t total;
    CALL(recv_get_performance)(receiver, &total, NULL);
    return total.video_frames;
}

/* Sends until both receivers have had a new frame, for a minute at most, and leaves one more on its way. */
static void stream(void) {
    /* Static because an asynchronous send may still read the pixels after this function has
       returned. UYVY takes two bytes a pixel, hence 640 a row. */
    static uint8_t pixels[180][2 * 320];
    const QELlib_video_frame_v2_t frame = {320,
                                           180,
                                           QELlib_FourCC_video_type_UYVY,
                                           30,
                                           1,
                                           .format_type = QELlib_frame_format_type_progressive,
                                           .data = *pixels};
    /* The counts run on from an earlier call, so only a rise above these shows that frames arrive
       now. */
    const int64_t before[2] = {frames_received(live.receivers[0]), frames_received(live.receivers[1])};
    for (int sent = 0, i = 0; i < 2; ++sent) {
        CHECK(sent < 60 * 30);
        if (frames_received(live.receivers[i]) > before[i]) ++i;
        CALL(send_send_video_async_v2)(live.sender, &frame);
    }
}

/* The handles made before the first unload must still work after it, through functions looked up
   in the reopened library. The second unload comes when no handle is left, and the second round
   shows that everything can start over. */
static void unloading(void) {
    for (int round = 0; round < 2; ++round) {
        create_handles();
        stream();
        unload(); /* under running threads */
        stream();
        destroy_handles();
        unload();
    }
}

static void exit_with_live_handles(void) {
    /* Set before the first CALL, which is what loads the library. */
    setenv("qel.log.enable", "true", true);
    CHECK(CALL(initialize)());
    create_handles();
    stream();
}

int main(int argc, char** argv) {
    /* One case runs per process. The exit status is 0 when it passes, 1 when a check fails and 2
       when the name is unknown. */
    static const struct {
        const char* name;
        void (*run)(void);
    } cases[] = {{"slots", slots},
                 {"null_handles", call_with_null_handles},
                 {"unloading", unloading},
                 {"exit_with_live_handles", exit_with_live_handles}};
    CHECK(argc == 3);
    library_path = argv[1];
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        if (strcmp(argv[2], cases[i].name) != 0) continue;
        cases[i].run();
        return 0;
    }
    return 2;
}
