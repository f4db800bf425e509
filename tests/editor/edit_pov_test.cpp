// The POV-Ray scene export: identifiers from file names, one mesh
// declaration per model, the statues and billboards unions and the ground,
// checked against a golden "track.pov".

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "core/stream.h"
#include "editor/edit_pov.h"
#include "support/test_terrain.h"
#include "world/track_fixture.h"
#include "world/track_state.h"

namespace {

// The writer under test only knows streams, so its output goes through a file named "id" in the
// test folder. The stream has to be closed before the read, or buffered bytes could be missing
// from the result.
std::string identifier(const char *name)
{
    FsFolders folders("pov_identifier");
    std::string path = folders.home + "id";
    Stream *s = fs_open(path.c_str(), "wb");
    edit_pov_identifier(s, name);
    fs_close(s);
    return test_read_file(path);
}

TEST(EditPov, IdentifiersFromFileNames)
{
    // Folder and last extension go, and other dots and dashes turn into underscores. A ".qx" name
    // or a leading digit gets one underscore in front, and both together still get one: "9tree.qx"
    // gives "_9tree", while "@flags.png" stays "flags".
    const struct {
        const char *name, *identifier;
    } cases[] = {
        {"@statues/rock1.qx", "_rock1"},
        {"9tree.qx", "_9tree"},
        {"@flags.png", "flags"},
        {"@a/b/hay-bale.v2.qx", "_hay_bale_v2"},
        {"plain", "plain"},
        {"@7up", "_7up"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(identifier(c.name), c.identifier) << c.name;
}

// One triangle, so that the mesh block is short and whole.
struct Triangle {
    float positions[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};
    float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    float uv[6] = {0, 0, 1, 0, 0, 0.5f};
    int triangles[3] = {0, 1, 2};
    // The part receives bare pointers into this object, so the Triangle must stay in place and
    // outlive every export that reads the part.
    void fill(MeshPart *part)
    {
        part->vertex_count = 3;
        part->triangle_count = 1;
        part->positions = positions;
        part->normals = normals;
        part->uv = uv;
        part->triangles = triangles;
    }
};

struct PovTrack : TrackFolder {
    // Nine samples a side at 4 ft make a 32 ft field. Heights run from -1 at (0, 0) to 7 at (8,
    // 8), which is where the ground block's scale of 8 and shift of -1 come from.
    TestField field = test_field(2, 4.0f, [](int i, int j) { return (float)(i + j) * 0.5f - 1.0f; });
    Triangle triangle;
    PovTrack(const char *name) : TrackFolder(name)
    {
        track_world.active_terrain = field.get();
    }
    std::string export_text()
    {
        // A failed export is recorded and the text is still read, since gtest's ASSERT macros
        // cannot be used in a function that returns a value.
        EXPECT_EQ(edit_export_pov(), 1);
        return saved("track.pov");
    }
};

TEST(EditPov, TrackWithoutObjectsHasNoStatues)
{
    PovTrack track("pov_no_objects");
    track_add_sprite(3, 1, 4, 2, 1, "@flag.png");
    track_add_sprite(5, 0, 5, 2, 1, nullptr);  // no texture: left out
    std::string text = track.export_text();
    EXPECT_EQ(text.find("statues"), std::string::npos);
    // The sprite stands 1 ft above ground that is -0.125 ft high at (3, 4), hence 0.875. With no
    // statues their union is absent, not empty.
    EXPECT_EQ(text,
              "#declare billboards = union {\n"
              "object {\n\tflag()\n\ttranslate <3.000000,0.875000,4.000000>\n}\n"
              "}\n"
              "#declare ground = height_field {\n\tpng \"terrain.png\"\n"
              "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n"
              "\tscale <32.000000,8.000000,32.000000>\n"
              "\ttranslate <0,-1.000000,0>\n}\n");
}

TEST(EditPov, WholeFileAgainstTheGoldenOne)
{
    PovTrack track("pov_golden");
    int a = track_add_statue(8, 0, 8, 0, "@statues/rock1.qx", "@statues/rock.PPM", nullptr);
    track.triangle.fill(((TrackObject *)util_array_at(&track_world.track_objects, a))->model);
    track_add_statue(16, 1, 12, 1.5f, "@statues/rock1.qx", "@statues/rock.ppm", nullptr);
    int c = track_add_statue(20, 0, 4, 0, "9tree.qx", nullptr, nullptr);
    track.triangle.fill(((TrackObject *)util_array_at(&track_world.track_objects, c))->model);
    track_add_statue(4, 0, 4, 0, nullptr, "@lost.png", nullptr);  // no model: left out
    track_add_sprite(10, 2, 10, 4, 0.5f, "#ff0000#@signs/banner.png");

    std::string text = track.export_text();
    std::string golden =
        test_read_file(std::string(getenv("KW_SOURCE_DIR")) + "/tests/editor/data/track.pov");
    // The match is byte for byte, so a change in number format, spacing or block order needs a new
    // golden file.
    EXPECT_EQ(text, golden);
    // The one model met twice is declared once.
    EXPECT_EQ(text.find("#declare _rock1"), text.rfind("#declare _rock1"));
}

TEST(EditPov, RefusedFolderWritesNothing)
{
    PovTrack track("pov_refused");
    // A leading "..", an absolute path, and a path that climbs out after starting inside.
    for (const char *folder : {"../t", "/tmp/t", "t/../../x"}) {
        track_world.track_folder = folder;
        EXPECT_EQ(edit_export_pov(), 0) << folder;
    }
    track_world.track_folder = nullptr;
    EXPECT_EQ(edit_export_pov(), 0);
    track_world.track_folder = "t";
}

}  // namespace
