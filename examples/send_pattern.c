/* Sends colour bars with a moving square, and a 1 kHz tone. */
#include <QELlib.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Draws a picture and computes a stretch of tone for each frame, then sends both, until the time
   is up or a signal arrives. The frame descriptions in main point at the static buffers once, so
   draw_picture and make_tone only refill these in place, after both sends of the previous frame
   have returned. The sample rate must be a multiple of the frame rate: 48000 / 30 gives exactly
   1600 samples, while a remainder would be lost in every frame. */
enum { width = 1280, height = 720, frame_rate = 30, sample_rate = 48000, samples_per_frame = sample_rate / frame_rate };

static uint8_t pixels[height][width][4];
static float tone[2][samples_per_frame];
static volatile sig_atomic_t interrupted;

/* Only sets a flag, as little else is allowed in a signal handler. Signal numbers are not zero, so
   any of them ends the loop. */
static void on_signal(int number) { interrupted = number; }

static void draw_picture(int64_t frame_number) {
    static const uint8_t bars[8][4] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                       {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {0, 0, 0}}; /* blue, green, red */
    /* The square moves 8 pixels a frame and starts over after 1160 / 8 = 145 frames. Its left edge
       stays below 1160, so it never crosses the right border. */
    const int side = 120, top = (height - side) / 2, left = (int)(frame_number * 8 % (width - side));
    /* Each bar is 160 pixels wide: x = 159 gives bar 0, x = 160 gives bar 1. This one row is then
       copied to the others, which also wipes out the previous square. */
    for (int x = 0; x < width; ++x) memcpy(pixels[0][x], bars[x * 8 / width], 4);
    for (int y = 1; y < height; ++y) memcpy(pixels[y], pixels[0], sizeof pixels[0]);
    for (int y = top; y < top + side; ++y) memset(pixels[y][left], 255, side * 4);
}

static void make_tone(int64_t frame_number) {
    const double two_pi = 6.283185307179586;
    const int period = sample_rate / 1000;
    for (int i = 0; i < samples_per_frame; ++i) {
        /* A period is 48 samples, and 1600 is not a multiple of it, so the phase counts from the
           first frame: frame 1 begins at 16 / 48 of a period. Starting each frame at zero would
           make the tone click. */
        const double phase = (double)((frame_number * samples_per_frame + i) % period) / period;
        tone[0][i] = tone[1][i] = (float)(0.1 * sin(two_pi * phase));
    }
}

int main(int argc, char** argv) {
    /* 64 bits wide because the loop multiplies it by the frame rate, and INT32_MAX * 30 does not
       fit in 32 bits. */
    const int64_t seconds = argc == 3 ? atoi(argv[2]) : INT32_MAX;
    if (argc < 2 || argc > 3 || argv[1][0] == '-' || seconds < 1) {
        fprintf(stderr, "usage: %s NAME [SECONDS]\n", argv[0]);
        return 2;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    /* With pace_video, each video send waits until its frame is due, so the loop needs no clock of its own. */
    const QELlib_send_create_t settings = {.name = argv[1], .pace_video = true};
    const QELlib_send_instance_t sender = QELlib_send_create(&settings);
    if (!sender) {
        fprintf(stderr, "Cannot send as \"%s\": the name is in use on this machine, or too long.\n", argv[1]);
        return 1;
    }
    printf("Sending as %s\n", QELlib_send_get_source_name(sender)->name);
    fflush(stdout);

    const QELlib_video_frame_v2_t video = {.width = width,
                                           .height = height,
                                           .fourcc = QELlib_FourCC_video_type_BGRX,
                                           .frame_rate_num = frame_rate,
                                           .frame_rate_den = 1,
                                           .format_type = QELlib_frame_format_type_progressive,
                                           .timecode = QELlib_send_timecode_synthesize,
                                           .data = (uint8_t*)pixels};
    /* The channels lie one after the other, not interleaved; the stride is the size of one, 1600
       floats or 6400 bytes. */
    const QELlib_audio_frame_v3_t audio = {.sample_rate = sample_rate,
                                           .channel_count = 2,
                                           .sample_count = samples_per_frame,
                                           .timecode = QELlib_send_timecode_synthesize,
                                           .fourcc = QELlib_FourCC_audio_type_FLTp,
                                           .data = (uint8_t*)tone,
                                           .channel_stride = sizeof tone[0]};
    for (int64_t number = 0; number < seconds * frame_rate && !interrupted; ++number) {
        draw_picture(number);
        make_tone(number);
        /* Audio goes first, so that it does not sit through the wait in the video send. */
        QELlib_send_send_audio_v3(sender, &audio);
        QELlib_send_send_video_v2(sender, &video);
    }
    QELlib_send_destroy(sender);
    return 0;
}
