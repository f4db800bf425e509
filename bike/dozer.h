// The grading vehicle: a tracked machine of eight motor-driven wheels and a
// chassis in the bikes' physics world whose blade reshapes the height field
// as it drives (cut and push, cut, fill, flatten) and repaints the tile map
// under the cut with tile type 0.
//
// Stepping, once per tick: dozer_update_blade, dozer_grade_terrain before
// the world step (its wheel contacts go into phys_contact_group), and
// dozer_set_drive whenever the drive changes. The ground is active_terrain.
#pragma once

#include <ode/ode.h>

struct Terrain;

enum {
    DOZER_CUT_AND_PUSH = 0,
    DOZER_CUT = 1,
    DOZER_FILL = 2,
    DOZER_FLATTEN = 3
};

struct Dozer {
    // 2k is the left wheel of pair k, 2k + 1 the right one; pair 0 at the
    // front (-z), pair 3 at the back.
    dBodyID wheels[8];
    dBodyID chassis;
    dJointID hinges[8];    // wheel i to the chassis, axis (1, 0, 0)
    float steering;        // added to the right wheels' motor speed, taken from the left ones'
    float blade_height;    // -1..1: tangent of the arm's angle above the horizontal
    float blade_target;    // where the blade moves while driving
    float blade_rate;      // manual blade speed per second
    int mode;              // DOZER_*
};

// Null when the memory cannot be had. Needs phys_world.
Dozer *dozer_create(void);
void dozer_destroy(Dozer *dozer);
// Every body back at its start, the controls at their start values.
void dozer_reset(Dozer *dozer);
void dozer_translate(Dozer *dozer, float dx, float dy, float dz);
dBodyID dozer_chassis_body(Dozer *dozer);

void dozer_set_blade_target(Dozer *dozer, float target);
void dozer_set_blade_rate(Dozer *dozer, float rate);
void dozer_set_mode(Dozer *dozer, int mode);
void dozer_set_steer(Dozer *dozer, float steering);
// Every wheel motor to v -+ steering (left -, right +).
void dozer_set_drive(Dozer *dozer, float v);

void dozer_update_blade(Dozer *dozer);
void dozer_grade_terrain(Dozer *dozer);

// Tile repainting: sets tile (tx, tz) to type and re-fits its eight
// neighbours' corners that touch it; nothing when it already is that type.
void dozer_set_tile(Terrain *terrain, int tx, int tz, int type);
// Replaces the corners of tile (tx, tz) named by mask (bits 8, 4, 2, 1:
// low x low z, high x low z, low x high z, high x high z) with material
// and writes the first tile type whose transition has those corners; the
// tile stays when none has.
void dozer_fit_tile(Terrain *terrain, int tx, int tz, int material, int mask);
// Moves amount feet of earth from sample (i, j) forward (the signs of
// direction's x and z) and downhill until it rests at a slope of at most
// half a cell per cell; skip_first leaves sample (i, j) itself out. Earth
// that leaves the grid is spent without changing any height.
void dozer_push_dirt(Terrain *terrain, int i, int j, const float direction[3], float amount,
                     int skip_first);
