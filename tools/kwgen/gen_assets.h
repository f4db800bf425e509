// The generated bike, rider and start-gate assets: the pieces gen_assets.cpp
// puts together. Each builder returns file contents; nothing here writes.
#pragma once

#include <string>

#include "tools/kwgen/writers_model.h"

struct BikeInfo;

// A point or direction of the generated geometry.
struct GenV3 {
    float p[3];
};
inline GenV3 gen_v3(float x, float y, float z)
{
    return GenV3{{x, y, z}};
}
inline GenV3 gen_v3(const float v[3])
{
    return GenV3{{v[0], v[1], v[2]}};
}
inline GenV3 operator+(GenV3 a, GenV3 b)
{
    return gen_v3(a.p[0] + b.p[0], a.p[1] + b.p[1], a.p[2] + b.p[2]);
}
inline GenV3 operator-(GenV3 a, GenV3 b)
{
    return gen_v3(a.p[0] - b.p[0], a.p[1] - b.p[1], a.p[2] - b.p[2]);
}
inline GenV3 operator*(GenV3 a, float s)
{
    return gen_v3(a.p[0] * s, a.p[1] * s, a.p[2] * s);
}
GenV3 gen_normalised(GenV3 v);
float gen_length(GenV3 v);

// Texture layouts. Every generated texture is split into four quarters of
// one kind of surface each, and the models map their faces into them.
namespace gen_uv {
constexpr KwgenUvRect TOP_LEFT = {0.0625f, 0.5625f, 0.4375f, 0.9375f};
constexpr KwgenUvRect TOP_RIGHT = {0.5625f, 0.5625f, 0.9375f, 0.9375f};
constexpr KwgenUvRect BOTTOM_LEFT = {0.0625f, 0.0625f, 0.4375f, 0.4375f};
constexpr KwgenUvRect BOTTOM_RIGHT = {0.5625f, 0.0625f, 0.9375f, 0.4375f};

// Bike graphics: bodywork, secondary plastics, metal, black.
constexpr KwgenUvRect PLASTIC = TOP_LEFT;
constexpr KwgenUvRect TRIM = TOP_RIGHT;
constexpr KwgenUvRect METAL = BOTTOM_LEFT;
constexpr KwgenUvRect BLACK = BOTTOM_RIGHT;
// Wheels: tyre, rim, hub, spokes.
constexpr KwgenUvRect TYRE = TOP_LEFT;
constexpr KwgenUvRect RIM = TOP_RIGHT;
constexpr KwgenUvRect HUB = BOTTOM_LEFT;
constexpr KwgenUvRect SPOKE = BOTTOM_RIGHT;
// Riding gear: jersey, trousers, gloves and boots, white trim.
constexpr KwgenUvRect JERSEY = TOP_LEFT;
constexpr KwgenUvRect TROUSERS = TOP_RIGHT;
constexpr KwgenUvRect GLOVES = BOTTOM_LEFT;
constexpr KwgenUvRect GEAR_TRIM = BOTTOM_RIGHT;
// Helmet: shell, visor, chin guard, peak.
constexpr KwgenUvRect SHELL = TOP_LEFT;
constexpr KwgenUvRect VISOR = TOP_RIGHT;
constexpr KwgenUvRect CHIN = BOTTOM_LEFT;
constexpr KwgenUvRect PEAK = BOTTOM_RIGHT;
}  // namespace gen_uv

// Number plates. On the plate texture (gen_fonts.cpp): the opaque paper
// that a three-digit number is painted on, and a patch of paper that every
// number's plate has and no digit touches.
KwgenUvRect gen_plate_paper_uv(void);
KwgenUvRect gen_plate_plain_uv(void);
// A plate centred on the frame, its faces across the frame's x axis (the
// given width) and y axis, its thickness along z: the number on both
// faces, over a core of plain paper that keeps the plate whole however
// wide the number is (gen_bike_parts.cpp).
void gen_number_plate(KwgenMesh *mesh, const KwgenFrame &frame, float width);

// Part models of one bike, each in its body's own frame (the body's rest
// position is the origin), sized from the record.
std::string gen_frame_model(const BikeInfo *info);
std::string gen_side_plates_model(const BikeInfo *info);
std::string gen_fork_upper_model(const BikeInfo *info);
std::string gen_front_plate_model(const BikeInfo *info);
std::string gen_fork_lower_model(const BikeInfo *info);
std::string gen_swingarm_model(const BikeInfo *info);
// A wheel around its axle (the body's x axis); front 0 or 1.
std::string gen_wheel_model(const BikeInfo *info, int front);

// The rider: the skinned body (nine bones at the rest points of
// rider_bone_rest_points), the first-person body (arms and legs only), the
// skinned back plate, and the head in the head transform's frame.
std::string gen_rider_body_model(const BikeInfo *info, int first_person);
std::string gen_rider_plate_model(const BikeInfo *info);
std::string gen_rider_head_model(const BikeInfo *info);

// The seven shapes every bike shares, in body frames like the models.
std::string gen_frame_shape(const BikeInfo *info);
std::string gen_fork_upper_shape(const BikeInfo *info);
std::string gen_fork_lower_shape(const BikeInfo *info);
std::string gen_swingarm_shape(const BikeInfo *info);
std::string gen_wheel_shape(const BikeInfo *info, int front);
std::string gen_rider_shape(const BikeInfo *info);

// The start gate: a hinged plate lying flat towards +z at the identity
// orientation (dropped), GEN_GATE_WIDTH across x (centred), GEN_GATE_LENGTH
// from the hinge along z and GEN_GATE_THICKNESS up from y = 0; the race
// raises it about x when it is closed.
constexpr float GEN_GATE_WIDTH = 3.2f, GEN_GATE_LENGTH = 3.4f, GEN_GATE_THICKNESS = 0.1f;
std::string gen_start_gate_model(void);
std::string gen_start_gate_shape(void);

// Textures: PNG files of four quarters (see gen_uv) and their flat normal
// and specular maps.
// variant 0 is the original; 1, 2 (and 3 for riding gear and helmets) the
// skin variants "-alt1", "-alt2" ("-alt3") the robots ride with.
std::string gen_bike_texture(const char *stem, int variant);
std::string gen_wheel_texture(int variant);
std::string gen_gear_texture(int variant);
std::string gen_helmet_texture(int variant);
// The loading screen's title image ("title.png"), 2:1.
std::string gen_title_texture(void);
std::string gen_white_texture(void);
std::string gen_start_gate_texture(void);  // PPM
std::string gen_normal_map_png(void);
std::string gen_normal_map_seq(void);      // ANIM1 of one frame
std::string gen_specular_map_png(int shine);
