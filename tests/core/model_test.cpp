/*
 * Writes small model texts to a temporary folder, reads them with model_read_qx and checks the
 * parts that come back, or that a damaged text gives none. Some tests pass the parts on to CPU
 * skinning, the environment coordinates or the POV writer; the choice of a level of detail works
 * on parts built by hand instead. Parts form a list linked by next, and a test that reads a file
 * frees the whole list through its first part. Warnings are checked by noting the ring position
 * before a read and collecting what was added after it.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/stream.h"
#include "core/view_camera.h"
#include "support/test_support.h"

namespace {

// Messages printed since the mark.
std::vector<std::string> messages_since(int mark)
{
    std::vector<std::string> out;
    for (int i = mark; i != message_ring.msg_ring_next; i = (i + 1) % MSG_RING_LINES)
        out.push_back(message_ring.msg_ring[i]);
    return out;
}

// Gives the tests a folder and an empty message ring. put and put_gz return the full path, ready
// for model_read_qx.
class ModelFiles : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = test_temp_dir("model");
        msg_clear();
        runtime_settings.shaders_on = 0;
    }
    std::string put(const char *name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        test_write_file(path, text);
        return path;
    }
    std::string put_gz(const char *name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        gzFile f = gzopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        gzwrite(f, text.data(), (unsigned)text.size());
        gzclose(f);
        return path;
    }
};

int part_count(const MeshPart *m)
{
    // A null list counts as 0 parts.
    int n = 0;
    for (; m; m = m->next)
        n++;
    return n;
}

// Position, normal and uv per line. The triangle lies flat in y = 0 with its normals up, u growing
// along x and v along z.
const char *const TRIANGLE_VERTICES =
    "0 0 0  0 1 0  0 0\n"
    "1 0 0  0 1 0  1 0\n"
    "0 0 1  0 1 0  0 1\n";

std::string qx1_two_parts()
{
    // A part line holds the shininess, the brightness, three colour values and the vertex and
    // triangle counts. The second part has negative shininess and its indices reversed, so that
    // the two parts can be told apart after reading.
    return std::string("QX1\n") + "16 0.5 1 0.5 0.25 3 1\n" + TRIANGLE_VERTICES + "0 1 2\n" +
           "-1 0.8 0.2 0.4 0.6 3 1\n" + TRIANGLE_VERTICES + "2 1 0\n";
}

TEST_F(ModelFiles, Qx1PartsKeepTheirMaterialAndFlipV)
{
    MeshPart *m = model_read_qx(put("two.qx", qx1_two_parts()).c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(part_count(m), 2);
    EXPECT_EQ(m->vertex_count, 3);
    EXPECT_EQ(m->triangle_count, 1);
    EXPECT_EQ(m->bone_count, 0);
    EXPECT_EQ(m->bone_weights, nullptr);
    EXPECT_FLOAT_EQ(m->shininess, 16.0f);
    // Brightness counts only for negative shininess.
    EXPECT_FLOAT_EQ(m->colour[0], 1.0f);
    EXPECT_FLOAT_EQ(m->colour[1], 0.5f);
    EXPECT_FLOAT_EQ(m->colour[2], 0.25f);
    EXPECT_FLOAT_EQ(m->colour[3], 1.0f);
    EXPECT_FLOAT_EQ(m->uv[1], 1.0f);  // v = 1 - 0
    EXPECT_FLOAT_EQ(m->uv[5], 0.0f);  // v = 1 - 1
    EXPECT_EQ(m->display_list, 0u);

    const MeshPart *env = m->next;
    EXPECT_FLOAT_EQ(env->shininess, MODEL_SHININESS_ENVMAP);
    // For negative shininess the brightness, 0.8 here, lands in the fourth colour value; the plain
    // part above has 1 there although its file says 0.5.
    EXPECT_FLOAT_EQ(env->colour[3], 0.8f);
    EXPECT_EQ(env->env_mapped, 1);
    EXPECT_EQ(m->env_mapped, 1);  // the first part speaks for the model
    EXPECT_EQ(env->triangles[0], 2);
    EXPECT_STREQ(model_part_name(env), model_part_name(m));

    runtime_settings.reflections = 0;
    // The answer follows the reflections setting at the time of the call, so the same part gives 0
    // and then 1 without being read again.
    EXPECT_EQ(model_part_is_envmapped(m), 0);
    runtime_settings.reflections = 1;
    EXPECT_EQ(model_part_is_envmapped(m), 1);
    model_free_parts(m);
}

TEST_F(ModelFiles, Qx2KeepsTheFourStrongestWeightsAndWarnsOncePerPart)
{
    // Each vertex line carries eight numbers and then one weight per bone, six here. The first two
    // vertices have their strong bones at opposite ends, so keeping simply the first four weights
    // would fail on the second.
    std::string text = "QX2\n6 rider_skeleton\n"
                       "16 1 1 1 1 3 1\n"
                       "0 0 0 0 1 0 0 0  0.6 0.5 0.4 0.3 0.2 0.1\n"
                       "1 0 0 0 1 0 1 0  0.1 0.2 0.3 0.4 0.5 0.6\n"
                       "0 0 1 0 1 0 0 1  0 0 0 0 0 0\n"
                       "0 1 2\n";
    int mark = message_ring.msg_ring_next;
    MeshPart *m = model_read_qx(put("skin.qx", text).c_str());
    ASSERT_NE(m, nullptr);
    std::vector<std::string> said = messages_since(mark);
    // Two vertices go over the limit, yet the part gives a single warning.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("Warning: vertex with more than 4 bone influences in '"),
              std::string::npos);
    EXPECT_EQ(m->bone_count, 6);
    ASSERT_NE(m->bone_weights, nullptr);

    // Looks each expected bone up among the vertex's four slots, because the order in which the
    // slots are filled is not part of the contract. The sum runs over the stored weights and shows
    // that they were scaled back to 1 after the weaker ones were dropped.
    auto check = [&](int v, const int bones[4], const float weights[4]) {
        float sum = 0;
        for (int k = 0; k < 4; k++) {
            sum += m->bone_weights[4 * v + k];
            bool found = false;
            for (int j = 0; j < 4; j++)
                if (m->bone_indices[4 * v + j] == bones[k]) {
                    EXPECT_NEAR(m->bone_weights[4 * v + j], weights[k], 1e-6) << "vertex " << v;
                    found = true;
                }
            EXPECT_TRUE(found) << "vertex " << v << " bone " << bones[k];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6);
    };
    const int first_bones[4] = {0, 1, 2, 3};
    // The kept weights add up to 0.6 + 0.5 + 0.4 + 0.3 = 1.8, so the strongest becomes 0.6 / 1.8,
    // a third.
    const float first_weights[4] = {0.6f / 1.8f, 0.5f / 1.8f, 0.4f / 1.8f, 0.3f / 1.8f};
    check(0, first_bones, first_weights);
    const int second_bones[4] = {2, 3, 4, 5};
    const float second_weights[4] = {0.3f / 1.8f, 0.4f / 1.8f, 0.5f / 1.8f, 0.6f / 1.8f};
    check(1, second_bones, second_weights);
    // No weight at all: a quarter each on bone 0.
    for (int k = 0; k < 4; k++) {
        // Four slots per vertex put those of vertex 2 at 8 to 11. Dividing by its weight sum of 0
        // would have given NaN.
        EXPECT_FLOAT_EQ(m->bone_weights[8 + k], 0.25f);
        EXPECT_EQ(m->bone_indices[8 + k], 0);
    }
    // Rest pose copies behind the current values.
    EXPECT_FLOAT_EQ(m->positions[9 + 3], 1.0f);
    // Three vertices take nine floats, so 9 + 4 is the y of vertex 1's rest normal.
    EXPECT_FLOAT_EQ(m->normals[9 + 4], 1.0f);
    model_free_parts(m);
}

TEST_F(ModelFiles, HeaderlessFormPlainAndGzip)
{
    std::string text = std::string("3 1\n") + TRIANGLE_VERTICES + "0 1 2\n";
    // Both files are written before the loop starts. Their names differ, so the plain file cannot
    // be opened by mistake when the packed one is asked for without its ending.
    for (const std::string &path : {put("plain.qx", text), put_gz("packed.qx.gz", text)}) {
        std::string name = path;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
            name.erase(name.size() - 3);  // found through the ".gz" fallback
        MeshPart *m = model_read_qx(name.c_str());
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(part_count(m), 1);
        EXPECT_EQ(m->vertex_count, 3);
        EXPECT_EQ(m->triangle_count, 1);
        // This form has no material line, so the part gets the default shininess of 32 and plain
        // white.
        EXPECT_FLOAT_EQ(m->shininess, 32.0f);
        for (int k = 0; k < 4; k++)
            EXPECT_FLOAT_EQ(m->colour[k], 1.0f);
        EXPECT_FLOAT_EQ(m->positions[3], 1.0f);
        model_free_parts(m);
    }
}

TEST_F(ModelFiles, DamagedLaterPartIsDroppedWithTheRestKept)
{
    std::string good = std::string("16 1 1 1 1 3 1\n") + TRIANGLE_VERTICES + "0 1 2\n";
    // Each tail follows one good part. With 3 vertices the valid indices are 0 to 2, so 3 and -1
    // are both out of range. Text that does not begin like a part line simply ends the list and
    // gives no warning, which the null message stands for.
    struct Case {
        const char *what;
        std::string tail;
        const char *message;  // expected in the warning, or null
    } cases[] = {
        {"truncated", "16 1 1 1 1 3 1\n0 0 0 0 1 0", "ends early"},
        {"bad index", std::string("16 1 1 1 1 3 1\n") + TRIANGLE_VERTICES + "0 1 3\n",
         "triangle index out of range"},
        {"negative index", std::string("16 1 1 1 1 3 1\n") + TRIANGLE_VERTICES + "0 -1 2\n",
         "triangle index out of range"},
        {"huge count", "16 1 1 1 1 2000000000 1\n", "bad vertex or triangle count"},
        {"junk", "this is not a part\n", nullptr},
    };
    for (const Case &c : cases) {
        int mark = message_ring.msg_ring_next;
        MeshPart *m = model_read_qx(put("later.qx", "QX1\n" + good + c.tail).c_str());
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(part_count(m), 1) << c.what;
        std::vector<std::string> said = messages_since(mark);
        if (c.message) {
            ASSERT_EQ(said.size(), 1u) << c.what;
            EXPECT_NE(said[0].find(c.message), std::string::npos) << said[0];
        } else {
            EXPECT_TRUE(said.empty()) << c.what;
        }
        model_free_parts(m);
    }
}

TEST_F(ModelFiles, HostileFilesAreRefused)
{
    // The counts come first, so this text can finish a QX1 part line as well as open a headerless
    // file.
    std::string tri = std::string("3 1\n") + TRIANGLE_VERTICES;
    // All of these fail in the first part, where nothing good has been read yet, so the result is
    // null and not a shortened list. The binary case is built with an explicit length of 16;
    // without it the string would end at the first zero byte.
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"version 3", "QX3\n16 1 1 1 1 " + tri + "0 1 2\n"},
        {"no part", "QX1\n"},
        {"negative vertices", "QX1\n16 1 1 1 1 -3 1\n"},
        {"negative triangles", "QX1\n16 1 1 1 1 3 -1\n" + std::string(TRIANGLE_VERTICES)},
        {"huge counts", "QX1\n16 1 1 1 1 2147483647 2147483647\n0 0 0"},
        {"index past the end", "QX1\n16 1 1 1 1 " + tri + "0 1 3\n"},
        {"index far away", "QX1\n16 1 1 1 1 " + tri + "0 1 1000000\n"},
        {"too many bones", "QX2\n" + std::to_string(MAX_BONE + 1) + " s\n16 1 1 1 1 1 0\n" +
                               "0 0 0 0 1 0 0 0" + std::string(2 * (MAX_BONE + 1), ' ')},
        {"negative bones", "QX2\n-2 s\n16 1 1 1 1 1 0\n0 0 0 0 1 0 0 0\n"},
        {"missing weights", "QX2\n2 s\n16 1 1 1 1 1 0\n0 0 0 0 1 0 0 0 1\n"},
        {"headerless short", "3 1\n0 0 0 0 1 0 0 0\n"},
        {"headerless huge", "2000000000 2000000000\n1 2 3\n"},
        {"headerless bad index", tri + "0 1 5\n"},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const Case &c : cases) {
        MeshPart *m = model_read_qx(put("hostile.qx", c.text).c_str());
        EXPECT_EQ(m, nullptr) << c.what;
        // The pointer is null whenever the check above holds, so model_free_parts has to accept
        // null.
        model_free_parts(m);
    }
    EXPECT_EQ(model_read_qx((dir + "/missing.qx").c_str()), nullptr);
}

TEST_F(ModelFiles, TangentsFollowTheUvsAndDegenerateUvsTakeTheLongerEdge)
{
    std::string text = "QX1\n"
                       "16 1 1 1 1 3 1\n"
                       "0 0 0 0 1 0 0 0\n"
                       "1 0 0 0 1 0 1 0\n"
                       "0 0 1 0 1 0 0 1\n"
                       "0 1 2\n"
                       "16 1 1 1 1 3 1\n"
                       "0 0 0 0 1 0 0.5 0.5\n"
                       "0 0 1 0 1 0 0.5 0.5\n"
                       "2 0 0 0 1 0 0.5 0.5\n"
                       "0 1 2\n";
    MeshPart *m = model_read_qx(put("tan.qx", text).c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(part_count(m), 2);
    // u runs along +x, but with v flipped the frame is mirrored and the
    // tangent turns round.
    for (int v = 0; v < 3; v++) {
        // After the flip the uv steps along the two edges from vertex 0 are (1, 0) and (0, -1).
        // Their determinant is 1 * -1 - 0 * 0 = -1, and the edge along +x comes out as -1.
        EXPECT_NEAR(m->tangents[3 * v], -1.0f, 1e-6);
        EXPECT_NEAR(m->tangents[3 * v + 1], 0.0f, 1e-6);
        EXPECT_NEAR(m->tangents[3 * v + 2], 0.0f, 1e-6);
    }
    // All three uvs are equal and give no direction. The edges from vertex 0 are (0, 0, 1) and (2,
    // 0, 0); the second is longer and becomes (1, 0, 0) at unit length. The edge between vertices
    // 1 and 2 is longer still but does not count.
    const MeshPart *flat = m->next;
    for (int v = 0; v < 3; v++) {
        EXPECT_NEAR(flat->tangents[3 * v], 1.0f, 1e-6);
        EXPECT_NEAR(flat->tangents[3 * v + 1], 0.0f, 1e-6);
        EXPECT_NEAR(flat->tangents[3 * v + 2], 0.0f, 1e-6);
    }
    model_free_parts(m);
}

TEST_F(ModelFiles, CpuSkinningMovesAndTurnsByTheWeightedBones)
{
    // The last two numbers of a vertex are its bone weights: 0 1 puts vertex 0 wholly on bone 1,
    // and 1 1 is scaled to a half on each. No triangles are needed for skinning.
    std::string text = "QX2\n2 s\n"
                       "16 1 1 1 1 2 0\n"
                       "2 0 0  1 0 0  0 0  0 1\n"
                       "2 0 0  0 1 0  0 0  1 1\n";
    MeshPart *m = model_read_qx(put("bones.qx", text).c_str());
    ASSERT_NE(m, nullptr);
    // Bone 1 rests at x = 1 and is moved to x = 5. A vertex is taken relative to the bone's rest
    // centre, turned, and then added to the new place: x = 2 gives d = 2 - 1 = 1.
    const float bone_c[6] = {0, 0, 0, 1, 0, 0};
    const float bone_t[6] = {0, 0, 0, 5, 0, 0};
    const float bone_r[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1,    // bone 0: identity
                              0, 0, -1, 0, 1, 0, 1, 0, 0};  // bone 1: rows R0 R1 R2
    model_skin_part_cpu(m, bone_c, bone_t, bone_r);
    // Vertex 0 on bone 1: 5 + d.x R0 with d = (1, 0, 0).
    EXPECT_FLOAT_EQ(m->positions[0], 5.0f);
    EXPECT_FLOAT_EQ(m->positions[1], 0.0f);
    EXPECT_FLOAT_EQ(m->positions[2], -1.0f);
    // Normals are only turned, not moved: (1, 0, 0) becomes R0, which is (0, 0, -1).
    EXPECT_FLOAT_EQ(m->normals[0], 0.0f);
    EXPECT_FLOAT_EQ(m->normals[2], -1.0f);
    // Vertex 1 half on each: (2, 0, 0) and (5, 0, -1) averaged.
    EXPECT_FLOAT_EQ(m->positions[3], 3.5f);
    EXPECT_FLOAT_EQ(m->positions[5], -0.5f);
    // This normal points along y, which both bones leave as it is, so blending keeps its length at
    // 1.
    EXPECT_FLOAT_EQ(m->normals[4], 1.0f);
    // The rest pose is untouched, so skinning again gives the same.
    EXPECT_FLOAT_EQ(m->positions[6], 2.0f);
    model_skin_part_cpu(m, bone_c, bone_t, bone_r);
    EXPECT_FLOAT_EQ(m->positions[0], 5.0f);
    model_free_parts(m);
}

TEST_F(ModelFiles, EnvironmentCoordinatesArePolarAroundUpAndNeverNan)
{
    std::string text = "QX1\n-1 1 1 1 1 1 0\n0 0 0  0 1 0  0 0\n";
    MeshPart *m = model_read_qx(put("env.qx", text).c_str());
    ASSERT_NE(m, nullptr);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float origin[3] = {0, 0, 0};
    // The distance from the centre of the map grows with the angle between the reflection and up,
    // reaching 0.5 at 180 degrees. Seen from x = -10 over a normal pointing up, the reflection
    // runs along +x at 90 degrees, so u = 0.5 + 0.25 = 0.75. Straight down has no sideways
    // direction and is expected at u = 1; with the eye on the surface there is no view direction
    // either, and the centre is expected.
    struct Case {
        const char *what;
        float eye[3];
        float normal[3];
        float u, v;
    } cases[] = {
        {"reflects straight up: centre", {0, 10, 0}, {0, 1, 0}, 0.5f, 0.5f},
        {"sideways: a quarter turn out", {-10, 0, 0}, {0, 1, 0}, 0.75f, 0.5f},
        {"straight down: the rim", {0, 10, 0}, {1, 0, 0}, 1.0f, 0.5f},
        {"eye on the surface", {0, 0, 0}, {0, 1, 0}, 0.5f, 0.5f},
        {"zero normal, eye on the surface", {0, 0, 0}, {0, 0, 0}, 0.5f, 0.5f},
    };
    for (const Case &c : cases) {
        // The model has a single vertex, so one normal is all there is to replace between cases.
        memcpy(m->normals, c.normal, sizeof c.normal);
        model_envmap_coords(m, c.eye, origin, identity);
        EXPECT_TRUE(std::isfinite(m->uv[0]) && std::isfinite(m->uv[1])) << c.what;
        EXPECT_NEAR(m->uv[0], c.u, 1e-6) << c.what;
        EXPECT_NEAR(m->uv[1], c.v, 1e-6) << c.what;
    }
    // The object's rotation turns the object frame back to the world: an
    // object turned about y sees the same world reflection.
    const float turned[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    const float eye[3] = {-10, 0, 0};
    // The last case left a zero normal behind, so the upward one is put back. A turn about y does
    // not change it, which is why the sideways case's result is expected again.
    m->normals[0] = 0;
    m->normals[1] = 1;
    m->normals[2] = 0;
    model_envmap_coords(m, eye, origin, turned);
    EXPECT_NEAR(m->uv[0], 0.75f, 1e-6);
    EXPECT_NEAR(m->uv[1], 0.5f, 1e-6);
    model_free_parts(m);
}

TEST(ModelLevels, ChoiceFollowsTheDistancesBiasAndScale)
{
    // These parts live on the stack and are linked by hand, so they must not go to
    // model_free_parts. Value initialisation leaves the remaining fields zero, including the last
    // level's lod_next.
    MeshPart full{}, lod3{}, lod5{};
    full.lod_next = &lod3;
    lod3.lod_distance = 8;
    lod3.lod_next = &lod5;
    lod5.lod_distance = 32;
    view_camera.position[0] = view_camera.position[1] = view_camera.position[2] = 0;
    // The bias is added to the distance and the scale multiplies it, and a level starts when the
    // result reaches its lod_distance. With bias 4, a distance of 28 gives 32 and selects lod5;
    // with scale 2, a distance of 16 does the same. No case changes both settings, so the order in
    // which they are applied is left open.
    struct Case {
        float bias, scale, distance;
        const MeshPart *want;
    } cases[] = {
        {0, 1, 0, &full},     {0, 1, 7.9f, &full}, {0, 1, 8, &lod3},    {0, 1, 31.9f, &lod3},
        {0, 1, 32, &lod5},    {0, 1, 500, &lod5},  {4, 1, 3.9f, &full}, {4, 1, 4, &lod3},
        {4, 1, 28, &lod5},    {10, 1, 0, &lod3},   {10, 1, 21.9f, &lod3}, {40, 1, 0, &lod5},
        {0, 2, 3.9f, &full},  {0, 2, 4, &lod3},    {0, 2, 16, &lod5},   {0, 0.5f, 31.9f, &lod3},
    };
    for (const Case &c : cases) {
        runtime_settings.lod_bias = c.bias;
        runtime_settings.lod_scale = c.scale;
        // The camera stands at the origin, so the length of this vector is the distance itself.
        const float pos[3] = {0, 0, -c.distance};
        EXPECT_EQ(model_choose_lod(&full, pos), c.want)
            << "bias " << c.bias << " scale " << c.scale << " distance " << c.distance;
    }
    // The settings are shared by the whole program, so the neutral values go back for the tests
    // that follow.
    runtime_settings.lod_bias = 0;
    runtime_settings.lod_scale = 1;
    // Without a position there is no distance to judge by, and the full model is used.
    EXPECT_EQ(model_choose_lod(&full, nullptr), &full);
}

TEST_F(ModelFiles, PovMeshBlockMatchesTheGoldenText)
{
    MeshPart *m = model_read_qx(put("pov.qx", qx1_two_parts()).c_str());
    ASSERT_NE(m, nullptr);
    std::string out = dir + "/mesh.pov";
    Stream *s = fs_open(out.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    model_write_pov_mesh2(m, s);
    // Closed before the file is read back, so that no written text is still held in a buffer.
    fs_close(s);
    // Only the first part of the two is written: the second one's face 2,1,0 does not appear. The
    // v values are the flipped ones held in memory, so the file's 0 shows as 1. The last entry of
    // each list has no comma.
    const char *golden = "mesh2 {\n"
                         "\tvertex_vectors {\n"
                         "\t\t3\n"
                         "\t\t<0.000000,0.000000,0.000000>,\n"
                         "\t\t<1.000000,0.000000,0.000000>,\n"
                         "\t\t<0.000000,0.000000,1.000000>\n"
                         "\t}\n"
                         "\tnormal_vectors {\n"
                         "\t\t3\n"
                         "\t\t<0.000000,1.000000,0.000000>,\n"
                         "\t\t<0.000000,1.000000,0.000000>,\n"
                         "\t\t<0.000000,1.000000,0.000000>\n"
                         "\t}\n"
                         "\tuv_vectors {\n"
                         "\t\t3\n"
                         "\t\t<0.000000,1.000000>,\n"
                         "\t\t<1.000000,1.000000>,\n"
                         "\t\t<0.000000,0.000000>\n"
                         "\t}\n"
                         "\tface_indices {\n"
                         "\t\t1\n"
                         "\t\t<0,1,2>\n"
                         "\t}\n"
                         "}\n";
    EXPECT_EQ(test_read_file(out), golden);
    model_free_parts(m);
}

}  // namespace
