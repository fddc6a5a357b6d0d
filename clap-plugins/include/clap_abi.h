/*
 * The CLAP plug-in ABI (1.2.10) as this bundle uses it: the entry record, the plug-in factory and the two
 * bridge information factories, the plug-in and host records, events, processing, streams and the
 * extensions that the plug-ins offer or that hosts give them.
 *
 * Plain C11 so that C and C++ sources share one definition. Every struct uses natural alignment, no
 * packing; the layout checks at the end pin the sizes and offsets a host relies on for LP64 targets.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* ----- Portability macros ----------------------------------------------------------------------------- */

/* Makes a symbol visible from the shared library (the entry record). */
#ifndef CLAP_EXPORT
#if defined(_WIN32) || defined(__CYGWIN__)
#define CLAP_EXPORT __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define CLAP_EXPORT __attribute__((visibility("default")))
#else
#define CLAP_EXPORT
#endif
#endif

/* Calling convention of every ABI function pointer (only 32-bit Windows has a choice). */
#ifndef CLAP_ABI
#if defined(_WIN32) || defined(__CYGWIN__)
#define CLAP_ABI __cdecl
#else
#define CLAP_ABI
#endif
#endif

/* Header constants are compile-time constants in C++; in C they are plain static const objects. */
#ifndef CLAP_CONSTEXPR
#if defined(__cplusplus) && __cplusplus >= 201103L
#define CLAP_CONSTEXPR constexpr
#else
#define CLAP_CONSTEXPR
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ----- Version -------------------------------------------------------------------------------------- */

typedef struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} clap_version_t;

#define CLAP_VERSION_MAJOR 1
#define CLAP_VERSION_MINOR 2
#define CLAP_VERSION_REVISION 10

/* Initialiser for the clap_version field of the entry, descriptor and host records. */
#define CLAP_VERSION_INIT \
    { (uint32_t)CLAP_VERSION_MAJOR, (uint32_t)CLAP_VERSION_MINOR, (uint32_t)CLAP_VERSION_REVISION }

static const CLAP_CONSTEXPR clap_version_t CLAP_VERSION = CLAP_VERSION_INIT;

/* Major version 0 was the unstable draft; every 1.x record is compatible. */
static inline bool clap_version_is_compatible(const clap_version_t v) { return v.major >= 1; }

/* ----- Basic types ---------------------------------------------------------------------------------- */

/* Capacities (including the terminating NUL) of the fixed text fields. */
enum {
    CLAP_NAME_SIZE = 256,  /* names shown to the user */
    CLAP_PATH_SIZE = 1024, /* slash-separated paths such as a parameter's module */
};

typedef uint32_t clap_id;
static const CLAP_CONSTEXPR clap_id CLAP_INVALID_ID = UINT32_MAX;

/* Beat and second positions are fixed point: value * 2^31, rounded. */
typedef int64_t clap_beattime;
typedef int64_t clap_sectime;
static const CLAP_CONSTEXPR int64_t CLAP_BEATTIME_FACTOR = 1LL << 31;
static const CLAP_CONSTEXPR int64_t CLAP_SECTIME_FACTOR = 1LL << 31;

/* ----- Events --------------------------------------------------------------------------------------- */

/* First member of every event; size covers the whole event so lists can copy it with memcpy. */
typedef struct clap_event_header {
    uint32_t size;     /* bytes of the whole event, header included */
    uint32_t time;     /* frame offset inside the current block */
    uint16_t space_id; /* CLAP_CORE_EVENT_SPACE_ID for the types below */
    uint16_t type;     /* CLAP_EVENT_* */
    uint32_t flags;    /* clap_event_flags */
} clap_event_header_t;

static const CLAP_CONSTEXPR uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

enum clap_event_flags {
    CLAP_EVENT_IS_LIVE = 1 << 0,     /* produced by a live user action */
    CLAP_EVENT_DONT_RECORD = 1 << 1, /* the host should not record it as automation */
};

/* Event types of the core space. */
enum {
    CLAP_EVENT_NOTE_ON = 0,         /* clap_event_note_t */
    CLAP_EVENT_NOTE_OFF = 1,        /* clap_event_note_t */
    CLAP_EVENT_NOTE_CHOKE = 2,      /* clap_event_note_t */
    CLAP_EVENT_NOTE_END = 3,        /* clap_event_note_t, plug-in to host */
    CLAP_EVENT_NOTE_EXPRESSION = 4, /* clap_event_note_expression_t */
    CLAP_EVENT_PARAM_VALUE = 5,     /* clap_event_param_value_t */
    CLAP_EVENT_PARAM_MOD = 6,       /* clap_event_param_mod_t */
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7, /* clap_event_param_gesture_t */
    CLAP_EVENT_PARAM_GESTURE_END = 8,   /* clap_event_param_gesture_t */
    CLAP_EVENT_TRANSPORT = 9,       /* clap_event_transport_t */
    CLAP_EVENT_MIDI = 10,           /* clap_event_midi_t */
    CLAP_EVENT_MIDI_SYSEX = 11,     /* clap_event_midi_sysex_t */
    CLAP_EVENT_MIDI2 = 12,          /* clap_event_midi2_t */
};

/* Note on/off/choke/end. Address fields use -1 as a wildcard (never on a note on). */
typedef struct clap_event_note {
    clap_event_header_t header;
    int32_t note_id;    /* host note id, -1 when none */
    int16_t port_index; /* note port index */
    int16_t channel;    /* 0..15 */
    int16_t key;        /* 0..127 */
    double velocity;    /* 0..1 */
} clap_event_note_t;

enum {
    CLAP_NOTE_EXPRESSION_VOLUME = 0,     /* gain factor, 0 < x <= 4 */
    CLAP_NOTE_EXPRESSION_PAN = 1,        /* 0 left, 0.5 centre, 1 right */
    CLAP_NOTE_EXPRESSION_TUNING = 2,     /* semitones, -120..120 */
    CLAP_NOTE_EXPRESSION_VIBRATO = 3,    /* 0..1 */
    CLAP_NOTE_EXPRESSION_EXPRESSION = 4, /* 0..1 */
    CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5, /* 0..1 */
    CLAP_NOTE_EXPRESSION_PRESSURE = 6,   /* 0..1 */
};
typedef int32_t clap_note_expression;

typedef struct clap_event_note_expression {
    clap_event_header_t header;
    clap_note_expression expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_note_expression_t;

typedef struct clap_event_param_value {
    clap_event_header_t header;
    clap_id param_id;
    void *cookie; /* the cookie from clap_param_info_t, or null */
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_param_value_t;

typedef struct clap_event_param_mod {
    clap_event_header_t header;
    clap_id param_id;
    void *cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
} clap_event_param_mod_t;

typedef struct clap_event_param_gesture {
    clap_event_header_t header;
    clap_id param_id;
} clap_event_param_gesture_t;

enum clap_transport_flags {
    CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

/* Transport state; given at block start through clap_process_t and as events inside a block. */
typedef struct clap_event_transport {
    clap_event_header_t header;
    uint32_t flags; /* clap_transport_flags: which fields below are valid */
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;     /* beats per minute */
    double tempo_inc; /* tempo change per frame until the next transport event */
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start; /* position of the current bar's start */
    int32_t bar_number;      /* 0 for the bar at song position 0 */
    uint16_t tsig_num;
    uint16_t tsig_denom;
} clap_event_transport_t;

typedef struct clap_event_midi {
    clap_event_header_t header;
    uint16_t port_index;
    uint8_t data[3]; /* status, data 1, data 2 */
} clap_event_midi_t;

/* The buffer lives only for the process call (or try_push call) that carries the event. */
typedef struct clap_event_midi_sysex {
    clap_event_header_t header;
    uint16_t port_index;
    const uint8_t *buffer;
    uint32_t size;
} clap_event_midi_sysex_t;

typedef struct clap_event_midi2 {
    clap_event_header_t header;
    uint16_t port_index;
    uint32_t data[4]; /* one universal MIDI packet */
} clap_event_midi2_t;

/* Host-owned, sorted by time. */
typedef struct clap_input_events {
    void *ctx;
    uint32_t(CLAP_ABI *size)(const struct clap_input_events *list);
    const clap_event_header_t *(CLAP_ABI *get)(const struct clap_input_events *list, uint32_t index);
} clap_input_events_t;

/* try_push copies the event; the plug-in pushes in time order. False when the host is out of room. */
typedef struct clap_output_events {
    void *ctx;
    bool(CLAP_ABI *try_push)(const struct clap_output_events *list, const clap_event_header_t *event);
} clap_output_events_t;

/* ----- Audio buffers and processing ----------------------------------------------------------------- */

typedef struct clap_audio_buffer {
    float **data32;  /* one pointer per channel; either this or data64 is set */
    double **data64;
    uint32_t channel_count;
    uint32_t latency;       /* latency to or from the audio interface, in frames */
    uint64_t constant_mask; /* bit n: channel n holds one constant value (a hint) */
} clap_audio_buffer_t;

enum {
    CLAP_PROCESS_ERROR = 0,                 /* failed; outputs must be discarded */
    CLAP_PROCESS_CONTINUE = 1,              /* keep processing */
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2, /* keep processing while the output is not silent */
    CLAP_PROCESS_TAIL = 3,                  /* keep processing for the tail extension's length */
    CLAP_PROCESS_SLEEP = 4,                 /* nothing to do until new events or input */
};
typedef int32_t clap_process_status;

/* Everything valid only for the duration of one process call. */
typedef struct clap_process {
    int64_t steady_time;   /* running frame counter, -1 when unknown */
    uint32_t frames_count;
    const clap_event_transport_t *transport; /* null for a free-running host */
    const clap_audio_buffer_t *audio_inputs;
    clap_audio_buffer_t *audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t *in_events;
    const clap_output_events_t *out_events;
} clap_process_t;

/* ----- Host and plug-in records --------------------------------------------------------------------- */

typedef struct clap_host {
    clap_version_t clap_version;
    void *host_data;
    const char *name;
    const char *vendor;
    const char *url;
    const char *version;
    const void *(CLAP_ABI *get_extension)(const struct clap_host *host, const char *extension_id);
    void(CLAP_ABI *request_restart)(const struct clap_host *host);  /* deactivate, then activate again */
    void(CLAP_ABI *request_process)(const struct clap_host *host);
    void(CLAP_ABI *request_callback)(const struct clap_host *host); /* schedule on_main_thread */
} clap_host_t;

typedef struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char *id; /* reverse-domain id, unique per plug-in */
    const char *name;
    const char *vendor;
    const char *url;
    const char *manual_url;
    const char *support_url;
    const char *version;
    const char *description;
    const char *const *features; /* null-terminated list of feature words */
} clap_plugin_descriptor_t;

typedef struct clap_plugin {
    const clap_plugin_descriptor_t *desc;
    void *plugin_data; /* the plug-in's own object */
    bool(CLAP_ABI *init)(const struct clap_plugin *plugin);
    void(CLAP_ABI *destroy)(const struct clap_plugin *plugin);
    bool(CLAP_ABI *activate)(const struct clap_plugin *plugin, double sample_rate, uint32_t min_frames_count,
                             uint32_t max_frames_count);
    void(CLAP_ABI *deactivate)(const struct clap_plugin *plugin);
    bool(CLAP_ABI *start_processing)(const struct clap_plugin *plugin);
    void(CLAP_ABI *stop_processing)(const struct clap_plugin *plugin);
    void(CLAP_ABI *reset)(const struct clap_plugin *plugin);
    clap_process_status(CLAP_ABI *process)(const struct clap_plugin *plugin, const clap_process_t *process);
    const void *(CLAP_ABI *get_extension)(const struct clap_plugin *plugin, const char *id);
    void(CLAP_ABI *on_main_thread)(const struct clap_plugin *plugin);
} clap_plugin_t;

/* ----- Entry and factories -------------------------------------------------------------------------- */

typedef struct clap_plugin_entry {
    clap_version_t clap_version;
    bool(CLAP_ABI *init)(const char *plugin_path);
    void(CLAP_ABI *deinit)(void);
    const void *(CLAP_ABI *get_factory)(const char *factory_id); /* null for an unknown id */
} clap_plugin_entry_t;

/* The one data symbol a host or bridge looks up in the library. */
CLAP_EXPORT extern const clap_plugin_entry_t clap_entry;

static const CLAP_CONSTEXPR char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

typedef struct clap_plugin_factory {
    uint32_t(CLAP_ABI *get_plugin_count)(const struct clap_plugin_factory *factory);
    const clap_plugin_descriptor_t *(CLAP_ABI *get_plugin_descriptor)(const struct clap_plugin_factory *factory,
                                                                      uint32_t index);
    /* The host must not be used before init; the result is freed through destroy. */
    const clap_plugin_t *(CLAP_ABI *create_plugin)(const struct clap_plugin_factory *factory,
                                                   const clap_host_t *host, const char *plugin_id);
} clap_plugin_factory_t;

/* Extra class information read by the CLAP-to-VST3 bridge; every field may be null. */
static const CLAP_CONSTEXPR char CLAP_PLUGIN_FACTORY_INFO_VST3[] = "clap.plugin-factory-info-as-vst3/0";

typedef uint8_t array_of_16_bytes[16];

typedef struct clap_plugin_info_as_vst3 {
    const char *vendor;
    const array_of_16_bytes *componentId; /* fixed VST3 class id; null lets the bridge derive one */
    const char *features;                 /* VST3 sub-categories, '|'-separated */
} clap_plugin_info_as_vst3_t;

typedef struct clap_plugin_factory_as_vst3 {
    const char *vendor;
    const char *vendor_url;
    const char *email_contact;
    /* Information for the plug-in at a factory index, or null. */
    const clap_plugin_info_as_vst3_t *(CLAP_ABI *get_vst3_info)(const struct clap_plugin_factory_as_vst3 *factory,
                                                                uint32_t index);
} clap_plugin_factory_as_vst3_t;

/* Extra component information read by an AUv2 bridge. */
static const CLAP_CONSTEXPR char CLAP_PLUGIN_FACTORY_INFO_AUV2[] = "clap.plugin-factory-info-as-auv2.draft0";

typedef struct clap_plugin_info_as_auv2 {
    char au_type[5]; /* four-character type plus NUL; empty: derived from the features */
    char au_subt[5]; /* four-character subtype plus NUL */
} clap_plugin_info_as_auv2_t;

typedef struct clap_plugin_factory_as_auv2 {
    const char *manufacturer_code; /* four characters */
    const char *manufacturer_name;
    /* Fills info for a factory index; false leaves that plug-in out of the AUv2 bundle. */
    bool(CLAP_ABI *get_auv2_info)(const struct clap_plugin_factory_as_auv2 *factory, uint32_t index,
                                  clap_plugin_info_as_auv2_t *info);
} clap_plugin_factory_as_auv2_t;

/* ----- Streams -------------------------------------------------------------------------------------- */

/* Both may move fewer bytes than asked; callers loop. */
typedef struct clap_istream {
    void *ctx;
    /* Bytes read; 0 at end of stream, -1 on error. */
    int64_t(CLAP_ABI *read)(const struct clap_istream *stream, void *buffer, uint64_t size);
} clap_istream_t;

typedef struct clap_ostream {
    void *ctx;
    /* Bytes written; -1 on error. */
    int64_t(CLAP_ABI *write)(const struct clap_ostream *stream, const void *buffer, uint64_t size);
} clap_ostream_t;

/* ----- Extension: parameters ------------------------------------------------------------------------ */

static const CLAP_CONSTEXPR char CLAP_EXT_PARAMS[] = "clap.params";

enum {
    CLAP_PARAM_IS_STEPPED = 1 << 0, /* integer values only */
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    CLAP_PARAM_IS_READONLY = 1 << 3,
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
    CLAP_PARAM_IS_MODULATABLE = 1 << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
    CLAP_PARAM_IS_ENUM = 1 << 16, /* needs CLAP_PARAM_IS_STEPPED as well */
};
typedef uint32_t clap_param_info_flags;

typedef struct clap_param_info {
    clap_id id; /* stable for the life of the plug-in */
    clap_param_info_flags flags;
    void *cookie; /* echoed back in parameter events; may be null */
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
} clap_param_info_t;

typedef struct clap_plugin_params {
    uint32_t(CLAP_ABI *count)(const clap_plugin_t *plugin);
    bool(CLAP_ABI *get_info)(const clap_plugin_t *plugin, uint32_t param_index, clap_param_info_t *param_info);
    bool(CLAP_ABI *get_value)(const clap_plugin_t *plugin, clap_id param_id, double *out_value);
    bool(CLAP_ABI *value_to_text)(const clap_plugin_t *plugin, clap_id param_id, double value, char *out_buffer,
                                  uint32_t out_buffer_capacity);
    bool(CLAP_ABI *text_to_value)(const clap_plugin_t *plugin, clap_id param_id, const char *param_value_text,
                                  double *out_value);
    /* Parameter events outside process; never concurrent with process. */
    void(CLAP_ABI *flush)(const clap_plugin_t *plugin, const clap_input_events_t *in,
                          const clap_output_events_t *out);
} clap_plugin_params_t;

enum {
    CLAP_PARAM_RESCAN_VALUES = 1 << 0, /* values changed (not recorded as automation) */
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,   /* value-to-text results changed */
    CLAP_PARAM_RESCAN_INFO = 1 << 2,   /* names, modules or display flags changed */
    CLAP_PARAM_RESCAN_ALL = 1 << 3,    /* everything; only while deactivated */
};
typedef uint32_t clap_param_rescan_flags;

enum {
    CLAP_PARAM_CLEAR_ALL = 1 << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};
typedef uint32_t clap_param_clear_flags;

typedef struct clap_host_params {
    void(CLAP_ABI *rescan)(const clap_host_t *host, clap_param_rescan_flags flags);
    void(CLAP_ABI *clear)(const clap_host_t *host, clap_id param_id, clap_param_clear_flags flags);
    /* Ask for a process or params flush call; not from the audio thread. */
    void(CLAP_ABI *request_flush)(const clap_host_t *host);
} clap_host_params_t;

/* ----- Extension: state ----------------------------------------------------------------------------- */

static const CLAP_CONSTEXPR char CLAP_EXT_STATE[] = "clap.state";

typedef struct clap_plugin_state {
    bool(CLAP_ABI *save)(const clap_plugin_t *plugin, const clap_ostream_t *stream);
    bool(CLAP_ABI *load)(const clap_plugin_t *plugin, const clap_istream_t *stream);
} clap_plugin_state_t;

typedef struct clap_host_state {
    void(CLAP_ABI *mark_dirty)(const clap_host_t *host);
} clap_host_state_t;

/* ----- Extension: latency --------------------------------------------------------------------------- */

static const CLAP_CONSTEXPR char CLAP_EXT_LATENCY[] = "clap.latency";

typedef struct clap_plugin_latency {
    uint32_t(CLAP_ABI *get)(const clap_plugin_t *plugin); /* frames */
} clap_plugin_latency_t;

typedef struct clap_host_latency {
    /* Only while being activated; an active plug-in asks for a restart instead. */
    void(CLAP_ABI *changed)(const clap_host_t *host);
} clap_host_latency_t;

/* ----- Extension: tail ------------------------------------------------------------------------------ */

static const CLAP_CONSTEXPR char CLAP_EXT_TAIL[] = "clap.tail";

typedef struct clap_plugin_tail {
    uint32_t(CLAP_ABI *get)(const clap_plugin_t *plugin); /* frames; INT32_MAX or more is infinite */
} clap_plugin_tail_t;

typedef struct clap_host_tail {
    void(CLAP_ABI *changed)(const clap_host_t *host);
} clap_host_tail_t;

/* ----- Extension: render ---------------------------------------------------------------------------- */

static const CLAP_CONSTEXPR char CLAP_EXT_RENDER[] = "clap.render";

enum {
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render {
    bool(CLAP_ABI *has_hard_realtime_requirement)(const clap_plugin_t *plugin);
    bool(CLAP_ABI *set)(const clap_plugin_t *plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

/* ----- Extension: audio ports ----------------------------------------------------------------------- */

static const CLAP_CONSTEXPR char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
static const CLAP_CONSTEXPR char CLAP_PORT_MONO[] = "mono";
static const CLAP_CONSTEXPR char CLAP_PORT_STEREO[] = "stereo";

enum {
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0, /* at most one per direction, at index 0 */
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

typedef struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char *port_type;  /* CLAP_PORT_MONO, CLAP_PORT_STEREO, or null for unspecified */
    clap_id in_place_pair;  /* id of the opposite port sharing its buffer, or CLAP_INVALID_ID */
} clap_audio_port_info_t;

typedef struct clap_plugin_audio_ports {
    uint32_t(CLAP_ABI *count)(const clap_plugin_t *plugin, bool is_input);
    bool(CLAP_ABI *get)(const clap_plugin_t *plugin, uint32_t index, bool is_input, clap_audio_port_info_t *info);
} clap_plugin_audio_ports_t;

enum {
    CLAP_AUDIO_PORTS_RESCAN_NAMES = 1 << 0,
    CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1 << 1,
    CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1 << 2,
    CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1 << 3,
    CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1 << 4,
    CLAP_AUDIO_PORTS_RESCAN_LIST = 1 << 5,
};

typedef struct clap_host_audio_ports {
    bool(CLAP_ABI *is_rescan_flag_supported)(const clap_host_t *host, uint32_t flag);
    void(CLAP_ABI *rescan)(const clap_host_t *host, uint32_t flags);
} clap_host_audio_ports_t;

/* ----- Extension: note ports ------------------------------------------------------------------------ */

static const CLAP_CONSTEXPR char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";

enum clap_note_dialect {
    CLAP_NOTE_DIALECT_CLAP = 1 << 0,     /* clap_event_note_t and note expressions */
    CLAP_NOTE_DIALECT_MIDI = 1 << 1,     /* clap_event_midi_t */
    CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2, /* clap_event_midi_t with per-note expression */
    CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,    /* clap_event_midi2_t */
};

typedef struct clap_note_port_info {
    clap_id id;
    uint32_t supported_dialects; /* clap_note_dialect bits */
    uint32_t preferred_dialect;  /* one clap_note_dialect value */
    char name[CLAP_NAME_SIZE];
} clap_note_port_info_t;

typedef struct clap_plugin_note_ports {
    uint32_t(CLAP_ABI *count)(const clap_plugin_t *plugin, bool is_input);
    bool(CLAP_ABI *get)(const clap_plugin_t *plugin, uint32_t index, bool is_input, clap_note_port_info_t *info);
} clap_plugin_note_ports_t;

enum {
    CLAP_NOTE_PORTS_RESCAN_ALL = 1 << 0, /* only while deactivated */
    CLAP_NOTE_PORTS_RESCAN_NAMES = 1 << 1,
};

typedef struct clap_host_note_ports {
    uint32_t(CLAP_ABI *supported_dialects)(const clap_host_t *host);
    void(CLAP_ABI *rescan)(const clap_host_t *host, uint32_t flags);
} clap_host_note_ports_t;

/* ----- Extension: GUI ------------------------------------------------------------------------------- */

static const CLAP_CONSTEXPR char CLAP_EXT_GUI[] = "clap.gui";

/* Window API names; cocoa and uikit sizes are logical points, the others physical pixels. */
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_WIN32[] = "win32";
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_COCOA[] = "cocoa";
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_UIKIT[] = "uikit";
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_X11[] = "x11";
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_WAYLAND[] = "wayland";

typedef void *clap_hwnd;
typedef void *clap_nsview;
typedef void *clap_uiview;
typedef unsigned long clap_xwnd;

/* A native window handle; api tells which union member is set. */
typedef struct clap_window {
    const char *api;
    union {
        clap_nsview cocoa;
        clap_uiview uikit;
        clap_xwnd x11;
        clap_hwnd win32;
        void *ptr;
    };
} clap_window_t;

typedef struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

typedef struct clap_plugin_gui {
    bool(CLAP_ABI *is_api_supported)(const clap_plugin_t *plugin, const char *api, bool is_floating);
    /* Points *api at one of the CLAP_WINDOW_API_* strings. */
    bool(CLAP_ABI *get_preferred_api)(const clap_plugin_t *plugin, const char **api, bool *is_floating);
    bool(CLAP_ABI *create)(const clap_plugin_t *plugin, const char *api, bool is_floating);
    void(CLAP_ABI *destroy)(const clap_plugin_t *plugin);
    bool(CLAP_ABI *set_scale)(const clap_plugin_t *plugin, double scale);
    bool(CLAP_ABI *get_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
    bool(CLAP_ABI *can_resize)(const clap_plugin_t *plugin);
    bool(CLAP_ABI *get_resize_hints)(const clap_plugin_t *plugin, clap_gui_resize_hints_t *hints);
    bool(CLAP_ABI *adjust_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
    bool(CLAP_ABI *set_size)(const clap_plugin_t *plugin, uint32_t width, uint32_t height);
    bool(CLAP_ABI *set_parent)(const clap_plugin_t *plugin, const clap_window_t *window);
    bool(CLAP_ABI *set_transient)(const clap_plugin_t *plugin, const clap_window_t *window);
    void(CLAP_ABI *suggest_title)(const clap_plugin_t *plugin, const char *title);
    bool(CLAP_ABI *show)(const clap_plugin_t *plugin);
    bool(CLAP_ABI *hide)(const clap_plugin_t *plugin);
} clap_plugin_gui_t;

typedef struct clap_host_gui {
    void(CLAP_ABI *resize_hints_changed)(const clap_host_t *host);
    bool(CLAP_ABI *request_resize)(const clap_host_t *host, uint32_t width, uint32_t height);
    bool(CLAP_ABI *request_show)(const clap_host_t *host);
    bool(CLAP_ABI *request_hide)(const clap_host_t *host);
    void(CLAP_ABI *closed)(const clap_host_t *host, bool was_destroyed);
} clap_host_gui_t;

/* ----- Extension: timer support --------------------------------------------------------------------- */

static const CLAP_CONSTEXPR char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

typedef struct clap_plugin_timer_support {
    void(CLAP_ABI *on_timer)(const clap_plugin_t *plugin, clap_id timer_id);
} clap_plugin_timer_support_t;

typedef struct clap_host_timer_support {
    bool(CLAP_ABI *register_timer)(const clap_host_t *host, uint32_t period_ms, clap_id *timer_id);
    bool(CLAP_ABI *unregister_timer)(const clap_host_t *host, clap_id timer_id);
} clap_host_timer_support_t;

/* ----- Extension: POSIX file descriptors ------------------------------------------------------------ */

static const CLAP_CONSTEXPR char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum {
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
    /* Level-triggered: called for as long as the condition holds. */
    void(CLAP_ABI *on_fd)(const clap_plugin_t *plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support {
    bool(CLAP_ABI *register_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
    bool(CLAP_ABI *modify_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
    bool(CLAP_ABI *unregister_fd)(const clap_host_t *host, int fd);
} clap_host_posix_fd_support_t;

/* ----- Host extensions: log and thread check -------------------------------------------------------- */

static const CLAP_CONSTEXPR char CLAP_EXT_LOG[] = "clap.log";

enum {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
    void(CLAP_ABI *log)(const clap_host_t *host, clap_log_severity severity, const char *msg);
} clap_host_log_t;

static const CLAP_CONSTEXPR char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

typedef struct clap_host_thread_check {
    bool(CLAP_ABI *is_main_thread)(const clap_host_t *host);
    bool(CLAP_ABI *is_audio_thread)(const clap_host_t *host);
} clap_host_thread_check_t;

#ifdef __cplusplus
}
#endif

/* ----- Layout checks -------------------------------------------------------------------------------- */

/*
 * Sizes and offsets that hosts and bridges compiled elsewhere depend on, for LP64 targets (8-byte
 * pointers and unsigned long). A failure here means the declarations above drifted from the ABI.
 */
#if defined(__cplusplus)
#define KORVANE_CLAP_LAYOUT(cond) static_assert(cond, #cond)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KORVANE_CLAP_LAYOUT(cond) _Static_assert(cond, #cond)
#endif

#if defined(KORVANE_CLAP_LAYOUT) && (defined(__LP64__) || defined(_LP64))

#define KORVANE_CLAP_AT(type, field, offset) KORVANE_CLAP_LAYOUT(offsetof(type, field) == (offset))
#define KORVANE_CLAP_SIZE(type, size) KORVANE_CLAP_LAYOUT(sizeof(type) == (size))

KORVANE_CLAP_LAYOUT(CLAP_VERSION_MAJOR == 1 && CLAP_VERSION_MINOR == 2 && CLAP_VERSION_REVISION == 10);
KORVANE_CLAP_LAYOUT(CLAP_NAME_SIZE == 256 && CLAP_PATH_SIZE == 1024);
KORVANE_CLAP_LAYOUT(sizeof(bool) == 1);

KORVANE_CLAP_SIZE(clap_version_t, 12);
KORVANE_CLAP_AT(clap_version_t, minor, 4);
KORVANE_CLAP_AT(clap_version_t, revision, 8);

KORVANE_CLAP_SIZE(clap_plugin_entry_t, 40);
KORVANE_CLAP_AT(clap_plugin_entry_t, init, 16);
KORVANE_CLAP_AT(clap_plugin_entry_t, deinit, 24);
KORVANE_CLAP_AT(clap_plugin_entry_t, get_factory, 32);

KORVANE_CLAP_SIZE(clap_plugin_factory_t, 24);
KORVANE_CLAP_AT(clap_plugin_factory_t, get_plugin_count, 0);
KORVANE_CLAP_AT(clap_plugin_factory_t, get_plugin_descriptor, 8);
KORVANE_CLAP_AT(clap_plugin_factory_t, create_plugin, 16);

KORVANE_CLAP_SIZE(clap_plugin_descriptor_t, 88);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, id, 16);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, name, 24);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, vendor, 32);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, url, 40);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, manual_url, 48);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, support_url, 56);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, version, 64);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, description, 72);
KORVANE_CLAP_AT(clap_plugin_descriptor_t, features, 80);

KORVANE_CLAP_SIZE(clap_plugin_t, 96);
KORVANE_CLAP_AT(clap_plugin_t, plugin_data, 8);
KORVANE_CLAP_AT(clap_plugin_t, init, 16);
KORVANE_CLAP_AT(clap_plugin_t, destroy, 24);
KORVANE_CLAP_AT(clap_plugin_t, activate, 32);
KORVANE_CLAP_AT(clap_plugin_t, deactivate, 40);
KORVANE_CLAP_AT(clap_plugin_t, start_processing, 48);
KORVANE_CLAP_AT(clap_plugin_t, stop_processing, 56);
KORVANE_CLAP_AT(clap_plugin_t, reset, 64);
KORVANE_CLAP_AT(clap_plugin_t, process, 72);
KORVANE_CLAP_AT(clap_plugin_t, get_extension, 80);
KORVANE_CLAP_AT(clap_plugin_t, on_main_thread, 88);

KORVANE_CLAP_SIZE(clap_host_t, 88);
KORVANE_CLAP_AT(clap_host_t, host_data, 16);
KORVANE_CLAP_AT(clap_host_t, name, 24);
KORVANE_CLAP_AT(clap_host_t, vendor, 32);
KORVANE_CLAP_AT(clap_host_t, url, 40);
KORVANE_CLAP_AT(clap_host_t, version, 48);
KORVANE_CLAP_AT(clap_host_t, get_extension, 56);
KORVANE_CLAP_AT(clap_host_t, request_restart, 64);
KORVANE_CLAP_AT(clap_host_t, request_process, 72);
KORVANE_CLAP_AT(clap_host_t, request_callback, 80);

KORVANE_CLAP_SIZE(clap_plugin_info_as_vst3_t, 24);
KORVANE_CLAP_AT(clap_plugin_info_as_vst3_t, componentId, 8);
KORVANE_CLAP_AT(clap_plugin_info_as_vst3_t, features, 16);
KORVANE_CLAP_SIZE(clap_plugin_factory_as_vst3_t, 32);
KORVANE_CLAP_AT(clap_plugin_factory_as_vst3_t, vendor_url, 8);
KORVANE_CLAP_AT(clap_plugin_factory_as_vst3_t, email_contact, 16);
KORVANE_CLAP_AT(clap_plugin_factory_as_vst3_t, get_vst3_info, 24);

KORVANE_CLAP_SIZE(clap_plugin_info_as_auv2_t, 10);
KORVANE_CLAP_AT(clap_plugin_info_as_auv2_t, au_subt, 5);
KORVANE_CLAP_SIZE(clap_plugin_factory_as_auv2_t, 24);
KORVANE_CLAP_AT(clap_plugin_factory_as_auv2_t, manufacturer_name, 8);
KORVANE_CLAP_AT(clap_plugin_factory_as_auv2_t, get_auv2_info, 16);

KORVANE_CLAP_SIZE(clap_event_header_t, 16);
KORVANE_CLAP_AT(clap_event_header_t, time, 4);
KORVANE_CLAP_AT(clap_event_header_t, space_id, 8);
KORVANE_CLAP_AT(clap_event_header_t, type, 10);
KORVANE_CLAP_AT(clap_event_header_t, flags, 12);

KORVANE_CLAP_SIZE(clap_event_note_t, 40);
KORVANE_CLAP_AT(clap_event_note_t, note_id, 16);
KORVANE_CLAP_AT(clap_event_note_t, port_index, 20);
KORVANE_CLAP_AT(clap_event_note_t, channel, 22);
KORVANE_CLAP_AT(clap_event_note_t, key, 24);
KORVANE_CLAP_AT(clap_event_note_t, velocity, 32);

KORVANE_CLAP_SIZE(clap_event_note_expression_t, 40);
KORVANE_CLAP_AT(clap_event_note_expression_t, expression_id, 16);
KORVANE_CLAP_AT(clap_event_note_expression_t, note_id, 20);
KORVANE_CLAP_AT(clap_event_note_expression_t, port_index, 24);
KORVANE_CLAP_AT(clap_event_note_expression_t, channel, 26);
KORVANE_CLAP_AT(clap_event_note_expression_t, key, 28);
KORVANE_CLAP_AT(clap_event_note_expression_t, value, 32);

KORVANE_CLAP_SIZE(clap_event_param_value_t, 56);
KORVANE_CLAP_AT(clap_event_param_value_t, param_id, 16);
KORVANE_CLAP_AT(clap_event_param_value_t, cookie, 24);
KORVANE_CLAP_AT(clap_event_param_value_t, note_id, 32);
KORVANE_CLAP_AT(clap_event_param_value_t, port_index, 36);
KORVANE_CLAP_AT(clap_event_param_value_t, channel, 38);
KORVANE_CLAP_AT(clap_event_param_value_t, key, 40);
KORVANE_CLAP_AT(clap_event_param_value_t, value, 48);

KORVANE_CLAP_SIZE(clap_event_param_mod_t, 56);
KORVANE_CLAP_AT(clap_event_param_mod_t, param_id, 16);
KORVANE_CLAP_AT(clap_event_param_mod_t, cookie, 24);
KORVANE_CLAP_AT(clap_event_param_mod_t, note_id, 32);
KORVANE_CLAP_AT(clap_event_param_mod_t, key, 40);
KORVANE_CLAP_AT(clap_event_param_mod_t, amount, 48);

KORVANE_CLAP_SIZE(clap_event_param_gesture_t, 20);
KORVANE_CLAP_AT(clap_event_param_gesture_t, param_id, 16);

KORVANE_CLAP_SIZE(clap_event_transport_t, 104);
KORVANE_CLAP_AT(clap_event_transport_t, flags, 16);
KORVANE_CLAP_AT(clap_event_transport_t, song_pos_beats, 24);
KORVANE_CLAP_AT(clap_event_transport_t, song_pos_seconds, 32);
KORVANE_CLAP_AT(clap_event_transport_t, tempo, 40);
KORVANE_CLAP_AT(clap_event_transport_t, tempo_inc, 48);
KORVANE_CLAP_AT(clap_event_transport_t, loop_start_beats, 56);
KORVANE_CLAP_AT(clap_event_transport_t, loop_end_beats, 64);
KORVANE_CLAP_AT(clap_event_transport_t, loop_start_seconds, 72);
KORVANE_CLAP_AT(clap_event_transport_t, loop_end_seconds, 80);
KORVANE_CLAP_AT(clap_event_transport_t, bar_start, 88);
KORVANE_CLAP_AT(clap_event_transport_t, bar_number, 96);
KORVANE_CLAP_AT(clap_event_transport_t, tsig_num, 100);
KORVANE_CLAP_AT(clap_event_transport_t, tsig_denom, 102);

KORVANE_CLAP_SIZE(clap_event_midi_t, 24);
KORVANE_CLAP_AT(clap_event_midi_t, port_index, 16);
KORVANE_CLAP_AT(clap_event_midi_t, data, 18);

KORVANE_CLAP_SIZE(clap_event_midi_sysex_t, 40);
KORVANE_CLAP_AT(clap_event_midi_sysex_t, port_index, 16);
KORVANE_CLAP_AT(clap_event_midi_sysex_t, buffer, 24);
KORVANE_CLAP_AT(clap_event_midi_sysex_t, size, 32);

KORVANE_CLAP_SIZE(clap_event_midi2_t, 36);
KORVANE_CLAP_AT(clap_event_midi2_t, port_index, 16);
KORVANE_CLAP_AT(clap_event_midi2_t, data, 20);

KORVANE_CLAP_SIZE(clap_input_events_t, 24);
KORVANE_CLAP_AT(clap_input_events_t, size, 8);
KORVANE_CLAP_AT(clap_input_events_t, get, 16);
KORVANE_CLAP_SIZE(clap_output_events_t, 16);
KORVANE_CLAP_AT(clap_output_events_t, try_push, 8);

KORVANE_CLAP_SIZE(clap_audio_buffer_t, 32);
KORVANE_CLAP_AT(clap_audio_buffer_t, data64, 8);
KORVANE_CLAP_AT(clap_audio_buffer_t, channel_count, 16);
KORVANE_CLAP_AT(clap_audio_buffer_t, latency, 20);
KORVANE_CLAP_AT(clap_audio_buffer_t, constant_mask, 24);

KORVANE_CLAP_SIZE(clap_process_t, 64);
KORVANE_CLAP_AT(clap_process_t, frames_count, 8);
KORVANE_CLAP_AT(clap_process_t, transport, 16);
KORVANE_CLAP_AT(clap_process_t, audio_inputs, 24);
KORVANE_CLAP_AT(clap_process_t, audio_outputs, 32);
KORVANE_CLAP_AT(clap_process_t, audio_inputs_count, 40);
KORVANE_CLAP_AT(clap_process_t, audio_outputs_count, 44);
KORVANE_CLAP_AT(clap_process_t, in_events, 48);
KORVANE_CLAP_AT(clap_process_t, out_events, 56);

KORVANE_CLAP_SIZE(clap_istream_t, 16);
KORVANE_CLAP_AT(clap_istream_t, read, 8);
KORVANE_CLAP_SIZE(clap_ostream_t, 16);
KORVANE_CLAP_AT(clap_ostream_t, write, 8);

KORVANE_CLAP_SIZE(clap_param_info_t, 1320);
KORVANE_CLAP_AT(clap_param_info_t, flags, 4);
KORVANE_CLAP_AT(clap_param_info_t, cookie, 8);
KORVANE_CLAP_AT(clap_param_info_t, name, 16);
KORVANE_CLAP_AT(clap_param_info_t, module, 272);
KORVANE_CLAP_AT(clap_param_info_t, min_value, 1296);
KORVANE_CLAP_AT(clap_param_info_t, max_value, 1304);
KORVANE_CLAP_AT(clap_param_info_t, default_value, 1312);

KORVANE_CLAP_SIZE(clap_audio_port_info_t, 288);
KORVANE_CLAP_AT(clap_audio_port_info_t, name, 4);
KORVANE_CLAP_AT(clap_audio_port_info_t, flags, 260);
KORVANE_CLAP_AT(clap_audio_port_info_t, channel_count, 264);
KORVANE_CLAP_AT(clap_audio_port_info_t, port_type, 272);
KORVANE_CLAP_AT(clap_audio_port_info_t, in_place_pair, 280);

KORVANE_CLAP_SIZE(clap_note_port_info_t, 268);
KORVANE_CLAP_AT(clap_note_port_info_t, supported_dialects, 4);
KORVANE_CLAP_AT(clap_note_port_info_t, preferred_dialect, 8);
KORVANE_CLAP_AT(clap_note_port_info_t, name, 12);

KORVANE_CLAP_SIZE(clap_window_t, 16);
KORVANE_CLAP_AT(clap_window_t, cocoa, 8);
KORVANE_CLAP_AT(clap_window_t, x11, 8);
KORVANE_CLAP_SIZE(clap_gui_resize_hints_t, 12);
KORVANE_CLAP_AT(clap_gui_resize_hints_t, aspect_ratio_width, 4);
KORVANE_CLAP_AT(clap_gui_resize_hints_t, aspect_ratio_height, 8);

/* Extension records are plain tables of function pointers, in ABI order. */
KORVANE_CLAP_SIZE(clap_plugin_params_t, 48);
KORVANE_CLAP_AT(clap_plugin_params_t, get_info, 8);
KORVANE_CLAP_AT(clap_plugin_params_t, get_value, 16);
KORVANE_CLAP_AT(clap_plugin_params_t, value_to_text, 24);
KORVANE_CLAP_AT(clap_plugin_params_t, text_to_value, 32);
KORVANE_CLAP_AT(clap_plugin_params_t, flush, 40);
KORVANE_CLAP_SIZE(clap_host_params_t, 24);
KORVANE_CLAP_AT(clap_host_params_t, request_flush, 16);
KORVANE_CLAP_SIZE(clap_plugin_state_t, 16);
KORVANE_CLAP_SIZE(clap_host_state_t, 8);
KORVANE_CLAP_SIZE(clap_plugin_latency_t, 8);
KORVANE_CLAP_SIZE(clap_host_latency_t, 8);
KORVANE_CLAP_SIZE(clap_plugin_tail_t, 8);
KORVANE_CLAP_SIZE(clap_host_tail_t, 8);
KORVANE_CLAP_SIZE(clap_plugin_render_t, 16);
KORVANE_CLAP_SIZE(clap_plugin_audio_ports_t, 16);
KORVANE_CLAP_SIZE(clap_host_audio_ports_t, 16);
KORVANE_CLAP_SIZE(clap_plugin_note_ports_t, 16);
KORVANE_CLAP_SIZE(clap_host_note_ports_t, 16);
KORVANE_CLAP_SIZE(clap_plugin_gui_t, 120);
KORVANE_CLAP_AT(clap_plugin_gui_t, set_parent, 80);
KORVANE_CLAP_AT(clap_plugin_gui_t, hide, 112);
KORVANE_CLAP_SIZE(clap_host_gui_t, 40);
KORVANE_CLAP_SIZE(clap_plugin_timer_support_t, 8);
KORVANE_CLAP_SIZE(clap_host_timer_support_t, 16);
KORVANE_CLAP_SIZE(clap_plugin_posix_fd_support_t, 8);
KORVANE_CLAP_SIZE(clap_host_posix_fd_support_t, 24);
KORVANE_CLAP_SIZE(clap_host_log_t, 8);
KORVANE_CLAP_SIZE(clap_host_thread_check_t, 16);

#undef KORVANE_CLAP_AT
#undef KORVANE_CLAP_SIZE
#endif

#undef KORVANE_CLAP_LAYOUT
