// Bike catalogue: the built-in, read-only records of the 45 bike models a
// rider can choose, the old model names still met in line-ups, demos and on
// the network, and the conversions the setup screens use to show a setup
// position in workshop units.
//
// Units: feet, slugs, seconds, radians, foot-pounds, pounds-force per foot,
// rpm. Points are in the bike's rest frame: x to the rider's right, y up
// from the ground the bike stands on, z backwards (the bike faces -z),
// x = 0 the centre plane. "Body-local" points are relative to the named
// body's rest position (every body rests with the identity orientation).
#pragma once

enum {
    BIKE_CATALOGUE_COUNT = 45,
    BIKE_GEAR_COUNT = 6,
    BIKE_TORQUE_ENTRIES = 50,     // entry i is the torque at i x 500 rpm
    LEGACY_BIKE_NAME_COUNT = 4,
    RIDER_BONE_COUNT = 9,
};

struct WheelSpec {
    float centre[3];      // wheel centre at rest; also the axle hinge anchor
    float ring_radius;    // radius of the tyre's torus centre line
    float tube_radius;    // radius of the tyre's cross-section
    float tyre_mass;      // spread around the ring
    float hub_radius;     // solid hub sphere
    float hub_mass;
};

// The 23 asset names of a model, in this order. Models are
// "@<stem>_<part>.qx", the bike texture "@<stem>.png"; shapes, wheels and
// the rider parts are shared by every model.
struct BikeAssetNames {
    const char *frame_model;          // "@<stem>_frame.qx"
    const char *frame_shape;          // "@generic_frame.shp"
    const char *bike_texture;         // "@<stem>.png"
    const char *fork_upper_model;     // "@<stem>_fork_upper.qx"
    const char *fork_upper_shape;     // "@generic_fork_upper.shp"
    const char *fork_lower_model;     // "@<stem>_fork_lower.qx"
    const char *fork_lower_shape;     // "@generic_fork_lower.shp"
    const char *swingarm_model;       // "@<stem>_swingarm.qx"
    const char *swingarm_shape;       // "@generic_swingarm.shp"
    const char *front_wheel_model;    // "@front_wheel.qx"
    const char *front_wheel_shape;    // "@front_wheel.shp"
    const char *rear_wheel_model;     // "@rear_wheel.qx"
    const char *rear_wheel_shape;     // "@rear_wheel.shp"
    const char *wheel_texture;        // "@wheels.png"
    const char *head_model;           // "@rider_head.qx"
    const char *helmet_texture;       // "@rider_head.png"
    const char *body_model;           // "@rider_body.qx"
    const char *body_fp_model;        // "@rider_body_fp.qx" (first person)
    const char *rider_shape;          // "@generic_rider.shp"
    const char *gear_texture;         // "@rider_body.png" (riding gear)
    const char *side_plates_model;    // "@<stem>_side_plates.qx"
    const char *front_plate_model;    // "@<stem>_front_plate.qx"
    const char *rider_plate_model;    // "@rider_plate.qx"
};

struct BikeInfo {
    const char *name;             // unique model name, e.g. "crf450(2013)"
    const char *engine_class;     // "450f", "250f", "250", "125" or "50"
    WheelSpec front_wheel;
    WheelSpec rear_wheel;
    float frame_centre[3];        // frame body position (its centre of mass)
    float frame_mass;             // frame and engine, without the rider
    float frame_box[3];           // sides of the box carrying the frame's inertia
    float fork_top[3];            // upper fork body; the steering hinge anchor
    float swingarm_centre[3];     // swingarm body position
    float swingarm_pivot[3];      // swingarm hinge anchor
    float fork_bottom[3];         // lower fork body; top - bottom is the steering
                                  // and fork sliding axis
    float fork_spacing;           // distance between the two fork tubes
    float fork_length;            // tube length measure
    float fork_mass;              // both tubes together
    float fork_spring_range[2];   // softest, hardest (both legs together)
    float fork_preload_range[2];
    float fork_oil_range[2];      // the first value is the default
    float fork_compression_base;  // damping at the middle setting
    float fork_rebound_base;
    float fork_travel;            // fork stroke
    float swingarm_mass;          // each of the two swingarm inertia boxes
    float shock_spring_range[2];
    float shock_preload_range[2];
    float shock_compression_base;
    float shock_rebound_base;
    float swingarm_travel;        // rotation from top-out to full compression
    float shock_arm[2];           // lever arm at top-out and at full travel
    float primary_ratio;          // crankshaft to gearbox
    float countershaft_teeth;
    float rear_sprocket_teeth;
    float gear_ratios[BIKE_GEAR_COUNT];   // <= 0: the gear does not exist
    float engine_inertia;         // referred to the crankshaft
    float driveline_stiffness;    // engine-to-wheel coupling
    float driveline_damping;
    float torque_closed[BIKE_TORQUE_ENTRIES];
    float torque_full[BIKE_TORQUE_ENTRIES];
    float downshift_rpm;          // automatic shifting goes down below this
    float upshift_rpm;            // and up above this
    float max_rpm;                // full-throttle torque reaches 0 here
    float rider_slide_axis[3];    // old 26-byte state record's slide direction
    float rider_centre[3];        // rider body at rest (seated)
    float rider_slide_range[2];   // slide for state byte 0 and 255
    float rider_mass;
    // Graphics stem of the model: it names the part models and the bike
    // texture, and the Bike Graphics skins are "<stem>-<skin>.png". Models
    // sharing bodywork share a stem.
    const char *asset_stem;
    BikeAssetNames assets;
    float upper_body_point[3];    // rider body-local, for the rider drawing
    float hand_points[2][3];      // left, right; rider body-local
    float hip_points[2][3];       // left, right; rider body-local
    float grip_points[2][3];      // left, right; upper-fork body-local
    float footpeg_points[2][3];   // left, right; frame body-local
    float upper_arm, forearm, thigh, shin;
    const float *bone_rest_points;    // rider_bone_rest_points
};

// The records in catalogue order, ended by a null pointer. The order is the
// order of every search and of the setup menus.
extern const BikeInfo *const bike_catalogue[BIKE_CATALOGUE_COUNT + 1];

struct BikeNamePair {
    const char *old_name;
    const char *new_name;
};

// Old model names and the records that replaced them. Every bike name from
// a line-up, a robot identity, a demo or the network is mapped before it
// reaches bike_create.
extern const BikeNamePair legacy_bike_names[LEGACY_BIKE_NAME_COUNT];

// Rest points of the nine rider bones (x, y, z each, rider body-local),
// shared by every model: left/right forearm, left/right upper arm,
// left/right shin, left/right thigh, torso.
extern const float rider_bone_rest_points[RIDER_BONE_COUNT * 3];

// The first record whose name equals name exactly (case-sensitive), or
// NULL. Old names are not found: map them first.
const BikeInfo *bike_info_lookup(const char *name);

// The current name for an old model name (first exact match in
// legacy_bike_names); any other name is returned unchanged.
const char *bike_info_map_legacy_name(const char *name);

// Setup position s (clamped to 0..1) between the two ends of the range, in
// the units the setup screen shows.
float bike_info_fork_spring_kgmm(const BikeInfo *info, float s);     // per leg
float bike_info_fork_preload_mm(const BikeInfo *info, float s);
float bike_info_fork_oil_level_mm(const BikeInfo *info, float s);
float bike_info_shock_spring_kgmm(const BikeInfo *info, float s);
float bike_info_shock_preload_mm(const BikeInfo *info, float s);

float bike_info_countershaft_teeth(const BikeInfo *info);
float bike_info_rear_sprocket_teeth(const BikeInfo *info);
