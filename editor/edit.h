// The track editor: its state, the sixteen tool modes, the control panel
// and the key, mouse and tick handling of the editor view. The front end
// calls edit_key for each input event, edit_update each tick and edit_draw
// (editor/edit_draw.h) each frame while the editor view is shown; the track
// loader calls edit_init and edit_free through its hooks.
#pragma once

#include "core/ui.h"
#include "platform/qwil_base.h"

struct QwilWindow;
struct Terrain;

// Tool modes, in the order of the mode buttons.
enum EditMode {
    EDIT_RAISE = 0,
    EDIT_LOWER = 1,
    EDIT_SMOOTH = 2,
    EDIT_SMUDGE = 3,
    EDIT_SNAP = 4,
    EDIT_GRADIENT_LINEAR_PAINT = 5,
    EDIT_GRADIENT_LINEAR_ADD = 6,
    EDIT_GRADIENT_RADIAL_PAINT = 7,
    EDIT_GRADIENT_RADIAL_ADD = 8,
    EDIT_GRADIENT_PLACEMENT = 9,
    EDIT_GRADIENT_EDIT = 10,
    EDIT_TIMING_GATE = 11,
    EDIT_BILLBOARDS = 12,
    EDIT_STATUES = 13,
    EDIT_TILEMAP = 14,
    EDIT_DECALS = 15,
    EDIT_MODE_COUNT = 16
};

enum {
    EDIT_UNDO_LEVELS = 8,
    EDIT_BUTTON_MAP = 1,          // button: the left press was on the map
    EDIT_BUTTON_WIDGET = 0x10000  // button: + hit-list index of the pressed widget
};

// Indices of the hit list (the order the panel is hit-tested in).
enum EditHit {
    EDIT_HIT_MODE = 0,  // 0..15: the mode buttons
    EDIT_HIT_SUBMODE = 16,
    EDIT_HIT_SAVE,
    EDIT_HIT_ZOOM,
    EDIT_HIT_STRENGTH,
    EDIT_HIT_FOCUS,
    EDIT_HIT_RADIUS,
    EDIT_HIT_BILLBOARD_SPACING,
    EDIT_HIT_HEIGHT,
    EDIT_HIT_NEW_GRADIENT,
    EDIT_HIT_COPY_GRADIENT,
    EDIT_HIT_SEGMENT_TYPE,
    EDIT_HIT_GRANULARITY,
    EDIT_HIT_SET_FROM_TERRAIN,
    EDIT_HIT_FLATTEN,
    EDIT_HIT_SET_SWITCH,
    EDIT_HIT_CLEAR_SWITCH,
    EDIT_HIT_TILE,
    EDIT_HIT_DECAL_SPACING,
    EDIT_HIT_ORIENTATION,
    EDIT_HIT_HIDE_DIFFERENT,
    EDIT_HIT_DUMMY,
    EDIT_HIT_COUNT
};

// SubMode choice values.
enum { EDIT_ASSIGN = 0, EDIT_RAISE_ONLY = 1, EDIT_LOWER_ONLY = 2 };

// One undo snapshot of the whole grid.
struct EditUndoSlot {
    unsigned char *shading;        // S x S x 3
    unsigned char *normal_shadow;  // S x S x 3, NULL without a normal+shadow map
    float *heights;                // S x S
};

struct EditState {
    int hot_widget;            // hit-list index under the mouse, -1 none
    char key_text[112];
    int hot_mouse_x, hot_mouse_y;
    QwilWindow *window;
    Terrain *terrain;
    float *ref_heights;        // S x S, the heights at the last commit
    int change_pending;
    float view_x, view_z;      // map point at the window's middle
    int button;                // 0, EDIT_BUTTON_MAP or EDIT_BUTTON_WIDGET + widget
    int pan;
    int tick_counter;
    float pan_anchor_x, pan_anchor_y;
    int mode;                  // EditMode
    int selected_gate;
    int drag;                  // 0 nothing, 1 the object (gradient start), 2 its handle (end)
    float smudge_x, smudge_z;
    DynArray gradients;        // of EditGradient (editor/edit_gradient.h)
    int selected_point;
    int selected_gradient;
    int selected_billboard, last_billboard;
    int selected_statue;
    int selected_decal;
    EditUndoSlot undo[EDIT_UNDO_LEVELS];
    int undo_index, undo_depth;
    const char *status;
};

// The panel's widgets; their values are the editor's settings for the run.
struct EditControls {
    WidgetSlider tile;
    WidgetSlider zoom;
    WidgetButton dummy;
    WidgetChoice hide_different;
    WidgetChoice orientation;
    WidgetSlider decal_spacing;
    WidgetButton clear_switch;
    WidgetButton set_switch;
    WidgetButton flatten;
    WidgetButton set_from_terrain;
    WidgetSlider granularity;
    WidgetChoice segment_type;
    WidgetButton copy_gradient;
    WidgetButton new_gradient;
    WidgetSlider height;
    WidgetSlider billboard_spacing;
    WidgetSlider radius;
    WidgetSlider focus;
    WidgetSlider strength;
    WidgetButton save;
    WidgetChoice submode;
    WidgetButton modes[EDIT_MODE_COUNT];
};

extern EditState edit_state;
extern EditControls edit_controls;
extern const char *const edit_mode_labels[EDIT_MODE_COUNT];

// The rectangle of each hit-list entry (EDIT_HIT_COUNT of them).
const WidgetRect *edit_hit_rect(int hit);

// The tools of the gradient, object and export modules plug in here; a
// null entry does nothing (and a key entry leaves the key unused). The
// editor's modules fill the record through edit_set_tools.
struct EditTools {
    // Left press on the map in modes 9-13 and 15, at the cursor's map point.
    void (*press)(int mode, float x, float z);
    // Each tick while the left button is held on the map, modes 9-15.
    void (*held)(int mode, float x, float z);
    // Left release after a map press (Gradient Placement's end-point fix).
    void (*release)(int mode);
    // Keys 'i', 'p', 'f', Delete / 'x', 'X', 'd' over the map at the
    // cursor's map point; 1 when used ('i', 'p' and 'f' count as used
    // whatever the tool returns). The tool sets the status ("Pov!").
    int (*key)(int mode, int code, float x, float z);
    // Panel widgets 23-31 after the editor has changed a slider or choice
    // (the key is the event code, UI_KEY_DRAG while held).
    void (*panel_click)(int hit, int key);
    // Brush targets of modes 5-8 at a map point: the linear (radial) gradient
    // value; 0 when there is no gradient value there (*has = 0).
    float (*gradient_value)(int radial, float x, float z, int *has);
    // "edinfo" of the track folder; read: a missing file is silent.
    void (*read_edinfo)(const char *folder);
    int (*write_edinfo)(const char *folder);   // 1, or 0 after its message
    // Markers of modes 9-15 and the gradient axes of modes 5-8.
    void (*draw_markers)(int mode);
    // The mode's panel texts (drawn at the pen, moving it down with
    // ui_move_pen): after the mode's widgets, in Timing Gate before them
    // (the switch-point line comes first).
    void (*draw_panel)(int mode, float pen[2], const float scale[2]);
    // At edit_free, before the state goes.
    void (*free)(void);
};
// Installs the tools (null restores the empty record).
void edit_set_tools(const EditTools *tools);
const EditTools *edit_tools(void);

void edit_init(QwilWindow *window, Terrain *terrain);
void edit_free(void);
// 1 when the event was used.
int edit_key(int code, int down);
void edit_update(void);
void edit_panel_click(int key);
void edit_screen_to_map(int px, int py, float *x, float *z);
// The view's feet across the window height (V) and the pick size P.
float edit_view_span(void);
float edit_pick_size(void);
// The cursor's map point.
void edit_cursor_map(float *x, float *z);

// Removes element k of a DynArray (nothing when k is out of range), moving
// the later ones down.
void edit_array_remove(DynArray *array, int k);

// Saves the billboards, timing gates, terrain files, statues and "edinfo"
// of the track folder; 1 when every writer succeeded. Sets the status to
// "Saved!" or the failure.
int edit_save_all(void);
// 1 when editor writes may go into the folder: none with ".." as a path
// part or a leading "/" (with or without the "@" prefix).
int edit_folder_safe(const char *folder);
