// The POV-Ray scene export: "track.pov" in the track folder declares the
// statue meshes, the "statues" and "billboards" unions and the "ground"
// height field, for a scene file of the user's own to include.
#pragma once

struct Stream;
struct Terrain;

// Writes a POV-Ray identifier made from a file name: the base name without
// its extension, every character other than a letter or digit as '_', and
// a leading '_' before a digit.
void edit_pov_identifier(Stream *stream, const char *file_name);
// The whole scene of the loaded track objects, sprites and the terrain.
void edit_pov_write(Stream *stream, const Terrain *terrain);
// Writes "@" + track_folder + "/track.pov"; 1 when the file was written,
// 0 when it could not be opened (or the folder is refused).
int edit_export_pov(void);
