// Bikes with the game's own texture, model and shape caches on a real GL
// context and the generated sample content: every catalogue bike finds all
// of its assets, and the default number plate is black on white.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_assets.h"
#include "bike_test_world.h"
#include "core/files.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/texture.h"
#include "support/fake_digit_font.h"
#include "support/gl_harness.h"
#include "support/test_support.h"

namespace {

const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

class BikeAssetsGl : public BikeWorldTest {
protected:
    bool framed = false;

    void SetUp() override
    {
        BikeWorldTest::SetUp();
        bike_set_asset_services(nullptr);  // the game's caches
        const char *game = getenv("KW_GAME_DIR");
        ASSERT_NE(game, nullptr);
        setenv("KW_HOME", game, 1);
        setenv("XDG_DATA_HOME", (test_temp_dir("bike_assets_gl") + "/xdg").c_str(), 1);
        fs_reset();
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        framed = true;
        static bool probed;
        if (!probed) {
            gfx_init_extensions();
            probed = true;
        }
        runtime_settings.texture_detail = 0;
        runtime_settings.shaders_on = 1;   // the normal and specular maps too
        runtime_settings.verbose = 1;      // a missing texture is reported
        msg_clear();
    }
    void TearDown() override
    {
        if (framed) {
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
            gl_harness_end_frame();
        }
        runtime_settings.verbose = 0;
        BikeWorldTest::TearDown();
        fs_reset();
    }
};

TEST_F(BikeAssetsGl, EveryCatalogueBikeFindsAllItsAssets)
{
    for (int i = 0; bike_catalogue[i]; i++) {
        const BikeInfo *info = bike_catalogue[i];
        SCOPED_TRACE(info->name);
        msg_clear();
        BikeObject *bike = bike_create(info->name, i, "12", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
        const MeshPart *models[] = {
            bike->frame_model,       bike->side_plates_model, bike->fork_upper_model,
            bike->front_plate_model, bike->fork_lower_model,  bike->swingarm_model,
            bike->front_wheel_model, bike->rear_wheel_model,  bike->head_model,
            bike->body_model,        bike->body_fp_model,     bike->rider_plate_model,
        };
        for (size_t k = 0; k < sizeof models / sizeof models[0]; k++)
            EXPECT_NE(models[k], nullptr) << "model " << k;
        const ShapeInstance *shapes[] = {
            bike->frame_shape,     bike->fork_upper_shape,  bike->fork_lower_shape,
            bike->swingarm_shape,  bike->front_wheel_shape, bike->rear_wheel_shape,
            bike->rider_shape,
        };
        for (size_t k = 0; k < sizeof shapes / sizeof shapes[0]; k++)
            EXPECT_NE(shapes[k], nullptr) << "shape " << k;
        const unsigned int textures[] = {
            bike->bike_texture,      bike->bike_normal_map,   bike->bike_specular_map,
            bike->wheel_texture,     bike->wheel_normal_map,  bike->wheel_specular_map,
            bike->gear_texture,      bike->gear_normal_map,   bike->gear_specular_map,
            bike->helmet_texture,    bike->helmet_normal_map, bike->helmet_specular_map,
            bike->number_plate_texture,
        };
        for (size_t k = 0; k < sizeof textures / sizeof textures[0]; k++)
            EXPECT_NE(textures[k], 0u) << "texture " << k;
        EXPECT_STREQ(bike_get_graphics_texture_name(bike), info->assets.bike_texture);
        EXPECT_STREQ(model_part_name(bike->frame_model), info->assets.frame_model);

        // Nothing was missing. The map searches try a ".seq" first; only
        // those first tries may be absent.
        for (int m = 0; m < message_ring.msg_ring_next; m++) {
            std::string line = message_ring.msg_ring[m];
            EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
            if (line.find("Can't open") != std::string::npos) {
                EXPECT_NE(line.find(".seq\""), std::string::npos) << line;
            }
        }
        bike_free(bike);
    }
}

// A glyph the way the digit font draws one: white strokes on a black cell,
// both opaque. The left half of the image is stroke, the right half cell.
void paint_glyph(unsigned char *pixels, int width, int height)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned char *p = pixels + ((size_t)y * width + x) * 4;
            p[0] = p[1] = p[2] = x < width / 2 ? 255 : 0;
            p[3] = 255;
        }
}

TEST_F(BikeAssetsGl, DefaultNumberPlateIsBlackOnWhite)
{
    BikeObject *bike;
    {
        FakeDigitFont font(BIKE_PLATE_SIDE, BIKE_PLATE_SIDE, paint_glyph);
        bike = bike_create("cr125", 0, "7", nullptr, nullptr, nullptr, nullptr);
    }
    ASSERT_NE(bike->number_plate_texture, 0u);

    std::vector<unsigned char> px(BIKE_PLATE_SIDE * BIKE_PLATE_SIDE * 4);
    glBindTexture(GL_TEXTURE_2D, bike->number_plate_texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    auto at = [&](int x, int y) { return &px[((size_t)y * BIKE_PLATE_SIDE + x) * 4]; };
    const unsigned char *digit = at(BIKE_PLATE_SIDE / 4, BIKE_PLATE_SIDE / 2);
    const unsigned char *paper = at(3 * BIKE_PLATE_SIDE / 4, BIKE_PLATE_SIDE / 2);
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(digit[c], 0) << c;
        EXPECT_EQ(paper[c], 255) << c;
    }
    EXPECT_EQ(digit[3], 255);
    EXPECT_EQ(paper[3], 255);

    // Freeing the bike deletes its plate and takes it off the count.
    int before = tex_memory_bytes;
    GLuint plate = bike->number_plate_texture;
    bike_free(bike);
    EXPECT_FALSE(glIsTexture(plate));
    EXPECT_EQ(before - tex_memory_bytes, 87380);
}

}  // namespace
