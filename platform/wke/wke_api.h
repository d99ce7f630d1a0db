#pragma once
/* The web view engine module's C interface. The module (libwke.so) is loaded at run time from the
 * program's folder; its one exported function hands out a table of entry points, so that a
 * program built against another version of this table refuses it instead of calling through
 * mismatched pointers.
 *
 * Every entry point runs on the UI thread (the GTK main loop's thread). Texts are UTF-8 and end at
 * their first NUL, in both directions, as the page's own engine hands them over. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WKE_API_VERSION 2u
#define WKE_GET_API_SYMBOL "wke_get_api"
#define WKE_MODULE_FILE_NAME "libwke.so"

typedef struct wke_view wke_view;
/* One native function call from a page, valid while the function runs. */
typedef struct wke_call wke_call;

typedef enum wke_load_result {
    WKE_LOAD_SUCCEEDED = 0,
    WKE_LOAD_FAILED = 1,
    WKE_LOAD_CANCELED = 2,
} wke_load_result;

typedef void (*wke_load_end_fn)(void* user, const char* url, wke_load_result result);
/* Reads the arguments and gives the result through call; without a result the page gets
 * undefined. Must not let an exception or a longjmp escape. */
typedef void (*wke_native_fn)(wke_call* call, void* user);
/* A subframe was given no native function, its origin not being the main frame's. Called for
 * every such frame, with the origins as the frame and the page's address give them. */
typedef void (*wke_frame_refused_fn)(void* user, const char* frame_origin, const char* page_origin);

typedef struct wke_api {
    uint32_t version;

    /* Starts the engine; data_dir keeps cookies and caches. Returns 0, or -1 with a reason. */
    int (*initialize)(const char* data_dir, char* error, size_t error_size);
    /* Ends the engine once every view is gone: the bridge closes and the bindings are dropped. */
    void (*finalize)(void);

    /* A view that fills container (a GtkContainer*). */
    wke_view* (*create_view)(void* container);
    void (*destroy_view)(wke_view* view);
    /* The view's own widget (a GtkWidget*), the one that takes the keyboard focus. */
    void* (*view_widget)(wke_view* view);
    void (*set_user_agent)(wke_view* view, const char* user_agent);
    void (*load_url)(wke_view* view, const char* url);
    /* Once per finished main-frame load, a failed one included. */
    void (*on_load_end)(wke_view* view, wke_load_end_fn fn, void* user);
    /* Runs the script in the page and returns at once; its result is dropped. */
    void (*run_js)(wke_view* view, const char* script);

    /* Global to the engine: every page of every view gets the function, from its first script
     * on. Binding a name again replaces the earlier function. */
    void (*bind_function)(const char* name, unsigned arg_count, wke_native_fn fn, void* user);

    int (*arg_count)(const wke_call* call);
    /* Argument i as the script's ToString and ToInt32 give it; an argument the page did not pass
     * reads as undefined does ("undefined", 0). */
    const char* (*arg_text)(const wke_call* call, int i);
    int32_t (*arg_int)(const wke_call* call, int i);
    void (*return_text)(wke_call* call, const char* text);
    void (*return_true)(wke_call* call);
    void (*return_undefined)(wke_call* call);

    /* Global to the engine, like the bindings; fn NULL stops the reports. */
    void (*on_frame_refused)(wke_frame_refused_fn fn, void* user);
} wke_api;

/* NULL when the module does not offer the requested version of the table. */
typedef const wke_api* (*wke_get_api_fn)(uint32_t version);

#ifdef __cplusplus
}
#endif
