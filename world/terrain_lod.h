// Level-of-detail ground renderer: a quadtree over the height grid whose
// nodes split when the camera is near enough for their height error to
// show. The split distances come from a resumable error pass; drawing marks
// the split nodes and draws every unsplit one as a triangle fan with its
// ground tile texture.
//
// Node (j, k) of level L (0 = root .. n = finest) covers 2^(n+1-L) cells
// from (j, k) x that size; per-node arrays hold level L from index
// (4^L - 1) / 3, row major.
#pragma once

struct Terrain;

enum { TERRAIN_BUDGET_UNLIMITED = -1 };

// Index of node (j, k) of level L in the per-node arrays.
inline int terrain_node_index(int level, int j, int k)
{
    return (((1 << (2 * level)) - 1) / 3) + k * (1 << level) + j;
}

// Runs the error pass for up to budget units (TERRAIN_BUDGET_UNLIMITED: to
// the end). 1 when the published split distances are up to date, 0 when
// the pass stopped for lack of budget (the next call resumes it).
int terrain_compute_errors(Terrain *terrain, int budget);
// The whole pass at once (the load's hook).
void terrain_compute_split_distances(Terrain *terrain);
// The same with beside(beside_user) run on the calling thread while the
// pool's workers measure the nodes' errors (the caller joins them after;
// when the pass has nothing to do whole, beside runs after it); beside
// must leave the heights and the split distances alone.
void terrain_compute_split_distances_beside(Terrain *terrain, void (*beside)(void *user),
                                            void *beside_user);

// Once a frame: a bounded step of the error pass and one low-detail refresh.
void terrain_update_step(Terrain *terrain);
// After loading or editing: the whole pass, a low-detail refresh and every
// near tile redrawn.
void terrain_update_all(Terrain *terrain);

// Draws the ground for the camera in the record (position and direction).
void terrain_draw(Terrain *terrain);

void terrain_refine(Terrain *terrain, int level, int j, int k);
void terrain_draw_node(Terrain *terrain, int level, int j, int k);
void terrain_draw_fan_immediate(Terrain *terrain, int level, int j, int k, int start, int count,
                                int texture_level);
void terrain_draw_fan_arrays(Terrain *terrain, int level, int j, int k, int start, int count,
                             int texture_level);
void terrain_bind_node_textures(Terrain *terrain, int level, int j, int k, int texture_level);

// The ground tile level (0..5 near ring, 6 far tile) a node is drawn with.
int terrain_node_texture_level(const Terrain *terrain, int level, int j, int k);
// 1 when node (j, k) of the level is marked split.
int terrain_node_marked(const Terrain *terrain, int level, int j, int k);
// Marks the nodes to split for the camera in the record (steps before
// drawing: ring origin, view octant, base, ring and distance marks).
void terrain_mark_nodes(Terrain *terrain);
