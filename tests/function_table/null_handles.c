/* Every function that takes a handle, with NULL for it. One that waited would never return. */
#include "tests/function_table/host.h"

/* Goes to each call below that takes a timeout, in finding, sending and receiving alike. */
static const uint32_t forever = QELlib_timeout_infinite;
/* One pair of coordinates, which is all that a mouse position or a touch count of 1 needs. */
static const float position[2];
/* A source with a name but no second field, shared by the calls that connect, route or set a
   failover. Being filled in, it leaves the null handle as the reason to refuse. */
static const QELlib_source_t source = {"MACHINE (source)", NULL};
static QELlib_tally_t tally;
/* Static storage zeroes these records. The capture functions get them as output and the free
   functions get them afterwards, so a local record without an initialiser would hand stray
   pointers to the latter. */
static QELlib_video_frame_v2_t video;
static QELlib_video_frame_t video_v1;
static QELlib_audio_frame_v3_t audio;
static QELlib_audio_frame_v2_t audio_v2;
static QELlib_audio_frame_t audio_v1;
/* The data is a string literal that no allocator handed out. send_free_metadata and
   recv_free_metadata both receive it, so either would go wrong if it released the text despite the
   null handle. */
static QELlib_metadata_frame_t text = {.data = "<text/>"};

/* Functions that return nothing pass by coming back; the others must answer false or a null
   pointer, and CHECK(!...) accepts either. */
static void finding(void) {
    CALL(find_destroy)(NULL);
    CHECK(!CALL(find_wait_for_sources)(NULL, forever));
    /* The compound literal gives the function a real place to store its count, so that a null
       output pointer is not what stops it. The count itself is not checked. */
    CHECK(!CALL(find_get_current_sources)(NULL, &(uint32_t){0}));
    CHECK(!CALL(find_get_current_sources_v2)(NULL, &(uint32_t){0}));
    CHECK(!CALL(find_get_sources)(NULL, &(uint32_t){0}, forever));
}

/* Covers senders, routing and the interleaved audio helpers, which take a sender too. The older
   variants of a call are listed beside the newer ones because each is an export of its own with
   its own frame record. */
static void sending(void) {
    CALL(send_destroy)(NULL);
    CHECK(!CALL(send_get_source_name)(NULL));
    CALL(send_send_video_v2)(NULL, &video);
    CALL(send_send_video)(NULL, &video_v1);
    /* A zeroed scatter list is still a valid address, which keeps the handle as the only null
       argument. */
    CALL(send_send_video_scatter)(NULL, &video, &(QELlib_frame_scatter_t){0});
    CALL(send_send_video_async_v2)(NULL, &video);
    CALL(send_send_video_async)(NULL, &video_v1);
    CALL(send_send_video_scatter_async)(NULL, &video, &(QELlib_frame_scatter_t){0});
    /* The completion handler is null as well, so this call has nothing to register. */
    CALL(send_set_video_async_completion)(NULL, NULL, NULL);
    CALL(send_send_audio_v3)(NULL, &audio);
    CALL(send_send_audio_v2)(NULL, &audio_v2);
    CALL(send_send_audio)(NULL, &audio_v1);
    CALL(send_send_audio_scatter)(NULL, &audio, &(QELlib_frame_scatter_t){0});
    CALL(send_send_metadata)(NULL, &text);
    CALL(send_add_connection_metadata)(NULL, &text);
    CALL(send_clear_connection_metadata)(NULL);
    CALL(send_set_failover)(NULL, &source);
    /* Zero is expected here, whereas the capture functions of a receiver must return
       QELlib_frame_type_error. */
    CHECK(!CALL(send_capture)(NULL, &text, forever));
    CALL(send_free_metadata)(NULL, &text);
    CHECK(!CALL(send_set_tally)(NULL, &tally));
    CHECK(!CALL(send_get_tally)(NULL, &tally, forever));
    CHECK(!CALL(send_get_no_connections)(NULL, forever));
    /* The name starts with a digit and is no identifier by itself. CALL pastes QELlib_ in front of
       it, which makes it one. */
    CHECK(!CALL(1D058E94_50A1_4EDD_8EC1_F462375D6D2D)(NULL, &(QELlib_send_status_t){0}, forever));
    CHECK(!CALL(C905F8CF_126D_4094_9173_0D8306BE7E37)(NULL, &(bool){0}, &(bool){0}, &(bool){0}, forever));
    CHECK(!CALL(send_is_keyframe_required)(NULL, &video));
    /* The timeout comes before the frame here, unlike in send_get_tally, where it is last. */
    CHECK(!CALL(send_wait_for_keyframe_request)(NULL, forever, &video));
    /* The one answer in this function that is not zero: CHECK(!...) would fail, since !-1 is 0. */
    CHECK(CALL(send_get_q_factor)(NULL, &video) == -1);
    CHECK(!CALL(send_get_target_bit_rate)(NULL, &video));
    CHECK(!CALL(send_get_target_frame_size)(NULL, &video));
    /* Routing handles are a type of their own, so their connection calls are tested apart from
       those of the sender, although the names match. */
    CALL(routing_destroy)(NULL);
    CHECK(!CALL(routing_change)(NULL, &source));
    CHECK(!CALL(routing_clear)(NULL));
    CALL(routing_add_connection_metadata)(NULL, &text);
    CALL(routing_clear_connection_metadata)(NULL);
    CHECK(!CALL(routing_get_no_connections)(NULL, forever));
    CHECK(!CALL(routing_get_source_name)(NULL));
    CALL(util_send_send_audio_interleaved_16s)(NULL, &(QELlib_audio_frame_interleaved_16s_t){0});
    CALL(util_send_send_audio_interleaved_32s)(NULL, &(QELlib_audio_frame_interleaved_32s_t){0});
    CALL(util_send_send_audio_interleaved_32f)(NULL, &(QELlib_audio_frame_interleaved_32f_t){0});
}

/* The largest group: capture and release, connection settings, camera control, recording and
   remote control of a desktop, then the two synchronisers that are created from a receiver. */
static void receiving(void) {
    CALL(recv_destroy)(NULL);
    CALL(recv_connect)(NULL, &source);
    /* The error type must be told apart from an ordinary result without a frame, so these three
       compare with it instead of testing for zero. */
    CHECK(CALL(recv_capture_v3)(NULL, &video, &audio, &text, forever) == QELlib_frame_type_error);
    CHECK(CALL(recv_capture_v2)(NULL, &video, &audio_v2, &text, forever) == QELlib_frame_type_error);
    CHECK(CALL(recv_capture)(NULL, &video_v1, &audio_v1, &text, forever) == QELlib_frame_type_error);
    CALL(recv_free_video_v2)(NULL, &video);
    CALL(recv_free_video)(NULL, &video_v1);
    CALL(recv_free_audio_v3)(NULL, &audio);
    CALL(recv_free_audio_v2)(NULL, &audio_v2);
    CALL(recv_free_audio)(NULL, &audio_v1);
    CALL(recv_free_metadata)(NULL, &text);
    /* Both the handle and the string are null here. */
    CALL(recv_free_string)(NULL, NULL);
    /* After the handle come the opaque pointer, the function that allocates and the one that
       frees, all null. */
    CALL(recv_set_video_allocator)(NULL, NULL, NULL, NULL);
    CALL(recv_set_audio_allocator)(NULL, NULL, NULL, NULL);
    CHECK(!CALL(recv_send_metadata)(NULL, &text));
    CALL(recv_add_connection_metadata)(NULL, &text);
    CALL(recv_clear_connection_metadata)(NULL);
    CHECK(!CALL(recv_set_tally)(NULL, &tally));
    CALL(recv_request_keyframe)(NULL);
    CHECK(!CALL(recv_set_bandwidth)(NULL, 0));
    CHECK(!CALL(E5D9E25C_3275_4929_AFDA_3C6E270986DF)(NULL, true, true, true));
    /* Takes no timeout, unlike its counterparts for senders and routing. */
    CHECK(!CALL(recv_get_no_connections)(NULL));
    /* Two separate records, one for the totals and one for the dropped frames, so that neither
       output is null. */
    CALL(recv_get_performance)(NULL, &(QELlib_recv_performance_t){0}, &(QELlib_recv_performance_t){0});
    CALL(recv_get_queue)(NULL, &(QELlib_recv_queue_t){0});
    /* Must be a null pointer, which leaves the caller no string to hand to recv_free_string. */
    CHECK(!CALL(recv_get_web_control)(NULL));
    CHECK(!CALL(recv_ptz_is_supported)(NULL));
    CHECK(!CALL(recv_recording_is_supported)(NULL));
    CHECK(!CALL(recv_kvm_is_supported)(NULL));
    /* The commands from here on get plain values. commands_test.cpp shows such commands being
       accepted on a connected receiver, so false has to come from the null handle. */
    CHECK(!CALL(recv_ptz_zoom)(NULL, 1));
    CHECK(!CALL(recv_ptz_zoom_speed)(NULL, 1));
    CHECK(!CALL(recv_ptz_pan_tilt)(NULL, 1, 1));
    CHECK(!CALL(recv_ptz_pan_tilt_speed)(NULL, 1, 1));
    CHECK(!CALL(recv_ptz_store_preset)(NULL, 1));
    CHECK(!CALL(recv_ptz_recall_preset)(NULL, 1, 1));
    CHECK(!CALL(recv_ptz_auto_focus)(NULL));
    CHECK(!CALL(recv_ptz_focus)(NULL, 1));
    CHECK(!CALL(recv_ptz_focus_speed)(NULL, 1));
    CHECK(!CALL(recv_ptz_white_balance_auto)(NULL));
    CHECK(!CALL(recv_ptz_white_balance_indoor)(NULL));
    CHECK(!CALL(recv_ptz_white_balance_outdoor)(NULL));
    CHECK(!CALL(recv_ptz_white_balance_oneshot)(NULL));
    CHECK(!CALL(recv_ptz_white_balance_manual)(NULL, 1, 1));
    CHECK(!CALL(recv_ptz_exposure_auto)(NULL));
    CHECK(!CALL(recv_ptz_exposure_manual)(NULL, 1));
    CHECK(!CALL(recv_ptz_exposure_manual_v2)(NULL, 1, 1, 1));
    CHECK(!CALL(recv_recording_start)(NULL, "text"));
    CHECK(!CALL(recv_recording_stop)(NULL));
    CHECK(!CALL(recv_recording_set_audio_level)(NULL, 1));
    CHECK(!CALL(recv_recording_is_recording)(NULL));
    CHECK(!CALL(recv_recording_get_filename)(NULL));
    CHECK(!CALL(recv_recording_get_error)(NULL));
    CHECK(!CALL(recv_recording_get_times)(NULL, &(QELlib_recv_recording_time_t){0}));
    CHECK(!CALL(recv_kvm_send_mouse_position)(NULL, position));
    CHECK(!CALL(recv_kvm_send_left_mouse_click)(NULL));
    CHECK(!CALL(recv_kvm_send_middle_mouse_click)(NULL));
    CHECK(!CALL(recv_kvm_send_right_mouse_click)(NULL));
    CHECK(!CALL(recv_kvm_send_left_mouse_release)(NULL));
    CHECK(!CALL(recv_kvm_send_middle_mouse_release)(NULL));
    CHECK(!CALL(recv_kvm_send_right_mouse_release)(NULL));
    CHECK(!CALL(recv_kvm_send_vertical_mouse_wheel)(NULL, 1));
    CHECK(!CALL(recv_kvm_send_horizontal_mouse_wheel)(NULL, 1));
    CHECK(!CALL(recv_kvm_send_keyboard_press)(NULL, 1));
    CHECK(!CALL(recv_kvm_send_keyboard_release)(NULL, 1));
    CHECK(!CALL(recv_kvm_send_clipboard_contents)(NULL, "text"));
    /* A count of 1 reads two floats, exactly what position holds. */
    CHECK(!CALL(recv_kvm_send_touch_positions)(NULL, 1, position));
    CHECK(!CALL(recv_kvm_send_touch_finish)(NULL));
    /* These belong here because the handle they take is a receiver. Without one they must return
       null and not a synchroniser with no source. */
    CHECK(!CALL(framesync_create)(NULL));
    CHECK(!CALL(avsync_create)(NULL));
}

/* Covers the handles that are built on top of a receiver or a source: frame synchroniser, audio
   and video synchroniser, and genlock. */
static void synchronising(void) {
    CALL(framesync_destroy)(NULL);
    CALL(framesync_capture_video)(NULL, &video, 0);
    CALL(framesync_free_video)(NULL, &video);
    CALL(framesync_capture_audio)(NULL, &audio_v2, 1, 1, 1);
    CALL(framesync_free_audio)(NULL, &audio_v2);
    CALL(framesync_capture_audio_v2)(NULL, &audio, 1, 1, 1);
    CALL(framesync_free_audio_v2)(NULL, &audio);
    CHECK(!CALL(framesync_audio_queue_depth)(NULL));
    CALL(7E95AE6A_8F7D_437C_99CF_6405FAA0EB22)(NULL);
    CALL(avsync_destroy)(NULL);
    /* Has a result code of its own for this, so the comparison names it. */
    CHECK(CALL(avsync_synchronize)(NULL, &video, &audio) == QELlib_avsync_result_invalid_argument);
    CALL(avsync_free_audio)(NULL, &audio);
    CALL(genlock_destroy)(NULL);
    CALL(genlock_connect)(NULL, &source);
    CHECK(!CALL(genlock_is_active)(NULL));
    /* Takes no timeout, so the call itself has to return at once. */
    CHECK(!CALL(genlock_wait_video)(NULL, &video));
    CHECK(!CALL(genlock_wait_audio)(NULL, &audio));
}

/* No handle is created and initialize is not called first; the first look-up loads the library. A
   failed check ends the process, so the groups after it do not run. */
void call_with_null_handles(void) {
    finding();
    sending();
    receiving();
    synchronising();
}
