/*
 * Mirrors the C records a CLAP host and plug-in exchange as plain structs of data and function
 * pointers. The host passes the module's path to the entry record, asks it for the plug-in factory
 * by id string, creates plug-in records through that factory, and then calls each plug-in's
 * function pointers. Each side looks up the other's extension tables by id string. Every table
 * function takes the plug-in or host record as its first argument, so each side recovers its own
 * state through plugin_data or host_data. Apart from two inline constexpr helpers nothing here has
 * behaviour: what matters is byte layout, which the static_asserts check at compile time.
 */
#pragma once

// The part of the CLAP 1.2 C interface that Quorvel uses, declared from the published
// interface: the entry record, the plug-in factory, the plug-in and host records, the process
// call with its events and audio buffers, the host's streams, and the extensions the plug-in
// offers or asks for. Layouts, field order and string ids must stay exactly those of CLAP 1.2,
// because real hosts compiled against the platform's own headers load this module. The
// static_asserts at the end pin the sizes and offsets of the x86-64 / AArch64 (LP64) ABI.
//
// The declarations live in a namespace of their own so that nothing here can collide with
// another copy of the interface; only `clap_entry` itself is exported, with C linkage. The
// function pointers are plain C++ function types: every compiler this builds with gives them
// the C calling convention (QUORVEL_CLAP_ABI spells out the one Windows needs).

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
 // Written between each pointer's return type and its *, e.g. void(QUORVEL_CLAP_ABI*
 // destroy)(...), so every function pointer below carries __cdecl on Windows and nothing
 // elsewhere.
 #define QUORVEL_CLAP_ABI __cdecl
#else
 #define QUORVEL_CLAP_ABI
#endif

namespace chorusquorvel::clap
{

//==============================================================================
// Versions, ids and sizes.
struct clap_version_t
{
    // Three 32-bit fields make 12 bytes; in records that also hold pointers this is padded to 16,
    // which the offset checks below rely on.
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The version this module reports in its entry record and descriptor.
inline constexpr clap_version_t clapVersion { 1, 2, 7 };

// Hosts and plug-ins of the same major version 1 work together.
inline constexpr bool isCompatible (const clap_version_t& v) noexcept { return v.major >= 1; }

using clap_id = uint32_t;
// The all-ones id is reserved to mean no id, e.g. for a port with no in-place partner.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// The sizes of the fixed char arrays in the info records; a string written there must end with its
// null inside them, so a name holds at most 255 characters.
inline constexpr std::size_t CLAP_NAME_SIZE = 256;
inline constexpr std::size_t CLAP_PATH_SIZE = 1024;

//==============================================================================
// Host.
struct clap_host_t
{
    clap_version_t clap_version;
    // Opaque to the plug-in; it belongs to the host.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns null when the host lacks the extension; otherwise the result is cast to the matching
    // clap_host_*_t table.
    const void*(QUORVEL_CLAP_ABI* get_extension) (const clap_host_t* host, const char* extension_id);
    void(QUORVEL_CLAP_ABI* request_restart) (const clap_host_t* host);
    void(QUORVEL_CLAP_ABI* request_process) (const clap_host_t* host);
    // Asks the host to call the plug-in's on_main_thread later on the main thread.
    void(QUORVEL_CLAP_ABI* request_callback) (const clap_host_t* host);
};

//==============================================================================
// Events.
inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// Every event begins with this header: space_id and type decide which struct the event is read as
// (core space and CLAP_EVENT_PARAM_VALUE mean clap_event_param_value_t), and size gives the length
// of the whole event.
struct clap_event_header_t
{
    uint32_t size;     // size of the whole event, header included
    uint32_t time;     // sample offset within the block
    uint16_t space_id;
    uint16_t type;
    // Holds the CLAP_EVENT_IS_LIVE and CLAP_EVENT_DONT_RECORD bits below.
    uint32_t flags;
};

enum : uint32_t
{
    CLAP_EVENT_IS_LIVE = 1u << 0,
    CLAP_EVENT_DONT_RECORD = 1u << 1,
};

// The numbers of the core event types are fixed by CLAP and must not be renumbered.
enum : uint16_t
{
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

struct clap_event_param_value_t
{
    clap_event_header_t header;
    clap_id param_id;
    // Echoes the cookie from the parameter's clap_param_info_t, so the parameter can be reached
    // without looking up its id.
    void* cookie;
    int32_t note_id;    // -1 for any
    int16_t port_index; // -1 for any
    int16_t channel;    // -1 for any
    int16_t key;        // -1 for any
    // In the parameter's own range, between min_value and max_value of its info, not normalised.
    double value;
};

// Used for both gesture begin and end; only the id follows the header.
struct clap_event_param_gesture_t
{
    clap_event_header_t header;
    clap_id param_id;
};

struct clap_input_events_t
{
    void* ctx;
    // get takes indices 0 to size - 1.
    uint32_t(QUORVEL_CLAP_ABI* size) (const clap_input_events_t* list);
    const clap_event_header_t*(QUORVEL_CLAP_ABI* get) (const clap_input_events_t* list, uint32_t index);
};

struct clap_output_events_t
{
    void* ctx;
    // Returns false when the host could not take the event.
    bool(QUORVEL_CLAP_ABI* try_push) (const clap_output_events_t* list, const clap_event_header_t* event);
};

//==============================================================================
// Audio buffers and the process call.
struct clap_audio_buffer_t
{
    // Each is an array of channel_count channel pointers; which of the two is filled depends on
    // the 64-bit flags of the port.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit i set means channel i holds one constant value for the whole block; 64 bits cover the
    // first 64 channels.
    uint64_t constant_mask;
};

// Left incomplete so only a pointer to it can be held.
struct clap_event_transport_t; // only passed through; its layout is never read

struct clap_process_t
{
    int64_t steady_time;
    // The number of samples in every channel of this call; event times lie below it.
    uint32_t frames_count;
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    // The number of entries in audio_inputs and audio_outputs.
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};

using clap_process_status = int32_t;
// The value process returns to tell the host whether and how to keep calling it.
enum : clap_process_status
{
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

//==============================================================================
// Plug-in, descriptor, factory, entry.
struct clap_plugin_descriptor_t
{
    clap_version_t clap_version;
    // The string create_plugin later receives as plugin_id.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // An array of strings ended by a null pointer, e.g. {"audio-effect", nullptr}.
    const char* const* features; // null-terminated
};

struct clap_plugin_t
{
    const clap_plugin_descriptor_t* desc;
    // The plug-in's own state; every function below is handed this record back and reaches its
    // state through this field.
    void* plugin_data;
    bool(QUORVEL_CLAP_ABI* init) (const clap_plugin_t* plugin);
    void(QUORVEL_CLAP_ABI* destroy) (const clap_plugin_t* plugin);
    // Fixes the sample rate and the range of block sizes for the time the plug-in stays active.
    bool(QUORVEL_CLAP_ABI* activate) (const clap_plugin_t* plugin, double sample_rate,
                                      uint32_t min_frames_count, uint32_t max_frames_count);
    void(QUORVEL_CLAP_ABI* deactivate) (const clap_plugin_t* plugin);
    bool(QUORVEL_CLAP_ABI* start_processing) (const clap_plugin_t* plugin);
    void(QUORVEL_CLAP_ABI* stop_processing) (const clap_plugin_t* plugin);
    void(QUORVEL_CLAP_ABI* reset) (const clap_plugin_t* plugin);
    // Called between start_processing and stop_processing while the plug-in is active.
    clap_process_status(QUORVEL_CLAP_ABI* process) (const clap_plugin_t* plugin, const clap_process_t* process);
    // Returns a table such as clap_plugin_params_t for an id like CLAP_EXT_PARAMS, or null for an
    // extension not offered.
    const void*(QUORVEL_CLAP_ABI* get_extension) (const clap_plugin_t* plugin, const char* id);
    void(QUORVEL_CLAP_ABI* on_main_thread) (const clap_plugin_t* plugin);
};

// The id string the host passes to the entry's get_factory.
inline constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";

struct clap_plugin_factory_t
{
    uint32_t(QUORVEL_CLAP_ABI* get_plugin_count) (const clap_plugin_factory_t* factory);
    // Indices run from 0 to get_plugin_count - 1.
    const clap_plugin_descriptor_t*(QUORVEL_CLAP_ABI* get_plugin_descriptor) (const clap_plugin_factory_t* factory,
                                                                               uint32_t index);
    // plugin_id is matched against the descriptors' id strings.
    const clap_plugin_t*(QUORVEL_CLAP_ABI* create_plugin) (const clap_plugin_factory_t* factory,
                                                            const clap_host_t* host,
                                                            const char* plugin_id);
};

// The type of the single exported clap_entry; the host reads clap_version from it before calling
// init.
struct clap_plugin_entry_t
{
    clap_version_t clap_version;
    // Receives the path of the loaded module; deinit is its counterpart when the module is
    // released.
    bool(QUORVEL_CLAP_ABI* init) (const char* plugin_path);
    void(QUORVEL_CLAP_ABI* deinit) (void);
    // Returns null for a factory id the module does not provide.
    const void*(QUORVEL_CLAP_ABI* get_factory) (const char* factory_id);
};

//==============================================================================
// Streams.
struct clap_istream_t
{
    void* ctx;
    // Bytes read; 0 at the end of the stream, -1 on a read error.
    int64_t(QUORVEL_CLAP_ABI* read) (const clap_istream_t* stream, void* buffer, uint64_t size);
};

struct clap_ostream_t
{
    void* ctx;
    // Bytes written (possibly fewer than asked); -1 on a write error.
    int64_t(QUORVEL_CLAP_ABI* write) (const clap_ostream_t* stream, const void* buffer, uint64_t size);
};

//==============================================================================
// Extension "clap.audio-ports".
inline constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
// Port type strings for clap_audio_port_info_t.port_type.
inline constexpr const char* CLAP_PORT_MONO = "mono";
inline constexpr const char* CLAP_PORT_STEREO = "stereo";

enum : uint32_t
{
    // Bits of clap_audio_port_info_t.flags.
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

struct clap_audio_port_info_t
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // The id of the port on the other side that may share its buffer, or CLAP_INVALID_ID.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports_t
{
    // Ports are counted and fetched separately for each direction, by index within that direction.
    uint32_t(QUORVEL_CLAP_ABI* count) (const clap_plugin_t* plugin, bool is_input);
    bool(QUORVEL_CLAP_ABI* get) (const clap_plugin_t* plugin, uint32_t index, bool is_input,
                                 clap_audio_port_info_t* info);
};

// Bits passed to the host's rescan to say which port details changed.
enum : uint32_t
{
    CLAP_AUDIO_PORTS_RESCAN_NAMES = 1u << 0,
    CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1u << 1,
    CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1u << 2,
    CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1u << 3,
    CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1u << 4,
    CLAP_AUDIO_PORTS_RESCAN_LIST = 1u << 5,
};

struct clap_host_audio_ports_t
{
    bool(QUORVEL_CLAP_ABI* is_rescan_flag_supported) (const clap_host_t* host, uint32_t flag);
    void(QUORVEL_CLAP_ABI* rescan) (const clap_host_t* host, uint32_t flags);
};

//==============================================================================
// Extension "clap.audio-ports-config".
inline constexpr const char* CLAP_EXT_AUDIO_PORTS_CONFIG = "clap.audio-ports-config";

struct clap_audio_ports_config_t
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t input_port_count;
    uint32_t output_port_count;
    // A bool followed by padding up to the next uint32_t, which is why main_input_channel_count
    // sits at 272 rather than 269.
    bool has_main_input;
    uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    uint32_t main_output_channel_count;
    const char* main_output_port_type;
};

struct clap_plugin_audio_ports_config_t
{
    uint32_t(QUORVEL_CLAP_ABI* count) (const clap_plugin_t* plugin);
    bool(QUORVEL_CLAP_ABI* get) (const clap_plugin_t* plugin, uint32_t index, clap_audio_ports_config_t* config);
    // Selects by the id of a configuration, not by its index.
    bool(QUORVEL_CLAP_ABI* select) (const clap_plugin_t* plugin, clap_id config_id);
};

//==============================================================================
// Extension "clap.params".
inline constexpr const char* CLAP_EXT_PARAMS = "clap.params";

using clap_param_info_flags = uint32_t;
// Bits of clap_param_info_t.flags.
enum : clap_param_info_flags
{
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
};

struct clap_param_info_t
{
    clap_id id;
    clap_param_info_flags flags;
    // Returned unchanged in every value event for this parameter.
    void* cookie;
    char name[CLAP_NAME_SIZE];
    // A path-like group name shown by the host.
    char module[CLAP_PATH_SIZE];
    // The range in which values are read and written, in the parameter's own units.
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params_t
{
    uint32_t(QUORVEL_CLAP_ABI* count) (const clap_plugin_t* plugin);
    // get_info walks parameters by index, while get_value and the text conversions name them by
    // id.
    bool(QUORVEL_CLAP_ABI* get_info) (const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool(QUORVEL_CLAP_ABI* get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    // Writes a null-terminated string of at most out_buffer_capacity bytes.
    bool(QUORVEL_CLAP_ABI* value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value,
                                           char* out_buffer, uint32_t out_buffer_capacity);
    bool(QUORVEL_CLAP_ABI* text_to_value) (const clap_plugin_t* plugin, clap_id param_id,
                                           const char* param_value_text, double* out_value);
    // Handles parameter events outside process, with the same input and output event lists.
    void(QUORVEL_CLAP_ABI* flush) (const clap_plugin_t* plugin, const clap_input_events_t* in,
                                   const clap_output_events_t* out);
};

using clap_param_rescan_flags = uint32_t;
// Bits passed to the host's rescan after parameter details change.
enum : clap_param_rescan_flags
{
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3,
};

using clap_param_clear_flags = uint32_t;

struct clap_host_params_t
{
    void(QUORVEL_CLAP_ABI* rescan) (const clap_host_t* host, clap_param_rescan_flags flags);
    void(QUORVEL_CLAP_ABI* clear) (const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
    void(QUORVEL_CLAP_ABI* request_flush) (const clap_host_t* host);
};

//==============================================================================
// Extension "clap.state".
inline constexpr const char* CLAP_EXT_STATE = "clap.state";

// State is saved and loaded only through the stream records, whose read and write may move fewer
// bytes than asked.
struct clap_plugin_state_t
{
    bool(QUORVEL_CLAP_ABI* save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool(QUORVEL_CLAP_ABI* load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
};

struct clap_host_state_t
{
    // Tells the host the saved state is out of date.
    void(QUORVEL_CLAP_ABI* mark_dirty) (const clap_host_t* host);
};

//==============================================================================
// Extension "clap.latency".
inline constexpr const char* CLAP_EXT_LATENCY = "clap.latency";

struct clap_plugin_latency_t
{
    // Returns the latency in samples.
    uint32_t(QUORVEL_CLAP_ABI* get) (const clap_plugin_t* plugin);
};

struct clap_host_latency_t
{
    // Tells the host to read the latency again.
    void(QUORVEL_CLAP_ABI* changed) (const clap_host_t* host);
};

//==============================================================================
// Extension "clap.gui".
inline constexpr const char* CLAP_EXT_GUI = "clap.gui";
// The api string for which clap_window_t.x11 holds the window.
inline constexpr const char* CLAP_WINDOW_API_X11 = "x11";

struct clap_window_t
{
    // Selects which union member holds the handle.
    const char* api;
    union
    {
        void* cocoa;
        // The X window id, as an unsigned long like Xlib's Window.
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints_t
{
    // The three bools pack into bytes 0 to 2 and padding brings aspect_ratio_width to 4, giving 12
    // bytes in all.
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct clap_plugin_gui_t
{
    bool(QUORVEL_CLAP_ABI* is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool(QUORVEL_CLAP_ABI* get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool(QUORVEL_CLAP_ABI* create) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    void(QUORVEL_CLAP_ABI* destroy) (const clap_plugin_t* plugin);
    bool(QUORVEL_CLAP_ABI* set_scale) (const clap_plugin_t* plugin, double scale);
    bool(QUORVEL_CLAP_ABI* get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool(QUORVEL_CLAP_ABI* can_resize) (const clap_plugin_t* plugin);
    bool(QUORVEL_CLAP_ABI* get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    bool(QUORVEL_CLAP_ABI* adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool(QUORVEL_CLAP_ABI* set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    // Embeds the editor in the host's window; set_transient is for a floating editor.
    bool(QUORVEL_CLAP_ABI* set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);
    bool(QUORVEL_CLAP_ABI* set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);
    void(QUORVEL_CLAP_ABI* suggest_title) (const clap_plugin_t* plugin, const char* title);
    bool(QUORVEL_CLAP_ABI* show) (const clap_plugin_t* plugin);
    bool(QUORVEL_CLAP_ABI* hide) (const clap_plugin_t* plugin);
};

struct clap_host_gui_t
{
    void(QUORVEL_CLAP_ABI* resize_hints_changed) (const clap_host_t* host);
    bool(QUORVEL_CLAP_ABI* request_resize) (const clap_host_t* host, uint32_t width, uint32_t height);
    bool(QUORVEL_CLAP_ABI* request_show) (const clap_host_t* host);
    bool(QUORVEL_CLAP_ABI* request_hide) (const clap_host_t* host);
    // was_destroyed tells the plug-in whether the host also destroyed the window.
    void(QUORVEL_CLAP_ABI* closed) (const clap_host_t* host, bool was_destroyed);
};

//==============================================================================
// Extensions "clap.timer-support" and "clap.posix-fd-support".
inline constexpr const char* CLAP_EXT_TIMER_SUPPORT = "clap.timer-support";

struct clap_plugin_timer_support_t
{
    void(QUORVEL_CLAP_ABI* on_timer) (const clap_plugin_t* plugin, clap_id timer_id);
};

struct clap_host_timer_support_t
{
    // On success the host writes the new timer's id to timer_id, the id later passed to on_timer.
    bool(QUORVEL_CLAP_ABI* register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool(QUORVEL_CLAP_ABI* unregister_timer) (const clap_host_t* host, clap_id timer_id);
};

inline constexpr const char* CLAP_EXT_POSIX_FD_SUPPORT = "clap.posix-fd-support";

using clap_posix_fd_flags_t = uint32_t;
// Bits for registering a descriptor and for on_fd.
enum : clap_posix_fd_flags_t
{
    CLAP_POSIX_FD_READ = 1u << 0,
    CLAP_POSIX_FD_WRITE = 1u << 1,
    CLAP_POSIX_FD_ERROR = 1u << 2,
};

struct clap_plugin_posix_fd_support_t
{
    // flags says which of the read, write and error conditions are ready.
    void(QUORVEL_CLAP_ABI* on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
};

struct clap_host_posix_fd_support_t
{
    bool(QUORVEL_CLAP_ABI* register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool(QUORVEL_CLAP_ABI* modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool(QUORVEL_CLAP_ABI* unregister_fd) (const clap_host_t* host, int fd);
};

//==============================================================================
// Extension "clap.thread-check" (host side only).
inline constexpr const char* CLAP_EXT_THREAD_CHECK = "clap.thread-check";

struct clap_host_thread_check_t
{
    bool(QUORVEL_CLAP_ABI* is_main_thread) (const clap_host_t* host);
    // Lets the plug-in ask on which thread it is running.
    bool(QUORVEL_CLAP_ABI* is_audio_thread) (const clap_host_t* host);
};

//==============================================================================
// The layouts a host compiled against the platform's headers expects (LP64).
#if (defined(__x86_64__) || defined(__aarch64__) || defined(_M_X64) || defined(_M_ARM64))
 #define QUORVEL_CLAP_CHECK_OFFSET(type, field, offset) static_assert (offsetof (type, field) == (offset), #type "." #field)

// 3 × 4 bytes, with no padding inside.
static_assert (sizeof (clap_version_t) == 12);

// clap_version takes 12 bytes and is padded to 16, so init is at 16, deinit at 24, get_factory at
// 32, and the size is 40.
static_assert (sizeof (clap_plugin_entry_t) == 40);
QUORVEL_CLAP_CHECK_OFFSET (clap_plugin_entry_t, init, 16);
QUORVEL_CLAP_CHECK_OFFSET (clap_plugin_entry_t, get_factory, 32);

// Three function pointers, 24 bytes.
static_assert (sizeof (clap_plugin_factory_t) == 24);

// After the padded version, nine pointers follow at 16 through 80, which makes 88 bytes.
static_assert (sizeof (clap_plugin_descriptor_t) == 88);
QUORVEL_CLAP_CHECK_OFFSET (clap_plugin_descriptor_t, id, 16);
QUORVEL_CLAP_CHECK_OFFSET (clap_plugin_descriptor_t, version, 64);
QUORVEL_CLAP_CHECK_OFFSET (clap_plugin_descriptor_t, features, 80);

// The padded version, then host_data at 16, four strings up to 48, and four functions at 56 to 80,
// ending at 88.
static_assert (sizeof (clap_host_t) == 88);
QUORVEL_CLAP_CHECK_OFFSET (clap_host_t, host_data, 16);
QUORVEL_CLAP_CHECK_OFFSET (clap_host_t, get_extension, 56);
QUORVEL_CLAP_CHECK_OFFSET (clap_host_t, request_callback, 80);

// Twelve pointers of 8 bytes: activate is the fifth at 32, process the tenth at 72.
static_assert (sizeof (clap_plugin_t) == 96);
QUORVEL_CLAP_CHECK_OFFSET (clap_plugin_t, activate, 32);
QUORVEL_CLAP_CHECK_OFFSET (clap_plugin_t, process, 72);
QUORVEL_CLAP_CHECK_OFFSET (clap_plugin_t, on_main_thread, 88);

// uint32_t size and time at 0 and 4, the two uint16_t at 8 and 10, flags at 12.
static_assert (sizeof (clap_event_header_t) == 16);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_header_t, space_id, 8);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_header_t, type, 10);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_header_t, flags, 12);

// param_id ends at 20, the cookie pointer is aligned to 24, note_id sits at 32, the three int16_t
// at 36, 38 and 40, and the double is aligned to 48, ending at 56.
static_assert (sizeof (clap_event_param_value_t) == 56);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_param_value_t, param_id, 16);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_param_value_t, cookie, 24);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_param_value_t, note_id, 32);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_param_value_t, port_index, 36);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_param_value_t, key, 40);
QUORVEL_CLAP_CHECK_OFFSET (clap_event_param_value_t, value, 48);

// A 16-byte header and a 4-byte id with no trailing padding, since both are 4-aligned.
static_assert (sizeof (clap_event_param_gesture_t) == 20);

// Two pointers, two uint32_t at 16 and 20, then the uint64_t mask at 24.
static_assert (sizeof (clap_audio_buffer_t) == 32);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_buffer_t, channel_count, 16);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_buffer_t, constant_mask, 24);

// frames_count at 8 is padded to 16 before the first pointer; the two counts at 40 and 44 fill one
// 8-byte slot.
static_assert (sizeof (clap_process_t) == 64);
QUORVEL_CLAP_CHECK_OFFSET (clap_process_t, frames_count, 8);
QUORVEL_CLAP_CHECK_OFFSET (clap_process_t, transport, 16);
QUORVEL_CLAP_CHECK_OFFSET (clap_process_t, audio_inputs_count, 40);
QUORVEL_CLAP_CHECK_OFFSET (clap_process_t, in_events, 48);
QUORVEL_CLAP_CHECK_OFFSET (clap_process_t, out_events, 56);

// The 256-byte name runs from 4 to 260, flags and channel_count take 260 to 268, port_type is
// aligned to 272, and in_place_pair at 280 is padded out to 288.
static_assert (sizeof (clap_audio_port_info_t) == 288);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_port_info_t, flags, 260);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_port_info_t, port_type, 272);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_port_info_t, in_place_pair, 280);

// Each bool is padded to the next field's alignment: 268 to 272, and 288 to 292 before the output
// channel count.
static_assert (sizeof (clap_audio_ports_config_t) == 304);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_ports_config_t, input_port_count, 260);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_ports_config_t, has_main_input, 268);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_ports_config_t, main_input_channel_count, 272);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_ports_config_t, main_input_port_type, 280);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_ports_config_t, has_main_output, 288);
QUORVEL_CLAP_CHECK_OFFSET (clap_audio_ports_config_t, main_output_port_type, 296);

// id and flags take 8 bytes, the cookie 8, the name 256 from 16, the module 1024 from 272, then
// three doubles from 1296 to 1320.
static_assert (sizeof (clap_param_info_t) == 1320);
QUORVEL_CLAP_CHECK_OFFSET (clap_param_info_t, cookie, 8);
QUORVEL_CLAP_CHECK_OFFSET (clap_param_info_t, name, 16);
QUORVEL_CLAP_CHECK_OFFSET (clap_param_info_t, module, 272);
QUORVEL_CLAP_CHECK_OFFSET (clap_param_info_t, min_value, 1296);
QUORVEL_CLAP_CHECK_OFFSET (clap_param_info_t, default_value, 1312);

// Six function pointers; the host table has three.
static_assert (sizeof (clap_plugin_params_t) == 48);
static_assert (sizeof (clap_host_params_t) == 24);
// Fifteen function pointers; the host table has five.
static_assert (sizeof (clap_plugin_gui_t) == 120);
static_assert (sizeof (clap_host_gui_t) == 40);
// The api pointer and an 8-byte union, since it holds pointers.
static_assert (sizeof (clap_window_t) == 16);
static_assert (sizeof (clap_gui_resize_hints_t) == 12);
QUORVEL_CLAP_CHECK_OFFSET (clap_gui_resize_hints_t, aspect_ratio_width, 4);
// Each stream is a context pointer and one function pointer.
static_assert (sizeof (clap_istream_t) == 16);
static_assert (sizeof (clap_ostream_t) == 16);

 #undef QUORVEL_CLAP_CHECK_OFFSET
#endif
} // namespace chorusquorvel::clap
