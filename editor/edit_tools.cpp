// The editor's tool table: routes the map presses, held drags, releases,
// tool keys and tool widgets of modes 9-15 to the gradient and object
// tools, gives the gradient paints their target surfaces, keeps "edinfo"
// and runs the POV-Ray export.

#include "editor/edit_tools.h"

#include "editor/edit.h"
#include "editor/edit_brush.h"
#include "editor/edit_gradient_tools.h"
#include "editor/edit_objects.h"
#include "editor/edit_pov.h"
#include "editor/edit_tool_draw.h"

namespace {

// Modes without a case here, such as the gradient paints, do nothing on a press. The pick size is
// read once and passed on, so each tool judges the press by the same value.
void press(int mode, float x, float z)
{
    float pick = edit_pick_size();
    switch (mode) {
    case EDIT_GRADIENT_PLACEMENT:
        edit_gradient_place_press(x, z, pick);
        break;
    case EDIT_GRADIENT_EDIT:
        edit_profile_pick_or_insert(x, z, pick);
        break;
    case EDIT_TIMING_GATE:
        edit_gate_press(x, z, pick);
        break;
    case EDIT_BILLBOARDS:
        edit_billboard_press(x, z, pick);
        break;
    case EDIT_STATUES:
        edit_statue_pick(x, z, pick);
        break;
    case EDIT_DECALS:
        edit_decal_pick(x, z, pick);
        break;
    default:
        break;
    }
}

void held(int mode, float x, float z)
{
    switch (mode) {
    case EDIT_GRADIENT_PLACEMENT:
        edit_gradient_place_drag(x, z);
        break;
    case EDIT_GRADIENT_EDIT:
        edit_profile_drag(x, z);
        break;
    case EDIT_TIMING_GATE:
        edit_gate_drag(x, z);
        break;
    case EDIT_BILLBOARDS:
        edit_billboard_drag(x, z);
        break;
    case EDIT_STATUES:
        edit_statue_drag(x, z, edit_pick_size());
        break;
    // tick_counter goes up on each call in this mode, also without a terrain, since it is the
    // first operand. Counting from 0, tiles are painted at 0, 32, 64 and so on.
    case EDIT_TILEMAP: {
        // Paced like the brushes: every 32nd tick from the press.
        if (edit_state.tick_counter++ % 32 != 0 || !edit_state.terrain)
            break;
        float outer, inner;
        edit_brush_radii(&outer, &inner);
        edit_tile_paint(edit_state.terrain, x, z, outer, (int)edit_controls.tile.value);
        break;
    }
    case EDIT_DECALS:
        edit_decal_drag(x, z, edit_pick_size());
        break;
    default:
        break;
    }
}

// Placement is the one mode here whose drag is closed by a call of its own.
void release(int mode)
{
    if (mode == EDIT_GRADIENT_PLACEMENT)
        edit_gradient_place_release();
}

// Returns 1 when the key is taken and 0 when it is left over. 'i', 'p' and 'f' are taken in every
// mode, although 'i' acts just on statues; the delete and duplicate keys are left over outside
// their modes.
int key(int mode, int code, float x, float z)
{
    float pick = edit_pick_size();
    switch (code) {
    case 'i':
        if (mode == EDIT_STATUES)
            edit_statues_interpolate();
        return 1;
    case 'p':
        edit_state.status = edit_export_pov() ? "Pov!" : "Can't open 'track.pov'";
        return 1;
    case 'f':
        edit_gradient_flatten();
        return 1;
    case 127:
    case 'x':
        if (mode == EDIT_BILLBOARDS)
            edit_billboard_delete(x, z, pick);
        else if (mode == EDIT_STATUES)
            edit_statue_delete(x, z, pick);
        else if (mode == EDIT_DECALS)
            edit_decal_erase(x, z, pick / 2.0f);
        else
            return 0;
        return 1;
    // The wide erase for decals: a fixed 50 instead of pick / 2, so it does not vary with the pick
    // size.
    case 'X':
        if (mode != EDIT_DECALS)
            return 0;
        edit_decal_erase(x, z, 50.0f);
        return 1;
    case 'd':
        if (mode == EDIT_STATUES)
            edit_statue_duplicate(x, z);
        else if (mode == EDIT_DECALS)
            edit_decal_add(x, z, 1);
        else
            return 0;
        return 1;
    default:
        return 0;
    }
}

// The values come from edit_controls, not from the arguments, so the widgets must hold their new
// state before this runs. The second argument is ignored.
void panel_click(int hit, int)
{
    switch (hit) {
    case EDIT_HIT_HEIGHT:
        edit_billboard_set_height((float)edit_controls.height.value);
        break;
    case EDIT_HIT_SEGMENT_TYPE:
        edit_profile_segment_type(edit_controls.segment_type.current);
        break;
    case EDIT_HIT_NEW_GRADIENT:
        edit_gradient_new();
        break;
    case EDIT_HIT_COPY_GRADIENT:
        edit_gradient_copy();
        break;
    case EDIT_HIT_SET_FROM_TERRAIN:
        edit_gradient_from_terrain();
        break;
    case EDIT_HIT_FLATTEN:
        edit_gradient_flatten();
        break;
    case EDIT_HIT_SET_SWITCH:
        edit_gate_set_switch_point();
        break;
    case EDIT_HIT_CLEAR_SWITCH:
        edit_gate_clear_switch_point();
        break;
    default:
        break;
    }
}

float gradient_value(int radial, float x, float z, int *has)
{
    // Without a gradient the target is 0: the paints level toward 0 and
    // the adds change nothing.
    *has = 1;
    // radial chooses which of the two value functions supplies the target.
    return radial ? edit_gradient_radial_value(x, z) : edit_gradient_linear_value(x, z);
}

// The entries are positional, so their order must match the fields of EditTools. Swapping two with
// the same signature would still compile.
const EditTools tool_table = {
    press,
    held,
    release,
    key,
    panel_click,
    gradient_value,
    edit_read_edinfo,
    edit_save_edinfo,
    edit_tool_draw_markers,
    edit_tool_draw_panel,
    edit_gradients_free,
};

}  // namespace

void edit_tools_install(void)
{
    // The table is a constant with static lifetime, so the pointer stays valid for the whole run.
    edit_set_tools(&tool_table);
}
