// GLSL sources of the seven programs, for shader.cpp only. Every source
// starts with the bone limit; the programs read the fixed-function state
// for matrices, light 0, material and fog.
#pragma once

#include <array>
#include <cstddef>

// Vertex stage shared by every program that draws models: optional
// skinning by up to four bones per vertex (weights in texture coordinate 2,
// bone numbers in texture coordinate 3), then eye-space normal, tangent
// (texture coordinate 1) and viewer vector. LIGHTING adds the per-vertex
// light terms, else the vertex colour is passed on; NO_MODEL_AMBIENT leaves
// out the light model's ambient term.
constexpr char shader_glsl_vertex_body[] = R"(
uniform int nbones;
uniform vec3 bone_c[MAX_BONE];
uniform vec3 bone_t[MAX_BONE];
uniform mat3 bone_r[MAX_BONE];

varying vec3 normal;
varying vec3 viewer;
#ifdef TANGENT
varying vec3 tangent;
#endif
#ifdef LIGHTING
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;
#endif

void skin_add(float w, float bone, inout vec3 p, inout vec3 n, inout vec3 t)
{
    int b = int(clamp(bone + 0.5, 0.0, float(MAX_BONE) - 0.5));
    mat3 r = bone_r[b];
    p += w * (r * (gl_Vertex.xyz - bone_c[b]) + bone_t[b]);
    n += w * (r * gl_Normal);
    t += w * (r * gl_MultiTexCoord1.xyz);
}

void main()
{
    vec4 p = gl_Vertex;
    vec3 n = gl_Normal;
    vec3 t = gl_MultiTexCoord1.xyz;
    if (nbones > 0) {
        vec3 sp = vec3(0.0);
        vec3 sn = vec3(0.0);
        vec3 st = vec3(0.0);
        skin_add(gl_MultiTexCoord2.x, gl_MultiTexCoord3.x, sp, sn, st);
        skin_add(gl_MultiTexCoord2.y, gl_MultiTexCoord3.y, sp, sn, st);
        skin_add(gl_MultiTexCoord2.z, gl_MultiTexCoord3.z, sp, sn, st);
        skin_add(gl_MultiTexCoord2.w, gl_MultiTexCoord3.w, sp, sn, st);
        p = vec4(sp, 1.0);
        n = sn;
        t = st;
    }
    normal = normalize(gl_NormalMatrix * n);
#ifdef TANGENT
    tangent = normalize(gl_NormalMatrix * t);
#endif
    viewer = (gl_ModelViewMatrix * p).xyz;
#ifdef LIGHTING
    light = normalize(gl_LightSource[0].position.xyz);
    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient;
#ifndef NO_MODEL_AMBIENT
    ambient += gl_LightModel.ambient * gl_FrontMaterial.ambient;
#endif
    ambient.a = min(ambient.a, 1.0);
#else
    gl_FrontColor = gl_Color;
#endif
    gl_TexCoord[0] = gl_MultiTexCoord0;
    if (nbones > 0)
        gl_Position = gl_ModelViewProjectionMatrix * p;
    else
        gl_Position = ftransform();
}
)";

// Shared lighting of the lit programs: diffuse scaled by `lit`, the texture
// "tex", a specular term and exponential fog.
constexpr char shader_glsl_lighting[] = R"(
uniform sampler2D tex;
varying vec3 normal;
varying vec3 viewer;
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;

vec3 fog(vec3 rgb)
{
    float z = gl_FragCoord.z / gl_FragCoord.w;
    float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);
    return mix(gl_Fog.color.rgb, rgb, f);
}

vec4 shade(vec3 n, float lit, vec3 specular, float exponent)
{
    float ndl = dot(n, light);
    float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);
    if (ndl < 0.0) {
        ndl = 0.0;
        rdl = 0.0;
    }
    vec4 colour = vec4(ambient.rgb + diffuse.rgb * (ndl * lit), ambient.a);
    colour *= texture2D(tex, gl_TexCoord[0].st);
    if (rdl > 0.0)
        colour.rgb += specular * gl_LightSource[0].specular.rgb * pow(rdl, exponent);
    colour.rgb = fog(colour.rgb);
    return colour;
}
)";

// Normal from the tangent-space map "nmap" in the frame of the
// interpolated normal and tangent.
constexpr char shader_glsl_normal_map[] = R"(
uniform sampler2D nmap;
varying vec3 tangent;

vec3 mapped_normal()
{
    vec3 n = normalize(normal);
    vec3 t = normalize(tangent - n * dot(n, tangent));
    vec3 b = cross(n, t);
    vec3 m = texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0;
    return normalize(mat3(t, b, n) * m);
}
)";

// Sphere-style environment lookup of "tex" along the reflected view
// direction turned into world space by "envmat"; tinted by the vertex
// colour, no lighting and no fog.
constexpr char shader_glsl_env_map[] = R"(
uniform sampler2D tex;
uniform mat3 envmat;

vec4 env_colour(vec3 n)
{
    vec3 v = normalize(envmat * reflect(viewer, n));
    vec2 tc = normalize(v.xz) * acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535 + 0.5;
    return texture2D(tex, tc) * gl_Color;
}
)";

constexpr char shader_glsl_env_varyings[] = R"(
varying vec3 normal;
varying vec3 viewer;
)";

constexpr char shader_glsl_header[] = "#define MAX_BONE 10\n";

// Joins string literals into one array at compile time.
template <size_t... N>
constexpr std::array<char, (N + ...) - sizeof...(N) + 1> shader_glsl_join(const char (&...parts)[N])
{
    std::array<char, (N + ...) - sizeof...(N) + 1> out{};
    size_t at = 0;
    for (const char *part : {(const char *)parts...})
        for (const char *c = part; *c; c++)
            out[at++] = *c;
    out[at] = '\0';
    return out;
}

constexpr auto shader_glsl_lit_vertex =
    shader_glsl_join(shader_glsl_header, "#define LIGHTING\n", shader_glsl_vertex_body);
constexpr auto shader_glsl_lit_fragment = shader_glsl_join(shader_glsl_header, shader_glsl_lighting, R"(
void main()
{
    gl_FragColor = shade(normalize(normal), 1.0, gl_FrontMaterial.specular.rgb,
                         gl_FrontMaterial.shininess);
}
)");

constexpr auto shader_glsl_env_vertex = shader_glsl_join(shader_glsl_header, shader_glsl_vertex_body);
constexpr auto shader_glsl_env_fragment =
    shader_glsl_join(shader_glsl_header, shader_glsl_env_varyings, shader_glsl_env_map, R"(
void main()
{
    gl_FragColor = env_colour(normalize(normal));
}
)");

constexpr auto shader_glsl_norm_lit_vertex = shader_glsl_join(
    shader_glsl_header, "#define LIGHTING\n#define TANGENT\n", shader_glsl_vertex_body);
constexpr auto shader_glsl_norm_lit_fragment =
    shader_glsl_join(shader_glsl_header, shader_glsl_lighting, shader_glsl_normal_map, R"(
void main()
{
    gl_FragColor = shade(mapped_normal(), 1.0, gl_FrontMaterial.specular.rgb,
                         gl_FrontMaterial.shininess);
}
)");

constexpr auto shader_glsl_norm_env_vertex =
    shader_glsl_join(shader_glsl_header, "#define TANGENT\n", shader_glsl_vertex_body);
constexpr auto shader_glsl_norm_env_fragment =
    shader_glsl_join(shader_glsl_header, shader_glsl_env_varyings, shader_glsl_normal_map,
                     shader_glsl_env_map, R"(
void main()
{
    gl_FragColor = env_colour(mapped_normal());
}
)");

// The specular map gives the specular colour and, in its alpha, the
// exponent; a full alpha keeps the material's shininess.
constexpr auto shader_glsl_norm_spec_lit_vertex = shader_glsl_norm_lit_vertex;
constexpr auto shader_glsl_norm_spec_lit_fragment =
    shader_glsl_join(shader_glsl_header, shader_glsl_lighting, shader_glsl_normal_map, R"(
uniform sampler2D smap;

void main()
{
    vec4 s = texture2D(smap, gl_TexCoord[0].st);
    float exponent = s.a * 128.0 + 0.125;
    if (exponent >= 127.875)
        exponent = gl_FrontMaterial.shininess;
    gl_FragColor = shade(mapped_normal(), 1.0, s.rgb, exponent);
}
)");

// Composes one texel of a ground tile's normal texture: the tile normal map
// "tex", turned in the ground plane to follow the tile's orientation on
// screen, tilted by the terrain's own normal "base" (reached through
// texture matrix 1); green carries the base texture's lighting factor.
constexpr auto shader_glsl_terrain_normals_vertex = shader_glsl_join(shader_glsl_header, R"(
void main()
{
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_TexCoord[1] = gl_TextureMatrix[1] * gl_Vertex;
    gl_Position = ftransform();
}
)");
constexpr auto shader_glsl_terrain_normals_fragment = shader_glsl_join(shader_glsl_header, R"(
uniform sampler2D tex;
uniform sampler2D base;

void main()
{
    vec4 tile = texture2D(tex, gl_TexCoord[0].st);
    vec3 tn = tile.xzy * 2.0 - 1.0;
    tn.x = -tn.x;
    float s = gl_TexCoord[0].s;
    vec2 c = normalize(vec2(dFdx(s), -dFdy(s)));
    tn.xz = mat2(c.x, c.y, -c.y, c.x) * tn.xz;

    vec4 b = texture2D(base, gl_TexCoord[1].xy / gl_TexCoord[1].w);
    vec3 bn = vec3(b.r * 2.0 - 1.0, 0.0, b.b * 2.0 - 1.0);
    bn.y = sqrt(max(1.0 - bn.x * bn.x - bn.z * bn.z, 0.0));
    vec3 xa = normalize(vec3(1.0, 0.0, 0.0) - bn * bn.x);
    mat3 r = mat3(xa, bn, normalize(cross(xa, bn)));

    vec3 g = normalize(r * tn);
    float h = length(g.xz);
    if (h > 126.0 / 128.0) {
        g.y = 0.0;
        g *= (126.0 / 128.0) / h;
    }
    gl_FragColor = vec4(g * 0.5 + 0.5, tile.a);
    gl_FragColor.g = b.g;
}
)");

// Ground: normal from the composed normal texture "nmap" (green is the
// lighting factor), specular strength and exponent from "smap".
constexpr auto shader_glsl_terrain_vertex = shader_glsl_join(
    shader_glsl_header, "#define LIGHTING\n#define NO_MODEL_AMBIENT\n", shader_glsl_vertex_body);
constexpr auto shader_glsl_terrain_fragment = shader_glsl_join(shader_glsl_header, shader_glsl_lighting, R"(
uniform sampler2D nmap;
uniform sampler2D smap;

void main()
{
    vec4 m = texture2D(nmap, gl_TexCoord[0].st);
    vec3 n = vec3(m.r * 2.0 - 1.0, 0.0, m.b * 2.0 - 1.0);
    n.y = sqrt(max(1.0 - n.x * n.x - n.z * n.z, 0.0));
    n = normalize(gl_NormalMatrix * n);
    float len = m.g;
    vec4 s = texture2D(smap, gl_TexCoord[0].st);
    gl_FragColor = shade(n, len, vec3(s.r * len), s.g * 128.0 + 0.125);
}
)");
