// Collision shapes (".shp"): sets of spheres in a body's own frame, loaded
// once per run into read-only templates, and per-body instances whose
// sphere arrays the collision code rewrites in world space every tick.
#pragma once

struct CollisionSphere {
    float x, y, z;  // centre, feet, in the body's frame
    float radius;   // feet
    float friction;
    float spring;
    float damper;
};

// One allocation holding the record, its spheres and its name.
struct ShapeTemplate {
    char *name;  // the file name as requested
    int sphere_count;
    CollisionSphere *spheres;
    float bounding_radius;  // largest |centre| + radius; 0 with no spheres
};

// One allocation of its own: the name and spheres point into it, never into
// the template. Owned by the body that asked for it; freed with
// coll_shape_instance_free (or free()).
struct ShapeInstance {
    char *name;
    int sphere_count;
    CollisionSphere *spheres;
    ShapeTemplate *shape_template;
    float bounding_radius;
};

// Shape files with more spheres than this are refused.
enum { SHAPE_MAX_SPHERES = 65536 };

// The cached template of that exact name (case-sensitive), else the file
// read and cached for the rest of the run; NULL when it is missing or
// malformed (nothing is cached then).
ShapeTemplate *coll_shape_load(const char *name);
// A new copy of the template; NULL when it cannot be loaded.
ShapeInstance *coll_shape_instance(const char *name);
void coll_shape_instance_free(ShapeInstance *instance);
const char *coll_shape_name(const ShapeInstance *instance);
float coll_shape_radius(const ShapeInstance *instance);
