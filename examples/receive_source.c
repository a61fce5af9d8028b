/* Receives a source by name or URL, prints its rate once a second, and saves the last frame as a BMP file. */
#define _POSIX_C_SOURCE 200809L
#include <QELlib.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Receives from one source while holding at most one video frame. Frames come in through
   next_picture; watch_for_a_second frees the held one before asking for another, so a frame is
   still held after each full second, and the last of them becomes the picture. When receive
   returns, no frame is held, whether it succeeded or not, so main can destroy the receiver at
   once. */
enum { patience_ms = 20000 };

/* Monotonic, so that setting the system's clock neither shortens a wait nor distorts a rate. */
static double now(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec + time.tv_nsec / 1e9;
}

/* Takes the next video frame, and discards the audio before it. False when none comes in time. */
static bool next_picture(QELlib_recv_instance_t receiver, QELlib_video_frame_v2_t* video) {
    /* The deadline is checked only between captures, so a frame from a call that runs past it
       still counts. */
    for (const double deadline = now() + patience_ms / 1000; now() < deadline;) {
        QELlib_audio_frame_v3_t audio;
        const QELlib_frame_type_e type = QELlib_recv_capture_v3(receiver, video, &audio, NULL, 1000);
        if (type == QELlib_frame_type_video) return true;
        if (type == QELlib_frame_type_audio) QELlib_recv_free_audio_v3(receiver, &audio);
    }
    fprintf(stderr, "No video for %d s. Does list_sources show the source by this name or at this address?\n",
            patience_ms / 1000);
    fprintf(stderr, "If not, \"When no source is found\" in QELlib's README tells what to try.\n");
    return false;
}

/* Replaces `video` with one frame after another. False, with no frame held, when the source has stopped. */
static bool watch_for_a_second(QELlib_recv_instance_t receiver, QELlib_video_frame_v2_t* video) {
    const double start = now();
    int frames = 0;
    do {
        /* The capture overwrites the struct, so the old frame must be freed first or its buffer
           could no longer be given back. */
        QELlib_recv_free_video_v2(receiver, video);
        if (!next_picture(receiver, video)) return false;
        ++frames;
    } while (now() < start + 1);
    /* Divides by the time that really passed, as the last frame arrives a little after the second
       is over: 30 frames in 1.02 s print as 29.4. */
    printf("%" PRId32 "x%" PRId32 " at %.1f frames a second\n", video->width, video->height, frames / (now() - start));
    fflush(stdout);
    return true;
}

static bool save_bmp(const QELlib_video_frame_v2_t* video, const char* path) {
    /* The header is the two letters "BM" and 13 four-byte values: 2 + 52 = 54 bytes. The planes
       and the bits per pixel are 16-bit fields, packed here into one value with the planes in the
       low half. */
    const uint32_t width = video->width, height = video->height, header_size = 54, one_plane_of_32_bits = 1 | 32 << 16;
    const uint32_t header[13] = {
        header_size + 4 * width * height, 0, header_size, 40, width, height, one_plane_of_32_bits};
    FILE* const file = fopen(path, "wb");
    if (!file) return false;
    fputs("BM", file);
    fwrite(header, sizeof header, 1, file); /* little-endian, like the machines that the library runs on */
    /* BMP stores the bottom row first. Counting down inside the condition ends at row 0 without
       wrapping the unsigned y. Rows are found by the stride, which may exceed 4 * width, and need
       no padding in the file, since four-byte pixels already fill whole words. */
    for (size_t y = height; y-- > 0;) fwrite(video->data + y * video->line_stride, 4, width, file);
    const bool written = !ferror(file);
    /* fclose comes first so that the file is closed even after a failed write. It also flushes, so
       it can be what reports a full disk. */
    return fclose(file) == 0 && written;
}

static bool receive(QELlib_recv_instance_t receiver, int seconds, const char* path) {
    QELlib_video_frame_v2_t video;
    if (!next_picture(receiver, &video)) return false;
    while (seconds-- > 0)
        if (!watch_for_a_second(receiver, &video)) return false;

    QELlib_recv_performance_t total, dropped;
    QELlib_recv_get_performance(receiver, &total, &dropped);
    printf("Video frames: %" PRId64 " received, %" PRId64 " dropped\n", total.video_frames, dropped.video_frames);
    printf("Audio frames: %" PRId64 " received, %" PRId64 " dropped\n", total.audio_frames, dropped.audio_frames);

    const bool saved = save_bmp(&video, path);
    if (saved)
        printf("Picture: %s\n", path);
    else
        perror(path);
    QELlib_recv_free_video_v2(receiver, &video);
    return saved;
}

int main(int argc, char** argv) {
    /* atoi gives 0 for text that is no number, which the check below turns into the usage message. */
    const int seconds = argc == 4 ? atoi(argv[3]) : 5;
    if (argc < 3 || argc > 4 || seconds < 1) {
        fprintf(stderr, "usage: %s \"MACHINE (NAME)\"|HOST:PORT PICTURE.bmp [SECONDS]\n", argv[0]);
        return 2;
    }

    /* A name always has its parentheses, and an address never has them. */
    const bool by_name = strchr(argv[1], '(') || !strchr(argv[1], ':');
    const QELlib_recv_create_v3_t settings = {
        .source = {.name = by_name ? argv[1] : NULL, .url = by_name ? NULL : argv[1]},
        .color_format = QELlib_recv_color_format_BGRX_BGRA,
        .bandwidth = QELlib_recv_bandwidth_highest};
    const QELlib_recv_instance_t receiver = QELlib_recv_create_v3(&settings);
    if (!receiver) {
        fprintf(stderr, "Cannot make a receiver: out of memory, threads or descriptors.\n");
        return 1;
    }
    const bool received = receive(receiver, seconds, argv[2]);
    QELlib_recv_destroy(receiver);
    return received ? 0 : 1;
}
