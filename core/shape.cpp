// Collision shape files and the shape cache.
#include "core/shape.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/msg.h"
#include "core/stream.h"
#include "core/util.h"

// Holds pointers, not records, so templates already handed out stay where they are when the array
// grows.
static DynArray shape_cache;  // ShapeTemplate*, kept for the whole run
static int shape_cache_ready;

// Reads the spheres of an open shape file; 0 on a malformed file.
static int shape_read(Stream *stream, const char *name, std::vector<CollisionSphere> *spheres)
{
    int count;
    if (fs_scanf(stream, "%d", &count) != 1) {
        msg_print("Error reading shape file '%.900s'", name);
        return 0;
    }
    // Checked before any sphere is read. Zero passes and gives an empty shape.
    if (count < 0 || count > SHAPE_MAX_SPHERES) {
        msg_print("Error: bad sphere count %d in shape file '%.900s'", count, name);
        return 0;
    }
    // The list grows with the spheres actually read, so a short file with a large count fails
    // without memory being reserved for that count.
    for (int i = 0; i < count; i++) {
        CollisionSphere s;
        if (fs_scanf(stream, "%f %f %f", &s.x, &s.y, &s.z) != 3 ||
            fs_scanf(stream, "%f %f %f %f", &s.radius, &s.friction, &s.spring, &s.damper) != 4) {
            msg_print("Error reading shape file '%.900s'", name);
            return 0;
        }
        spheres->push_back(s);
    }
    return 1;
}

static float shape_bounding_radius(const CollisionSphere *spheres, int count)
{
    float best = 0;
    for (int i = 0; i < count; i++) {
        const CollisionSphere *s = &spheres[i];
        // Distance from the body's origin to the far side of the sphere: centre (3, 4, 0) with
        // radius 1 gives 5 + 1 = 6.
        float r = (float)sqrt((double)s->x * s->x + (double)s->y * s->y + (double)s->z * s->z) +
                  s->radius;
        if (r > best)
            best = r;
    }
    return best;
}

// The returned template is shared by all callers and stays in the cache, so callers must neither
// change nor free it.
ShapeTemplate *coll_shape_load(const char *name)
{
    if (!name)
        return NULL;
    if (!shape_cache_ready) {
        util_array_init(&shape_cache, sizeof(ShapeTemplate *));
        shape_cache_ready = 1;
    }
    for (int i = 0; i < shape_cache.count; i++) {
        ShapeTemplate *cached = *(ShapeTemplate **)util_array_at(&shape_cache, i);
        if (!strcmp(cached->name, name))
            return cached;
    }

    Stream *stream = fs_open(name, "rb");
    if (!stream)
        return NULL;
    fs_limit(stream, FS_LIST_MAX_BYTES);
    std::vector<CollisionSphere> spheres;
    int ok = shape_read(stream, name, &spheres);
    // Closed before the result is tested, so a malformed file does not leave the stream open.
    fs_close(stream);
    if (!ok)
        return NULL;

    int count = (int)spheres.size();
    size_t name_size = strlen(name) + 1;
    size_t sphere_bytes = (size_t)count * sizeof(CollisionSphere);
    // Layout is record, spheres, name. The name comes last because characters need no alignment;
    // with two spheres of 28 bytes it starts 56 bytes after the first sphere.
    char *block = (char *)util_xmalloc(sizeof(ShapeTemplate) + sphere_bytes + name_size);
    ShapeTemplate *shape = (ShapeTemplate *)(void *)block;
    shape->spheres = (CollisionSphere *)(void *)(block + sizeof(ShapeTemplate));
    shape->name = block + sizeof(ShapeTemplate) + sphere_bytes;
    shape->sphere_count = count;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count)
        memcpy(shape->spheres, spheres.data(), sphere_bytes);
    memcpy(shape->name, name, name_size);
    shape->bounding_radius = shape_bounding_radius(shape->spheres, count);
    util_array_append(&shape_cache, &shape);
    return shape;
}

// Copies the spheres so that moving one body leaves the template and other bodies of the same
// shape untouched. The link back to the template stays valid because templates are not freed.
ShapeInstance *coll_shape_instance(const char *name)
{
    ShapeTemplate *shape = coll_shape_load(name);
    if (!shape)
        return NULL;
    size_t name_size = strlen(shape->name) + 1;
    size_t sphere_bytes = (size_t)shape->sphere_count * sizeof(CollisionSphere);
    char *block = (char *)util_xmalloc(sizeof(ShapeInstance) + sphere_bytes + name_size);
    ShapeInstance *instance = (ShapeInstance *)(void *)block;
    instance->spheres = (CollisionSphere *)(void *)(block + sizeof(ShapeInstance));
    instance->name = block + sizeof(ShapeInstance) + sphere_bytes;
    instance->sphere_count = shape->sphere_count;
    if (sphere_bytes)
        memcpy(instance->spheres, shape->spheres, sphere_bytes);
    memcpy(instance->name, shape->name, name_size);
    instance->shape_template = shape;
    instance->bounding_radius = shape->bounding_radius;
    return instance;
}

void coll_shape_instance_free(ShapeInstance *instance)
{
    // Name and spheres lie in the same block, so one call releases everything; the template is
    // left alone.
    free(instance);
}

const char *coll_shape_name(const ShapeInstance *instance)
{
    return instance->name;
}

float coll_shape_radius(const ShapeInstance *instance)
{
    return instance->bounding_radius;
}
