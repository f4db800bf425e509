// The program slots over a recording stand-in for the GL shader-object
// functions, so the bookkeeping can be checked without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/gl_probe.h"
#include "core/shader.h"
#include "platform/qwil_base.h"
#include "support/test_support.h"

namespace {

// One record serves shaders and programs alike, with the flags telling them apart. Deletions are
// counted rather than flagged, so that a double delete shows up as 2.
struct FakeObject {
    bool vertex = false, fragment = false, program = false;
    std::string source;
    std::vector<GLhandleARB> attached;
    int deleted = 0;
};

// One recorded glUniform call. Integer calls fill ivalue and leave values empty; float calls fill
// values and set ivalue to 0. The count is in array elements, so three matrices have count 3 and
// 27 values.
struct FakeUniform {
    GLhandleARB program;
    std::string name;
    std::string call;
    int count;
    std::vector<float> values;
    int ivalue;
};

struct FakeGl {
    std::map<GLhandleARB, FakeObject> objects;
    GLhandleARB next = 1;
    GLhandleARB bound = 0;
    std::vector<GLhandleARB> use_calls;
    std::vector<FakeUniform> uniforms;
    int lookups = 0;
    int fail_compile_object = 0;  // handle whose compile fails
    int fail_link_count = 0;      // the n-th program link fails (1 = first)
    int links = 0;
    std::string fail_log = "0:3(1): error: syntax error";
};

FakeGl fake;

GLhandleARB fake_create_shader(GLenum type)
{
    GLhandleARB h = fake.next++;
    FakeObject &o = fake.objects[h];
    o.vertex = type == GL_VERTEX_SHADER_ARB;
    o.fragment = type == GL_FRAGMENT_SHADER_ARB;
    return h;
}

GLhandleARB fake_create_program(void)
{
    GLhandleARB h = fake.next++;
    fake.objects[h].program = true;
    return h;
}

void fake_shader_source(GLhandleARB h, GLsizei count, const GLcharARB **text, const GLint *)
{
    // The length array is ignored, so each piece of text has to end in a zero. The pieces are
    // joined, which lets a test check the start of the complete source.
    for (GLsizei i = 0; i < count; i++)
        fake.objects[h].source += text[i];
}

void fake_compile(GLhandleARB) {}
void fake_link(GLhandleARB) { fake.links++; }

void fake_attach(GLhandleARB p, GLhandleARB s) { fake.objects[p].attached.push_back(s); }

void fake_detach(GLhandleARB p, GLhandleARB s)
{
    auto &a = fake.objects[p].attached;
    // The first match is removed and the function returns at once, since the erase has shifted the
    // later elements. Falling out of the loop means the handle was not attached, and that fails
    // the test.
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] == s) {
            a.erase(a.begin() + (long)i);
            return;
        }
    ADD_FAILURE() << "detach of an object not attached";
}

// Indexing the map adds a record for an unknown handle, so a stray delete, even of 0, raises the
// object count that the failure tests compare.
void fake_delete(GLhandleARB h) { fake.objects[h].deleted++; }

// Shaders fail by handle, programs by order of linking. The link counter names the right program
// only if its status is asked for after its own link and before the next one, which is how a build
// that goes slot by slot behaves.
bool fake_failing(GLhandleARB h)
{
    const FakeObject &o = fake.objects[h];
    if (o.program)
        return fake.links == fake.fail_link_count;
    return (int)h == fake.fail_compile_object;
}

void fake_get_param(GLhandleARB h, GLenum pname, GLint *out)
{
    bool failing = fake_failing(h);
    // GL counts the terminating zero in the log length, hence the + 1: the default message of 27
    // characters reports 28. A successful object reports 0, meaning no log.
    if (pname == GL_OBJECT_INFO_LOG_LENGTH_ARB)
        *out = failing ? (GLint)fake.fail_log.size() + 1 : 0;
    else if (pname == GL_OBJECT_COMPILE_STATUS_ARB || pname == GL_OBJECT_LINK_STATUS_ARB)
        *out = failing ? 0 : 1;
    else
        *out = 0;
}

void fake_info_log(GLhandleARB h, GLsizei max, GLsizei *length, GLcharARB *text)
{
    std::string log = fake_failing(h) ? fake.fail_log : "";
    // One byte of max is kept for the terminator, so max must be at least 1. The length handed
    // back leaves the terminator out, unlike the length query above.
    size_t n = std::min(log.size(), (size_t)max - 1);
    memcpy(text, log.data(), n);
    text[n] = '\0';
    *length = (GLsizei)n;
}

void fake_use(GLhandleARB h)
{
    fake.bound = h;
    fake.use_calls.push_back(h);
}

// Locations encode the program and the uniform's name.
std::map<GLint, std::string> fake_location_names;

// Each lookup makes a new location, even for a name asked for before: program 3 gets 300 if
// nothing has been looked up yet, and 301 after one lookup. Locations stay distinct while there
// are fewer than 100 names. The lookup counter is what shows whether the slot code keeps its
// locations.
GLint fake_location(GLhandleARB p, const GLcharARB *name)
{
    fake.lookups++;
    GLint loc = (GLint)(p * 100 + fake_location_names.size());
    fake_location_names[loc] = name;
    return loc;
}

void fake_record(const char *call, GLint loc, int count, const float *v, int per, int iv)
{
    FakeUniform u;
    // As in GL, the value goes to the bound program, whatever program the location came from. A
    // location that was never handed out is recorded under the name "?".
    u.program = fake.bound;
    u.name = fake_location_names.count(loc) ? fake_location_names[loc] : "?";
    u.call = call;
    u.count = count;
    if (v)
        u.values.assign(v, v + count * per);
    u.ivalue = iv;
    fake.uniforms.push_back(u);
}

void fake_uniform1i(GLint loc, GLint v) { fake_record("1i", loc, 1, nullptr, 0, v); }
void fake_uniform3fv(GLint loc, GLsizei n, const GLfloat *v) { fake_record("3fv", loc, n, v, 3, 0); }
void fake_uniform_matrix3fv(GLint loc, GLsizei n, GLboolean transpose, const GLfloat *v)
{
    // The matrix must already be in column order when it gets here, as no transpose is asked of
    // GL.
    EXPECT_EQ(transpose, GL_FALSE);
    fake_record("m3fv", loc, n, v, 9, 0);
}

class Shaders : public testing::Test {
protected:
    std::string log_path;
    void SetUp() override
    {
        log_path = test_temp_dir("shader") + "/log.txt";
        setenv("QWIL_LOGFILE", log_path.c_str(), 1);
        qwil_log_reset();
        fake = FakeGl{};
        fake_location_names.clear();
        gl_caps = GlCaps{};
        gl_caps.arb_vertex_shader = 1;
        gl_caps.arb_fragment_shader = 1;
        // The table is emptied before it is filled, so just the functions listed here are
        // available to the code under test.
        gl_procs = GlProcs{};
        gl_procs.glCreateShaderObjectARB = fake_create_shader;
        gl_procs.glCreateProgramObjectARB = fake_create_program;
        gl_procs.glShaderSourceARB = fake_shader_source;
        gl_procs.glCompileShaderARB = fake_compile;
        gl_procs.glLinkProgramARB = fake_link;
        gl_procs.glAttachObjectARB = fake_attach;
        gl_procs.glDetachObjectARB = fake_detach;
        gl_procs.glDeleteObjectARB = fake_delete;
        gl_procs.glGetObjectParameterivARB = fake_get_param;
        gl_procs.glGetInfoLogARB = fake_info_log;
        gl_procs.glUseProgramObjectARB = fake_use;
        gl_procs.glGetUniformLocationARB = fake_location;
        gl_procs.glUniform1iARB = fake_uniform1i;
        gl_procs.glUniform3fvARB = fake_uniform3fv;
        gl_procs.glUniformMatrix3fvARB = fake_uniform_matrix3fv;
        shader_slots = ShaderSlots{};
    }
    void TearDown() override
    {
        gl_procs = GlProcs{};
        gl_caps = GlCaps{};
        shader_slots = ShaderSlots{};
        qwil_log_reset();
        unsetenv("QWIL_LOGFILE");
    }
    // Finds the slot that holds a program, or -1. Handle 0 gives slot 0, because the fixed
    // pipeline's slot holds 0.
    int slot_of(GLhandleARB program)
    {
        for (int i = 0; i < SHADER_SLOT_COUNT; i++)
            if (shader_slots.program[i] == program)
                return i;
        return -1;
    }
    void expect_everything_deleted()
    {
        for (auto &[h, o] : fake.objects) {
            // Exactly one delete is wanted: 0 would be a leak and 2 a double delete. The empty
            // list below also requires every shader to have been detached from its program.
            EXPECT_EQ(o.deleted, 1) << "object " << h;
            EXPECT_TRUE(o.attached.empty()) << "object " << h;
        }
        for (int i = 0; i < SHADER_SLOT_COUNT; i++) {
            EXPECT_EQ(shader_slots.program[i], 0u);
            EXPECT_EQ(shader_slots.vertex_shader[i], 0u);
            EXPECT_EQ(shader_slots.fragment_shader[i], 0u);
        }
    }
};

TEST_F(Shaders, InitBuildsSevenProgramsAndSetsSamplers)
{
    ASSERT_EQ(shader_init(), 1);
    EXPECT_EQ(shader_slots.program[0], 0u);
    std::set<GLhandleARB> seen;
    for (int i = 1; i < SHADER_SLOT_COUNT; i++) {
        GLhandleARB p = shader_slots.program[i];
        ASSERT_NE(p, 0u) << i;
        // The insert reports false for a handle already seen, so two slots cannot share a program.
        EXPECT_TRUE(seen.insert(p).second);
        const FakeObject &vs = fake.objects[shader_slots.vertex_shader[i]];
        const FakeObject &fs = fake.objects[shader_slots.fragment_shader[i]];
        EXPECT_TRUE(vs.vertex);
        EXPECT_TRUE(fs.fragment);
        // A backward search limited to position 0 finds the text only at the very start, so the
        // define has to come before everything else in the source.
        EXPECT_EQ(vs.source.rfind("#define MAX_BONE 10\n", 0), 0u) << i;
        EXPECT_EQ(fs.source.rfind("#define MAX_BONE 10\n", 0), 0u) << i;
        EXPECT_EQ(fake.objects[p].attached,
                  (std::vector<GLhandleARB>{shader_slots.vertex_shader[i],
                                            shader_slots.fragment_shader[i]}));
    }

    std::vector<std::string> samplers;
    for (const FakeUniform &u : fake.uniforms) {
        ASSERT_EQ(u.call, "1i");
        samplers.push_back(std::to_string(slot_of(u.program)) + " " + u.name + "=" +
                           std::to_string(u.ivalue));
    }
    // Only samplers on units other than 0 are set, seven in all. The ones named tex are left
    // alone, since a uniform starts at 0 after linking.
    EXPECT_EQ(samplers, (std::vector<std::string>{"3 nmap=1", "4 nmap=1", "5 nmap=1", "5 smap=2",
                                                  "6 base=1", "7 nmap=1", "7 smap=2"}));
    EXPECT_EQ(shader_slots.current, SHADER_FIXED);
    EXPECT_EQ(fake.bound, 0u);
    // Bone and environment locations are not looked up during init; -1 marks them as not yet known
    // until their first use.
    for (int i = 0; i < SHADER_SLOT_COUNT; i++)
        EXPECT_EQ(shader_slots.nbones_loc[i], -1);
    EXPECT_EQ(shader_slots.envmat_loc[0], -1);
    EXPECT_EQ(shader_slots.envmat_loc[1], -1);
}

TEST_F(Shaders, CompileFailureDeletesEverythingBuilt)
{
    // Objects are made two shaders then one program per slot: slots 1 and 2
    // take handles 1-6, slot 3's fragment shader is handle 8.
    fake.fail_compile_object = 8;
    EXPECT_EQ(shader_init(), 0);
    expect_everything_deleted();
    // Handles 7 and 8 are slot 3's two shaders, so a total of 8 means that neither its program nor
    // any later slot was begun.
    EXPECT_EQ(fake.objects.size(), 8u);  // nothing made after the failure
    EXPECT_EQ(shader_slots.current, SHADER_FIXED);
    // No program was ever bound, so the samplers are not set until all the programs have been
    // built.
    EXPECT_TRUE(fake.use_calls.empty());
    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("fragment shader status for norm_lit:\n" + fake.fail_log + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("vertex shader status"), std::string::npos);
}

TEST_F(Shaders, LinkFailureOfLastProgramDeletesEverything)
{
    // The seventh link belongs to the last slot. By then three objects exist for each of seven
    // slots, which gives the 21 below, and all of them have to be given back.
    fake.fail_link_count = 7;
    EXPECT_EQ(shader_init(), 0);
    EXPECT_EQ(fake.objects.size(), 21u);
    expect_everything_deleted();
    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("link status for terrain:\n" + fake.fail_log + "\n"), std::string::npos)
        << log;
}

TEST_F(Shaders, InitNeedsBothShaderExtensions)
{
    // One flag is cleared at a time, so each is shown to be enough to refuse. The empty object map
    // proves that the refusal comes before anything is created.
    gl_caps.arb_fragment_shader = 0;
    EXPECT_EQ(shader_init(), 0);
    gl_caps.arb_fragment_shader = 1;
    gl_caps.arb_vertex_shader = 0;
    EXPECT_EQ(shader_init(), 0);
    EXPECT_TRUE(fake.objects.empty());
    // Entry points missing despite the flags: refused, not called.
    gl_caps.arb_vertex_shader = 1;
    gl_procs.glCreateShaderObjectARB = nullptr;
    EXPECT_EQ(shader_init(), 0);
    EXPECT_TRUE(fake.objects.empty());
}

TEST_F(Shaders, UseCountsOnlyChanges)
{
    ASSERT_EQ(shader_init(), 1);
    // Setting the samplers during init binds programs too, so those calls are cleared to leave
    // just the ones made by the steps.
    fake.use_calls.clear();
    gl_caps.gfx_shader_changes = 0;

    struct Step {
        int slot, current, changes;
    };
    // Each row gives the slot asked for, then the current slot and the running count expected
    // afterwards. Repeats and the out-of-range 8 and -1 leave both as they were. Seven requests
    // thus come to three changes, matching the three binds checked at the end.
    const Step steps[] = {
        {SHADER_LIT, 1, 1}, {SHADER_LIT, 1, 1}, {8, 1, 1},       {-1, 1, 1},
        {SHADER_TERRAIN, 7, 2}, {SHADER_FIXED, 0, 3}, {SHADER_FIXED, 0, 3},
    };
    for (const Step &s : steps) {
        shader_use(s.slot);
        EXPECT_EQ(shader_slots.current, s.current) << s.slot;
        EXPECT_EQ(gl_caps.gfx_shader_changes, s.changes) << s.slot;
    }
    EXPECT_EQ(fake.use_calls, (std::vector<GLhandleARB>{shader_slots.program[SHADER_LIT],
                                                        shader_slots.program[SHADER_TERRAIN], 0}));
}

TEST_F(Shaders, UseWithoutShaderSupportOnlyCounts)
{
    gl_caps.arb_vertex_shader = 0;
    // With the table empty, a call through any entry point would crash, so getting to the end
    // shows that none was made. The slot changes are counted all the same.
    gl_procs = GlProcs{};
    shader_use(SHADER_LIT);
    shader_use(SHADER_FIXED);
    EXPECT_EQ(gl_caps.gfx_shader_changes, 2);
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    shader_set_envmat(m);
    shader_use(SHADER_LIT);
    shader_set_bones(2, m, m, m);
    EXPECT_TRUE(fake.uniforms.empty());
}

TEST_F(Shaders, BonesGoToTheCurrentProgramClampedToTen)
{
    ASSERT_EQ(shader_init(), 1);
    fake.uniforms.clear();
    // Each array starts from its own base, 0, 100 or 1000, so a mix-up of arrays or a wrong offset
    // shows in the values. They hold twelve bones, two above the limit.
    float c[3 * 12], t[3 * 12], r[9 * 12];
    for (int i = 0; i < 3 * 12; i++) {
        c[i] = (float)i;
        t[i] = 100.0f + (float)i;
    }
    for (int i = 0; i < 9 * 12; i++)
        r[i] = 1000.0f + (float)i;

    // Slot 0 takes no bones.
    shader_set_bones(3, c, t, r);
    EXPECT_TRUE(fake.uniforms.empty());
    EXPECT_EQ(fake.lookups, 7);  // the sampler set-up only

    shader_use(SHADER_NORM_LIT);
    GLhandleARB p = shader_slots.program[SHADER_NORM_LIT];

    // With no bones, just the count is sent, but all four locations are looked up on this first
    // call for the slot.
    shader_set_bones(0, c, t, r);
    ASSERT_EQ(fake.uniforms.size(), 1u);
    EXPECT_EQ(fake.uniforms[0].name, "nbones");
    EXPECT_EQ(fake.uniforms[0].ivalue, 0);
    EXPECT_EQ(fake.uniforms[0].program, p);
    EXPECT_EQ(fake.lookups, 7 + 4);

    fake.uniforms.clear();
    shader_set_bones(3, c, t, r);
    ASSERT_EQ(fake.uniforms.size(), 4u);
    EXPECT_EQ(fake.lookups, 7 + 4);  // looked up once per slot
    EXPECT_EQ(fake.uniforms[0].ivalue, 3);
    EXPECT_EQ(fake.uniforms[1].name, "bone_c");
    // Three bones take 9 floats each of centres and translations and 27 of rotations.
    EXPECT_EQ(fake.uniforms[1].values, std::vector<float>(c, c + 9));
    EXPECT_EQ(fake.uniforms[2].name, "bone_t");
    EXPECT_EQ(fake.uniforms[2].values, std::vector<float>(t, t + 9));
    EXPECT_EQ(fake.uniforms[3].name, "bone_r");
    EXPECT_EQ(fake.uniforms[3].call, "m3fv");
    EXPECT_EQ(fake.uniforms[3].values, std::vector<float>(r, r + 27));

    // More bones than the programs hold: the first ten go.
    struct Case {
        int n, sent;
    };
    // The cases sit at the limit, just above it and below zero. A negative count is sent as 0 and,
    // as with 0 itself, no arrays follow.
    for (Case k : {Case{10, 10}, Case{11, 10}, Case{12, 10}, Case{-4, 0}}) {
        fake.uniforms.clear();
        shader_set_bones(k.n, c, t, r);
        ASSERT_FALSE(fake.uniforms.empty());
        EXPECT_EQ(fake.uniforms[0].ivalue, k.sent) << k.n;
        if (k.sent == 0) {
            EXPECT_EQ(fake.uniforms.size(), 1u);
            continue;
        }
        ASSERT_EQ(fake.uniforms.size(), 4u);
        for (int i = 1; i < 4; i++)
            EXPECT_EQ(fake.uniforms[i].count, k.sent) << k.n;
        EXPECT_EQ(fake.uniforms[3].values.size(), 9u * (size_t)k.sent);
    }

    // Another slot looks its own locations up.
    shader_use(SHADER_TERRAIN);
    fake.uniforms.clear();
    shader_set_bones(1, c, t, r);
    EXPECT_EQ(fake.lookups, 7 + 8);
    EXPECT_EQ(fake.uniforms[0].program, shader_slots.program[SHADER_TERRAIN]);
}

TEST_F(Shaders, EnvMatrixGoesToBothEnvProgramsByColumns)
{
    ASSERT_EQ(shader_init(), 1);
    fake.uniforms.clear();
    shader_use(SHADER_LIT);
    // Given by rows, the matrix has 1, 4, 7 as its first column, and that is how it must arrive.
    // Nine different values make any misplaced element visible.
    const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    shader_set_envmat(m);
    shader_set_envmat(m);
    ASSERT_EQ(fake.uniforms.size(), 4u);
    const std::vector<float> columns = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    const int slots[4] = {SHADER_ENV, SHADER_NORM_ENV, SHADER_ENV, SHADER_NORM_ENV};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(fake.uniforms[i].name, "envmat");
        EXPECT_EQ(fake.uniforms[i].program, shader_slots.program[slots[i]]);
        EXPECT_EQ(fake.uniforms[i].values, columns);
    }
    // Two calls send four matrices but need only two lookups, one for each env program. The slot
    // that was current before, SHADER_LIT, is not restored: the call ends on slot 0, so a caller
    // has to select its program again.
    EXPECT_EQ(fake.lookups, 7 + 2);
    EXPECT_EQ(shader_slots.current, SHADER_FIXED);
    EXPECT_EQ(fake.bound, 0u);
}

}  // namespace
