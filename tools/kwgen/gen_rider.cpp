// The rider's models. The body and the back plate are skinned over the nine
// rider bones and modelled in the bones' rest pose (arms stretched out
// along x at shoulder height, legs straight down), in the rider body's
// frame; every vertex follows one bone. The head sits in the head
// transform's frame: origin at the neck, y up, facing -z.

#include "bike/bike_catalogue.h"
#include "tools/kwgen/gen_assets.h"

namespace {

using namespace gen_uv;

enum {
    BONE_LEFT_FOREARM,
    BONE_RIGHT_FOREARM,
    BONE_LEFT_UPPER_ARM,
    BONE_RIGHT_UPPER_ARM,
    BONE_LEFT_SHIN,
    BONE_RIGHT_SHIN,
    BONE_LEFT_THIGH,
    BONE_RIGHT_THIGH,
    BONE_TORSO,
};

GenV3 rest_point(const BikeInfo *b, int bone)
{
    return gen_v3(&b->bone_rest_points[3 * bone]);
}

KwgenMaterial cloth(void)
{
    return kwgen_material(6.0f, 0.25f, 0.25f, 0.25f);
}

void limb(KwgenMesh *m, int bone, GenV3 from, GenV3 to, float radius, KwgenUvRect uv)
{
    kwgen_mesh_set_bone(m, bone);
    kwgen_mesh_rod(m, from.p, to.p, radius, 10, uv);
}

void box_at(KwgenMesh *m, GenV3 centre, GenV3 size, KwgenUvRect uv)
{
    kwgen_mesh_box(m, kwgen_frame_at(centre.p[0], centre.p[1], centre.p[2]), size.p[0], size.p[1],
                   size.p[2], uv);
}

// Arms and legs in the rest pose, from the joints of the rest table and
// the record's limb lengths.
void arms_and_legs(KwgenMesh *m, const BikeInfo *b)
{
    for (int side = 0; side < 2; side++) {
        float sign = side ? 1.0f : -1.0f;
        GenV3 shoulder = rest_point(b, BONE_LEFT_UPPER_ARM + side);
        GenV3 elbow = rest_point(b, BONE_LEFT_FOREARM + side);
        GenV3 hand = elbow + gen_v3(sign * b->forearm, 0, 0);
        limb(m, BONE_LEFT_UPPER_ARM + side, shoulder, elbow + gen_v3(sign * 0.05f, 0, 0), 0.18f,
             JERSEY);
        limb(m, BONE_LEFT_FOREARM + side, elbow, hand - gen_v3(sign * 0.15f, 0, 0), 0.15f, JERSEY);
        box_at(m, hand - gen_v3(sign * 0.1f, 0, 0), gen_v3(0.3f, 0.22f, 0.26f), GLOVES);

        GenV3 hip = rest_point(b, BONE_LEFT_THIGH + side);
        GenV3 knee = rest_point(b, BONE_LEFT_SHIN + side);
        GenV3 foot = knee - gen_v3(0, b->shin, 0);
        limb(m, BONE_LEFT_THIGH + side, hip + gen_v3(0, 0.1f, 0), knee, 0.24f, TROUSERS);
        limb(m, BONE_LEFT_SHIN + side, knee, foot + gen_v3(0, 0.55f, 0), 0.2f, TROUSERS);
        // Boot up to mid-shin, its toe forward.
        box_at(m, foot + gen_v3(0, 0.35f, 0), gen_v3(0.34f, 0.7f, 0.38f), GLOVES);
        box_at(m, foot + gen_v3(0, 0.08f, -0.2f), gen_v3(0.34f, 0.16f, 0.75f), GLOVES);
    }
}

}  // namespace

std::string gen_rider_body_model(const BikeInfo *b, int first_person)
{
    KwgenMesh m;
    m.bone_count = RIDER_BONE_COUNT;
    m.bone_name = "rider";
    kwgen_mesh_begin_part(&m, cloth());
    arms_and_legs(&m, b);
    if (!first_person) {
        // The torso from the hips to the shoulders, with the hips below.
        GenV3 hip = rest_point(b, BONE_TORSO);
        GenV3 shoulder = rest_point(b, BONE_LEFT_UPPER_ARM);
        kwgen_mesh_set_bone(&m, BONE_TORSO);
        float height = shoulder.p[1] - hip.p[1] + 0.15f;
        box_at(&m, gen_v3(0, (hip.p[1] + shoulder.p[1]) * 0.5f + 0.05f, hip.p[2]),
               gen_v3(2.0f * -shoulder.p[0] + 0.1f, height, 0.6f), JERSEY);
        box_at(&m, hip + gen_v3(0, -0.05f, 0), gen_v3(0.95f, 0.45f, 0.62f), TROUSERS);
        // Neck.
        GenV3 neck_low = gen_v3(0, shoulder.p[1], hip.p[2]);
        GenV3 neck_high = neck_low + gen_v3(0, 0.3f, 0);
        kwgen_mesh_rod(&m, neck_low.p, neck_high.p, 0.16f, 8, GEAR_TRIM);
    }
    return kwgen_encode_qx(&m);
}

std::string gen_rider_plate_model(const BikeInfo *b)
{
    KwgenMesh m;
    m.bone_count = RIDER_BONE_COUNT;
    m.bone_name = "rider";
    kwgen_mesh_begin_part(&m, kwgen_material(8.0f, 0.3f, 0.3f, 0.3f));
    kwgen_mesh_set_bone(&m, BONE_TORSO);
    GenV3 hip = rest_point(b, BONE_TORSO);
    GenV3 shoulder = rest_point(b, BONE_LEFT_UPPER_ARM);
    // On the back (+z) of the jersey, upper half of the torso.
    float y = hip.p[1] + (shoulder.p[1] - hip.p[1]) * 0.6f;
    gen_number_plate(&m, kwgen_frame_at(0, y, hip.p[2] + 0.32f), 0.75f);
    return kwgen_encode_qx(&m);
}

std::string gen_rider_head_model(const BikeInfo *)
{
    KwgenMesh m;
    kwgen_mesh_begin_part(&m, kwgen_material(40.0f, 0.8f, 0.8f, 0.8f));
    kwgen_mesh_sphere(&m, kwgen_frame_at(0, 0.45f, 0.02f), 0.45f, 0.5f, 0.55f, 10, 16, SHELL);
    // Visor opening, chin guard and peak at the front (-z).
    box_at(&m, gen_v3(0, 0.5f, -0.42f), gen_v3(0.6f, 0.28f, 0.22f), VISOR);
    box_at(&m, gen_v3(0, 0.12f, -0.45f), gen_v3(0.5f, 0.25f, 0.3f), CHIN);
    KwgenFrame peak = kwgen_frame_pitch(kwgen_frame_at(0, 0.85f, -0.55f), 0.25f);
    kwgen_mesh_box(&m, peak, 0.7f, 0.05f, 0.45f, PEAK);
    return kwgen_encode_qx(&m);
}
